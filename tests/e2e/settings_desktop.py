# The settings page's device rows of the real application, with a tray host on the private session
# bus: "Ngắt lời bằng giọng" turned on stays on after a restart (the device keeps it); with the tray
# running the "Máy tính" section shows, "Đóng cửa sổ thì thu vào khay" turned off is written to
# desktop.json, and "Tự chạy khi đăng nhập máy" turned off takes the autostart entry away.
# Usage: settings_desktop.py <build dir> [screenshot folder]

import json
import os
import sys

import pyatspi

import e2e_kit as kit
import tray_host

NAME = "settings_desktop"
BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None


def start_tray_host():
    if tray_host.start_tray_host() is None:
        kit.fail(NAME, "the tray host did not take its bus name")


def checked(node):
    state = node.getState()
    return state.contains(pyatspi.STATE_CHECKED) or state.contains(pyatspi.STATE_PRESSED)


def open_settings(app):
    kit.expect_home(NAME, app, "Dan Demo")
    kit.press(NAME, app, "account-menu")
    kit.press(NAME, app, "menu-settings")
    kit.wait_shown(NAME, app, "settings-close")


def desktop_choices(home):
    path = os.path.join(home, "config", "plimochat", "desktop.json")
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def main():
    start_tray_host()
    with kit.service_double(BUILD) as (_, origin), kit.private_home() as home:
        made = kit.control(origin, "/_control/accounts", {"username": "dan_01", "password": "secret123",
                                                          "name": "Dan Demo", "features": {"voice_chat": True}})
        kit.plant_session(home, origin, made["token"], made["user"])
        with kit.app_on(BUILD, home, origin) as app:
            open_settings(app)
            barge = kit.bring_into_view(NAME, app, "set-voice-barge-in")
            if checked(barge):
                kit.fail(NAME, "\"Ngắt lời bằng giọng\" starts on")
            kit.press(NAME, app, "set-voice-barge-in")
            kit.wait_until(NAME, "the barge-in switch did not turn on", lambda: checked(barge), app)

            # The tray came up: the desktop section is there with the controller's flags.
            close = kit.bring_into_view(NAME, app, "set-close-to-tray")
            autostart = kit.bring_into_view(NAME, app, "set-autostart")
            kit.screenshot(SHOTS, "settings_desktop.png")
            if not checked(close):
                kit.fail(NAME, "close to tray does not start on")
            entry = os.path.join(home, "config", "autostart", "plimochat.desktop")
            kit.wait_until(NAME, "the first start made no autostart entry", lambda: os.path.exists(entry), app)
            if not checked(autostart):
                kit.fail(NAME, "autostart does not show the entry the first start made")

            kit.press(NAME, app, "set-close-to-tray")
            kit.wait_until(NAME, "close to tray was not written off",
                           lambda: desktop_choices(home).get("desktop.closeToTray") == "false", app)
            kit.wait_until(NAME, "the close-to-tray switch did not follow", lambda: not checked(close), app)
            kit.press(NAME, app, "set-autostart")
            kit.wait_until(NAME, "the autostart entry stayed", lambda: not os.path.exists(entry), app)
            kit.wait_until(NAME, "autostart was not written off",
                           lambda: desktop_choices(home).get("desktop.autostart") == "false", app)
            kit.wait_until(NAME, "the autostart switch did not follow", lambda: not checked(autostart), app)

        # The device kept the barge-in choice.
        with kit.app_on(BUILD, home, origin) as app:
            open_settings(app)
            barge = kit.bring_into_view(NAME, app, "set-voice-barge-in")
            kit.wait_until(NAME, "the barge-in choice did not survive a restart", lambda: checked(barge), app)
    print(NAME + ": passed")


main()
