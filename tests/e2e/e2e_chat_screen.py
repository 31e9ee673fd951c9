# The chat screen of the real application against the double's demo world, seen through the
# accessibility tree as a person would see it: after signing in, the echo bot's tile opens its chat
# beside the list; the header names the bot with its user name, offers find and the chat menu, and
# the list reads the bot's greeting.
# Usage: e2e_chat_screen.py <build dir> [screenshot folder]

import subprocess
import sys
import tempfile
import time

import pyatspi  # noqa: E402

from e2e_kit import (expect_home, fail, find_all, press, run_app, screenshot, showing, shown_id, start_service,
                     stop_app, stop_service, type_into, wait_for, wait_shown)

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "chat_screen"
BOT = "Bot Nhắc Lại"
GREETING = "Xin chào! Bạn gửi gì, mình nhắc lại đúng như thế."


def label_reading(text):
    """A showing label (or text view) that reads `text`."""
    def readable(node):
        try:
            if node.name == text:
                return True
            if node.getRole() in (pyatspi.ROLE_LABEL, pyatspi.ROLE_TEXT, pyatspi.ROLE_PARAGRAPH):
                return node.queryText().getText(0, -1) == text
        except Exception:
            pass
        return False
    found = find_all(lambda node: readable(node) and showing(node))
    return found[0] if found else None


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
            wait_shown(NAME, app, "home-section-bot")

            # The bot's tile opens its chat in the right pane of the wide window.
            press(NAME, app, "chat-echo_bot")
            # The title area reads the chat's name, and the line under it as its description.
            header = wait_shown(NAME, app, "chat-header")
            wait_for(NAME, "the bot's name in the header", lambda: header if header.name == BOT else None, app)
            if header.description != "@echo_bot":
                fail(NAME, "the header's line under the name reads %r" % header.description)
            for control in ("chat-find-open", "chat-menu"):
                wait_shown(NAME, app, control)
            for absent in ("chat-back", "blocked-bar", "stranger-bar", "saved-menu"):
                if shown_id(absent) is not None:
                    fail(NAME, "%s shows in an open bot chat" % absent)
            if shown_id("composer-place") is None:
                fail(NAME, "the dock keeps no place for the composer")

            # The list reads the greeting the bot wrote.
            wait_for(NAME, "the bot's greeting", lambda: label_reading(GREETING), app)
            time.sleep(0.3)
            screenshot(SHOTS, "chat_screen_bot.png")
        finally:
            stop_app(app)
    finally:
        stop_service(service)
        subprocess.run(["rm", "-rf", home])
    print("chat_screen: passed")


main()
