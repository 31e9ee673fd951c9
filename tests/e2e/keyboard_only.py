# The real application used with the keyboard alone, in the dark and in the light theme, with a
# picture at every step: the sign-in page starts in the user name; Return on the echo bot's row
# opens the chat with the keyboard in its composer; Return sends a text (the consent question is
# answered with Tab and Return); Shift+Tab reaches the bot's answer and Shift+F10 opens its menu,
# whose Reply (Down, Return) brings the keyboard back to the composer to send the reply; the rail's
# settings button opens the settings, Return on the privacy row opens its page, Escape goes back to
# that row and Escape again closes the settings with the keyboard back on the settings button; Tab
# and Space switch the section. Every control reached shows the accent ring around it.
# Usage: keyboard_only.py <build dir> [screenshot folder]

import os
import subprocess
import sys
import time

import pyatspi

import e2e_kit as kit

NAME = "keyboard_only"
BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
# The accent of each theme: the focus ring's colour.
ACCENT = {"dark": (0x14, 0xB8, 0xA6), "light": (0x0D, 0x94, 0x88)}


def focused():
    return kit.find_all(lambda node: node.getState().contains(pyatspi.STATE_FOCUSED))


def focus(app, what, accepts):
    """The focused node once `accepts` takes it; fails with `what` and the node that has the focus."""
    def seen():
        found = focused()
        return found[-1] if found and accepts(found[-1]) else None

    def told():
        found = focused()
        return "%s: the focus is on %s" % (what, describe(found[-1]) if found else "nothing")
    return kit.wait_until(NAME, told, seen, app)


def describe(node):
    try:
        return "%s %r (%r)" % (node.getRoleName(), node.get_accessible_id(), node.name)
    except Exception:  # noqa: BLE001
        return "a node that went away"


def on(wanted):
    return lambda node: node.get_accessible_id() == wanted


def key(*names):
    """Keys as the keyboard sends them, one after the other."""
    subprocess.run(["xdotool", "key", "--clearmodifiers", *names], check=True)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "40", text], check=True)


def move_to(app, keys, what, accepts, limit=40):
    """Presses `keys` until the focus lands where `accepts` takes it."""
    for _ in range(limit):
        found = focused()
        if found and accepts(found[-1]):
            return found[-1]
        key(keys)
        time.sleep(0.15)
    return focus(app, what, accepts)


def ringed(app, node, theme, what):
    """The focused control shows the ring: accent pixels all round it (a ring is at least the box's
    outline long; a filled control is not, being mostly its own colour inside)."""
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)

    def shows():
        return kit.colour_count(box, ACCENT[theme], tolerance=20) >= box.width + box.height
    kit.wait_until(NAME, "%s: no focus ring in the %s theme" % (what, theme), shows, app)


def shot(theme, step, name):
    kit.screenshot(SHOTS, "%s_%s_%02d_%s.png" % (NAME, theme, step, name))


def run(theme):
    with kit.service_double(BUILD, "--demo") as (service, origin), kit.private_home() as home:
        config = os.path.join(home, "config", "plimochat")
        os.makedirs(config, mode=0o700, exist_ok=True)
        with open(os.path.join(config, "appearance"), "w") as stored:
            stored.write(theme)
        with kit.app_on(BUILD, home, origin) as app:
            kit.wait_shown(NAME, app, "auth-screen")
            node = focus(app, "the sign-in page opens in the user name", on("username"))
            shot(theme, 1, "sign_in")
            type_text("demo")
            key("Tab")
            focus(app, "Tab goes to the password", on("password"))
            type_text("demo1234")
            shot(theme, 2, "password")
            key("Return")
            kit.expect_home(NAME, app, "Người dùng thử")

            node = move_to(app, "Tab", "Tab reaches the echo bot's row", on("chat-echo_bot"))
            ringed(app, node, theme, "the chat row")
            shot(theme, 3, "chat_row")
            key("Return")
            node = focus(app, "the opened chat types into its composer", on("composer"))
            shot(theme, 4, "composer")
            type_text("xin chao")
            key("Return")
            node = move_to(app, "Tab", "Tab reaches the consent's yes", on("confirm-ok"))
            ringed(app, node, theme, "the consent's yes")
            shot(theme, 5, "consent")
            key("Return")
            focus(app, "after the consent the keyboard is back in the composer", on("composer"))
            kit.wait_until(NAME, "the text was not sent", lambda: len(kit.chat_readings("xin chao")) >= 2, app,
                           limit_s=20)
            shot(theme, 6, "sent")

            # The bot's echo, the newest message: Shift+Tab from the composer reaches its text.
            node = move_to(app, "shift+Tab", "Shift+Tab reaches the bot's answer",
                           lambda n: n.getRole() == pyatspi.ROLE_LABEL and n.name == "xin chao")
            shot(theme, 7, "message")
            key("shift+F10")
            node = focus(app, "Shift+F10 opens the message's menu",
                         lambda n: (n.get_accessible_id() or "").startswith("bubble-"))
            node = move_to(app, "Down", "Down reaches Reply", on("bubble-reply"), limit=12)
            ringed(app, node, theme, "the menu's Reply")
            shot(theme, 8, "menu")
            key("Return")
            focus(app, "Reply brings the keyboard back to the composer", on("composer"))
            shot(theme, 9, "replying")
            type_text("tra loi")
            key("Return")
            kit.wait_until(NAME, "the reply was not sent", lambda: kit.chat_readings("tra loi"), app, limit_s=20)
            shot(theme, 10, "replied")

            node = move_to(app, "shift+Tab", "Shift+Tab reaches the settings button", on("rail-settings"), limit=60)
            ringed(app, node, theme, "the settings button")
            shot(theme, 11, "settings_button")
            key("Return")
            kit.wait_shown(NAME, app, "settings-close")
            node = move_to(app, "Tab", "Tab reaches the privacy row", on("set-privacy"), limit=60)
            ringed(app, node, theme, "the privacy row")
            shot(theme, 12, "settings")
            key("Return")
            kit.wait_shown(NAME, app, "privacy-find")
            shot(theme, 13, "privacy_page")
            key("Escape")
            node = focus(app, "back from the page the keyboard is on the privacy row", on("set-privacy"))
            shot(theme, 14, "back_to_settings")
            key("Escape")
            node = focus(app, "the closed settings leave the keyboard on the settings button", on("rail-settings"))
            shot(theme, 15, "settings_closed")

            node = move_to(app, "Tab", "Tab reaches the chats section", on("home-tab-people"))
            ringed(app, node, theme, "the chats section item")
            key("space")
            kit.wait_shown(NAME, app, "home-section-people")
            shot(theme, 16, "section")


for choice in ("dark", "light"):
    run(choice)
print(NAME + ": ok")
