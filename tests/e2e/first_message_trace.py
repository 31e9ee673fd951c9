# The first-message trace of the real application: started with PLIMOCHAT_TRACE_FIRST_FRAME=1 and
# PLIMOCHAT_TRACE_CHAT naming the echo bot's chat, plimochat opens that chat by itself after the start
# and writes one line "first-messages <milliseconds>" to its standard error once the chat's first
# message is on screen. With the switch set to anything but exactly "1" the chat is not opened for
# the user and nothing is written, also after the user opened the chat and its messages showed.
# Usage: first_message_trace.py <build dir> [screenshot folder]

import os
import re
import sys

from e2e_kit import (account_id, app_on, chat_between, chat_readings, expect_home, fail, get_json, login,
                     plant_session, press, private_home, screenshot, service_double, shown_id, wait_shown,
                     wait_until)

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "first_message_trace"
GREETING = "Xin chào! Bạn gửi gì, mình nhắc lại đúng như thế."
LINE = re.compile(r"^first-messages \d+$")


def trace_lines(path):
    with open(path, encoding="utf-8", errors="replace") as log:
        return [line.rstrip("\n") for line in log if line.startswith("first-messages")]


def run_with(home, name, switch, chat):
    """plimochat with the trace switch set to `switch` and PLIMOCHAT_TRACE_CHAT to `chat`; its standard
    error goes to a file of its own under `home`, whose path comes with the run."""
    os.environ["PLIMOCHAT_TRACE_FIRST_FRAME"] = switch
    os.environ["PLIMOCHAT_TRACE_CHAT"] = str(chat)
    path = os.path.join(home, name + ".stderr")
    return path, open(path, "w")


def main():
    with service_double(BUILD, "--demo") as (_, origin), private_home() as home:
        token = login(origin, "demo")
        account = get_json(origin, "/api/v1/me", token)["user"]
        plant_session(home, origin, token, account)
        chat = chat_between(origin, account["id"], account_id(origin, "echo_bot"))["seen_as"]

        # On: the named chat opens without a click and its first painted message is reported once.
        path, log = run_with(home, "on", "1", chat)
        with log, app_on(BUILD, home, origin, stderr=log) as app:
            expect_home(NAME, app, account["name"])
            wait_shown(NAME, app, "composer")
            wait_until(NAME, "the named chat's greeting did not show", lambda: chat_readings(GREETING), app)
            wait_until(NAME, "no first-messages line was written", lambda: trace_lines(path), app)
            screenshot(SHOTS, "first_message_trace_opened.png")
            lines = trace_lines(path)
            if len(lines) != 1 or not LINE.match(lines[0]):
                fail(NAME, "the trace wrote %r" % lines)

        # Off ("1" with a space is not "1"): nothing opens by itself, and the chat the user opens
        # paints its messages without a line.
        path, log = run_with(home, "off", "1 ", chat)
        with log, app_on(BUILD, home, origin, stderr=log) as app:
            expect_home(NAME, app, account["name"])
            if shown_id("composer") is not None:
                fail(NAME, "a chat opened by itself with the trace off")
            press(NAME, app, "home-tab-bot")
            press(NAME, app, "chat-echo_bot")
            wait_shown(NAME, app, "composer")
            wait_until(NAME, "the greeting did not show", lambda: chat_readings(GREETING), app)
            if trace_lines(path):
                fail(NAME, "the trace wrote %r while off" % trace_lines(path))
    print(NAME + ": passed")


main()
