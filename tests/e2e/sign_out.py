# Signing out and in again with the real application, as a person does it: the demo account signs in,
# opens a chat, then signs out from the account menu with the pointer and confirms. The sign-in page
# comes back with the account remembered; it signs in again with its password and finds its chats.
# Nothing the program prints on the way may be a toolkit critical or warning: the sign-out replaces
# every page, and a view that outlived its page would say so there.
# Usage: sign_out.py <build dir> [screenshot folder]

import re
import sys
import tempfile

import e2e_kit as kit

NAME = "sign_out"
BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
BAD = re.compile(r"-CRITICAL \*\*|Gtk-WARNING \*\*|GLib-GObject-WARNING \*\*|invalid unclassed pointer")


def reports(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    return [line for line in lines if BAD.search(line)]


def main():
    with kit.service_double(BUILD, "--demo") as (_, origin), kit.private_home() as home, \
            tempfile.NamedTemporaryFile("w+", prefix="plimo-sign-out-", suffix=".log") as errors:
        app = kit.run_app(BUILD, home, origin, stderr=errors)
        try:
            kit.sign_in_demo(NAME, app)
            kit.press(NAME, app, "home-tab-people")
            kit.press(NAME, app, "chat-minh")
            kit.wait_shown(NAME, app, "chat-header")
            kit.press(NAME, app, "account-menu")
            kit.press(NAME, app, "menu-signout")
            kit.screenshot(SHOTS, "sign_out_asked.png")
            kit.press(NAME, app, "confirm-ok")
            kit.wait_shown(NAME, app, "auth-screen")
            kit.screenshot(SHOTS, "sign_out_done.png")
            # The page remembers the account: only its password is asked.
            kit.type_into(NAME, app, "password", "demo1234")
            kit.press(NAME, app, "submit")
            kit.expect_home(NAME, app, "Người dùng thử")
            kit.press(NAME, app, "home-tab-people")
            kit.wait_shown(NAME, app, "chat-minh")
        finally:
            kit.stop_app(app)
        errors.flush()
        found = reports(errors.name)
        if found:
            kit.fail(NAME, "the program printed %d toolkit reports, the first: %s" % (len(found), found[0]))
    print("%s: passed" % NAME)


if __name__ == "__main__":
    main()
