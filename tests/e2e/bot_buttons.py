# The buttons under a bot message in the real application against the double's demo world, driven
# through the accessibility tree as a person would: a message of the echo bot carrying two rows of
# buttons shows them under its bubble as named push buttons; pressing one asks the question about the
# bot once, and the double then receives the message's id and the button's data.
# Usage: bot_buttons.py <build dir> [screenshot folder]

import json
import sys

import pyatspi  # noqa: E402

from e2e_kit import wait_until as kit_wait_until  # noqa: E402
from e2e_kit import (control, fail, open_echo_bot_chat, press, requests, screenshot, signed_in_app,  # noqa: E402
                     wait_shown)

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "bot_buttons"


def wait_until(what, check, limit_s=15):
    return kit_wait_until(NAME, what, check, limit_s=limit_s)


def main():
    with signed_in_app(BUILD, NAME) as run:
        app, origin = run.app, run.origin
        _, bot, chat = open_echo_bot_chat(NAME, app, origin)
        rows = [[{"text": "Xem thêm", "callback_data": "more"}],
                [{"text": "Đồng ý", "callback_data": "yes"}, {"text": "Không", "callback_data": "no"}]]
        sent = control(origin, "/_control/messages", {"chat": chat["id"], "from": bot, "text": "Chọn một việc",
                                                      "extra": {"buttons": rows}})
        message = sent["id"]

        no = wait_shown(NAME, app, "inline-button-%d-1-1" % message)
        if no.getRole() != pyatspi.ROLE_PUSH_BUTTON or no.name != "Không":
            fail(NAME, "the button reads %r as %s" % (no.name, no.getRoleName()))
        screenshot(SHOTS, "bot_buttons.png")

        press(NAME, app, "inline-button-%d-1-1" % message)
        press(NAME, app, "confirm-ok")
        path = "/api/v1/chats/%d/callback" % chat["seen_as"]
        pressed = wait_until("the double never received the press", lambda: requests(origin, path))
        body = json.loads(pressed[0]["body"])
        if body != {"message_id": message, "data": "no"}:
            fail(NAME, "the double received %r" % body)
    print("bot_buttons: passed")


main()
