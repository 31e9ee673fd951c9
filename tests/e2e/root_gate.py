# The root gate of the real application, seen through the accessibility tree as a person would see
# it: with nothing stored the sign-in page shows; with a stored session (planted the way the
# application stores it) the home page of that account shows.
# Usage: root_gate.py <build dir> [screenshot folder]

import sys

from e2e_kit import (app_on, control, expect_home, fail, find_id, plant_session, private_home, screenshot,
                     service_double, wait_for_id)

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "root_gate"


def main():
    with service_double(BUILD) as (_, origin), private_home() as home:
        # Nothing stored: the sign-in page.
        with app_on(BUILD, home, origin) as app:
            wait_for_id(NAME, "auth-screen", app)
            if find_id("home-screen") is not None:
                fail(NAME, "the home page shows without a session")
            screenshot(SHOTS, "root_gate_sign_in.png")

        # A stored session of a known account: its home page, named after the account.
        account = control(origin, "/_control/accounts",
                          {"username": "anna", "name": "Anna Demo", "password": "secret123"})
        plant_session(home, origin, account["token"], {"id": account["id"], "username": "anna", "name": "Anna Demo"})
        with app_on(BUILD, home, origin) as app:
            expect_home(NAME, app, "Anna Demo")
            screenshot(SHOTS, "root_gate_home.png")
    print("root_gate: passed")


main()
