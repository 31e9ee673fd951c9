# The home screen of the real application against the double's demo world, seen through the
# accessibility tree as a person would see it: after signing in, the wide window shows the section
# items with the Bot section's unread count and the Bot section alone; Control+2 brings the Chats
# section, and the Calls item the Calls section.
# Usage: home_sections.py <build dir> [screenshot folder]

import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402
import pyatspi  # noqa: E402

from e2e_kit import (expect_home, fail, find_id, press, run_app, screenshot, showing, shown_id, start_service,
                     stop_app, stop_service, type_into, wait_for, wait_shown)

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "home_sections"


def shows(wanted):
    return shown_id(wanted) is not None


def wait_section(app, section):
    wait_shown(NAME, app, "home-section-" + section)
    for other in ("bot", "people", "calls"):
        if other != section and shows("home-section-" + other):
            fail(NAME, "the %s section shows beside the %s section" % (other, section))


def keycode(keysym):
    found, keys = Gdk.Keymap.get_default().get_entries_for_keyval(keysym)
    if not found or not keys:
        fail(NAME, "the keyboard has no key for %#x" % keysym)
    return keys[0].keycode


def control_digit(digit):
    # The keyboard as a person uses it: Control held down around the digit.
    control = keycode(Gdk.KEY_Control_L)
    pyatspi.Registry.generateKeyboardEvent(control, None, pyatspi.KEY_PRESS)
    pyatspi.Registry.generateKeyboardEvent(keycode(ord(digit)), None, pyatspi.KEY_PRESSRELEASE)
    pyatspi.Registry.generateKeyboardEvent(control, None, pyatspi.KEY_RELEASE)


def main():
    service, origin = start_service(BUILD, "--port", "0", "--demo")
    home = tempfile.mkdtemp(prefix="plimo-e2e-")
    try:
        app = run_app(BUILD, home, origin)
        try:
            wait_shown(NAME, app, "auth-screen")
            type_into(NAME, app, "username", "demo")
            type_into(NAME, app, "password", "demo1234")
            press(NAME, app, "submit")
            expect_home(NAME, app, "Người dùng thử")

            # The wide window: the rail's section items, no tab bar, the Bot section shown.
            wait_section(app, "bot")
            if shows("home-tab-bar"):
                fail(NAME, "the tab bar shows in the wide window")
            bot = wait_shown(NAME, app, "home-tab-bot")
            wait_for(NAME, "the Bot item's unread count", lambda: bot if bot.name == "Bot, 1 tin chưa đọc" else None,
                     app)
            if find_id("home-section-people") is not None:
                fail(NAME, "the Chats section was built before its first visit")
            screenshot(SHOTS, "home_sections_bot.png")

            # Control+2 wherever the focus is: the pointer over the window hands it the keys.
            point = bot.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            pyatspi.Registry.generateMouseEvent(point.x + point.width // 2, point.y + point.height // 2, "abs")
            time.sleep(0.2)
            control_digit("2")
            wait_section(app, "people")
            people = wait_shown(NAME, app, "home-tab-people")
            if not people.name.startswith("Trò chuyện, "):
                fail(NAME, "the Chats item does not read its unread count: %r" % people.name)
            screenshot(SHOTS, "home_sections_people.png")

            press(NAME, app, "home-tab-calls")
            wait_section(app, "calls")
            if not showing(find_id("account-menu")):
                fail(NAME, "the Calls section has no account button")
        finally:
            stop_app(app)
    finally:
        stop_service(service)
        subprocess.run(["rm", "-rf", home])
    print("home_sections: passed")


main()
