# Back on the first page of the real application, as a person would press it: Escape and the mouse's
# Back button on the sign-in page leave it in place (the first page is never popped) and the
# application keeps running.
# Usage: back_on_first_page.py <build dir> [screenshot folder]

import sys
import time

import pyatspi

import e2e_kit as kit

SCENARIO = "back_on_first_page"
BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
ESCAPE_KEYSYM = 0xFF1B
MOUSE_BACK = 8


def main():
    with kit.service_double(BUILD) as (_, origin), kit.private_home() as home, \
            kit.app_on(BUILD, home, origin) as app:
        page = kit.wait_for_id(SCENARIO, "auth-screen", app)
        # The pointer on the page: the keys go to the window under it.
        kit.hover_node(app, page)
        for _ in range(2):
            pyatspi.Registry.generateKeyboardEvent(ESCAPE_KEYSYM, None, pyatspi.KEY_SYM)
            time.sleep(0.3)
        kit.click_node(SCENARIO, app, page, MOUSE_BACK)
        time.sleep(0.5)
        if app.poll() is not None:
            kit.fail(SCENARIO, "plimochat ended after Back with %s" % app.returncode)
        kit.wait_for_id(SCENARIO, "auth-screen", app)
        kit.screenshot(SHOTS, "back_on_first_page.png")
    print(SCENARIO + ": passed")


main()
