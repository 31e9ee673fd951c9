# The sign-in screen of the real application, driven through the accessibility tree as a person would
# use it: a user name of three letters is refused before anything is sent; a new user signs up and
# sees the home page; a wrong password shows the server's text under the form; after the server ends
# the session, the next start shows the remembered account's card, and its password signs in again.
# Usage: auth_sign_in.py <build dir> [screenshot folder]

import json
import sys
import time
import urllib.request


from e2e_kit import (app_on, control, expect_home, fail, find_id, press, private_home, requests, screenshot,
                     service_double, showing, shown_id, type_into, wait_for, wait_shown)

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "auth_sign_in"
PASSWORD = "mật khẩu 1"


def account_id(origin, username):
    with urllib.request.urlopen(origin + "/_control/accounts", timeout=5) as answer:
        for row in json.load(answer)["accounts"]:
            if row["username"] == username:
                return row["id"]
    fail(NAME, "the service has no account %r" % username)


def wait_text(app, wanted, text):
    def found():
        node = shown_id(wanted)
        try:
            return node if node is not None and node.name == text else None
        except Exception:
            return None
    return wait_for(NAME, "%r reading %r" % (wanted, text), found, app)


def main():
    with service_double(BUILD) as (_, origin), private_home() as home:
        with app_on(BUILD, home, origin) as app:
            wait_shown(NAME, app, "auth-screen")
            screenshot(SHOTS, "auth_sign_in_form.png")

            # Three letters: refused under the field, nothing sent.
            type_into(NAME, app, "username", "abc")
            type_into(NAME, app, "password", PASSWORD)
            press(NAME, app, "submit")
            time.sleep(1)
            if requests(origin, "/api/v1/login") or requests(origin, "/api/v1/register"):
                fail(NAME, "a name of three letters reached the server")
            field = shown_id("username")
            if "4–32" not in (field.description or ""):
                fail(NAME, "the name's error is not told: %r" % field.description)

            # An unknown account: the server's text under the form.
            type_into(NAME, app, "username", "nobody_here")
            press(NAME, app, "submit")
            wait_text(app, "auth-error", "Sai tên đăng nhập hoặc mật khẩu.")
            screenshot(SHOTS, "auth_form_error.png")

            # A new user signs up.
            press(NAME, app, "switch-mode")
            wait_shown(NAME, app, "agree-terms")
            type_into(NAME, app, "username", "chi_01")
            type_into(NAME, app, "name", "Chi Demo")
            press(NAME, app, "agree-terms")
            screenshot(SHOTS, "auth_sign_up_form.png")
            press(NAME, app, "submit")
            expect_home(NAME, app, "Chi Demo")
            screenshot(SHOTS, "auth_signed_up_home.png")

        # The server ends the session: the next start shows the remembered card.
        control(origin, "/_control/sessions/revoke", {"account": account_id(origin, "chi_01")})
        with app_on(BUILD, home, origin) as app:
            card = wait_shown(NAME, app, "account-card-%d" % account_id(origin, "chi_01"))
            if find_id("remember-me") is not None and showing(find_id("remember-me")):
                fail(NAME, "the card view shows the form's remember box")
            screenshot(SHOTS, "auth_remembered_card.png")

            # A wrong password: the server's text under the card's form.
            type_into(NAME, app, "password", "wrong password")
            press(NAME, app, "submit")
            wait_text(app, "auth-error", "Sai tên đăng nhập hoặc mật khẩu.")
            screenshot(SHOTS, "auth_wrong_password.png")

            type_into(NAME, app, "password", PASSWORD)
            press(NAME, app, "submit")
            expect_home(NAME, app, "Chi Demo")
            del card
    print(NAME + ": passed")


main()
