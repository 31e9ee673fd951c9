# The settings page of the real application, driven through the accessibility tree as a person would
# use it. The home screen is not there yet, so the page is opened from the home page's stand-in,
# whose settings button asks the state for the settings as the home screen's will. A signed-in
# account opens the settings as a panel, turns "Enter để gửi" off (one request with one key, and the
# switch follows the server's answer), opens the privacy page and chooses who finds it (one request
# with one key, and the row shows the new choice), goes back, turns the switch on again with the
# mouse's pointer (the settings take clicks again once the page over them has gone), and closes the
# panel with the pointer. Opened again, it chooses English: the settings stay open in English, and
# open again once closed.
# Usage: settings_page.py <build dir> [screenshot folder]

import subprocess
import sys
import time

import pyatspi

import e2e_kit as kit

NAME = "settings_page"
BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None


def checked(node):
    state = node.getState()
    return state.contains(pyatspi.STATE_CHECKED) or state.contains(pyatspi.STATE_PRESSED)


def pointer_click(node):
    """A primary-button click with the real pointer at the middle of the node on the screen."""
    x, y = kit.centre(node)
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)


def open_settings(app):
    """The settings panel from the account menu's entry."""
    kit.press(NAME, app, "account-menu")
    kit.press(NAME, app, "menu-settings")
    kit.wait_shown(NAME, app, "settings-close")


def bodies(origin, method, path):
    return [r.get("body") for r in kit.requests(origin, path) if r.get("method") == method]


def main():
    with kit.service_double(BUILD) as (_, origin), kit.private_home() as home:
        made = kit.control(origin, "/_control/accounts", {"username": "dan_01", "password": "secret123",
                                                          "name": "Dan Demo", "features": {"people_chat": True}})
        kit.plant_session(home, origin, made["token"], made["user"])
        with kit.app_on(BUILD, home, origin) as app:
            kit.expect_home(NAME, app, "Dan Demo")
            # The account menu's settings entry.
            open_settings(app)
            enter = kit.bring_into_view(NAME, app, "set-enter")
            if not checked(enter):
                kit.fail(NAME, "\"Enter để gửi\" does not start on")
            kit.screenshot(SHOTS, "settings_panel.png")

            # One switch: one request with one key; the switch follows the answer.
            kit.press(NAME, app, "set-enter")
            kit.wait_until(NAME, "the switch sent nothing", lambda: bodies(origin, "PUT", "/api/v1/prefs/settings"), app)
            kit.wait_until(NAME, "the switch did not follow the server's answer", lambda: not checked(enter), app)
            sent = bodies(origin, "PUT", "/api/v1/prefs/settings")
            if len(sent) != 1 or '"enter_sends":false' not in sent[0].replace(" ", ""):
                kit.fail(NAME, "the switch did not send one key: %r" % sent)

            # The privacy page: one choice, one key.
            kit.bring_into_view(NAME, app, "set-privacy")
            kit.press(NAME, app, "set-privacy")
            kit.wait_shown(NAME, app, "privacy-find")
            kit.press(NAME, app, "privacy-find")
            kit.wait_shown(NAME, app, "privacy-dialog-find")
            kit.screenshot(SHOTS, "settings_privacy_dialog.png")
            kit.press(NAME, app, "privacy-opt-find-nobody")
            kit.wait_until(NAME, "the privacy choice was not sent",
                           lambda: len(bodies(origin, "PUT", "/api/v1/privacy")) == 1, app)
            sent = bodies(origin, "PUT", "/api/v1/privacy")[0].replace(" ", "")
            if sent != '{"find":"nobody"}':
                kit.fail(NAME, "the privacy choice sent %r" % sent)
            row = kit.shown_id("privacy-find")
            kit.wait_until(NAME, "the row does not show the new choice",
                           lambda: row.description == "Không ai (chỉ người có liên kết hoặc mã QR)", app)
            kit.screenshot(SHOTS, "settings_privacy_saved.png")

            # Back to the settings, which take the mouse again: a click with the pointer on the switch
            # turns it back on, one on the close button closes the panel.
            kit.press(NAME, app, "privacy-back")
            kit.wait_shown(NAME, app, "settings-close")
            kit.wait_until(NAME, "the privacy page did not leave", lambda: kit.shown_id("privacy-find") is None, app)
            pointer_click(kit.bring_into_view(NAME, app, "set-enter"))
            kit.wait_until(NAME, "the click on the switch did not reach the settings",
                           lambda: len(bodies(origin, "PUT", "/api/v1/prefs/settings")) == 2, app)
            kit.wait_until(NAME, "the switch did not follow the server's answer", lambda: checked(enter), app)
            sent = bodies(origin, "PUT", "/api/v1/prefs/settings")[1].replace(" ", "")
            if '"enter_sends":true' not in sent:
                kit.fail(NAME, "the switch sent %r" % sent)
            kit.screenshot(SHOTS, "settings_after_privacy.png")
            pointer_click(kit.wait_shown(NAME, app, "settings-close"))
            kit.wait_until(NAME, "the settings panel did not close", lambda: kit.shown_id("settings-close") is None, app)
            kit.wait_for_id(NAME, "home-screen", app)

            # English chosen in the settings: they stay open, in English; closed, they open again from
            # the account menu.
            open_settings(app)
            kit.bring_into_view(NAME, app, "set-language-en")
            kit.press(NAME, app, "set-language-en")
            kit.wait_until(NAME, "the settings did not stay open in English",
                           lambda: getattr(kit.shown_id("settings-close"), "name", None) == "Close", app)
            kit.screenshot(SHOTS, "settings_in_english.png")
            pointer_click(kit.shown_id("settings-close"))
            kit.wait_until(NAME, "the settings panel did not close", lambda: kit.shown_id("settings-close") is None, app)
            open_settings(app)
    print(NAME + ": passed")


main()
