# A bot's answer to a pressed button in the real application against the double's demo world: the
# demo account opens its chat with the echo bot, clicks a button under the bot's message with the
# pointer (and agrees to the bot's terms first), and the text the bot answers the press with shows
# at the top of the window.
# Usage: bot_button_answer.py <build dir> [screenshot folder]

import sys

import pyatspi

from e2e_kit import (control, fail, find_all, open_echo_bot_chat, press, screenshot, showing_under,
                     signed_in_app, wait_until)

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "bot_button_answer"
ANSWER = "Đã ghi nhận: bạn chọn Đồng ý"


def answer_shown():
    """The showing top notice that reads the bot's answer."""
    for notice in find_all(lambda node: node.get_accessible_id() == "top-notice"):
        if showing_under(notice, lambda node: node.getRole() == pyatspi.ROLE_LABEL and node.name == ANSWER):
            return notice
    return None


def main():
    with signed_in_app(BUILD, NAME) as run:
        app, origin = run.app, run.origin
        _, bot, chat = open_echo_bot_chat(NAME, app, origin)
        # What the bot answers each press with.
        rows = [[{"text": "Đồng ý", "callback_data": "yes", "answer": ANSWER},
                 {"text": "Không", "callback_data": "no", "answer": "Đã ghi nhận: bạn chọn Không"}]]
        message = control(origin, "/_control/messages", {"chat": chat["id"], "from": bot, "text": "Bạn đồng ý chứ?",
                                                         "extra": {"buttons": rows}})["id"]
        if answer_shown() is not None:
            fail(NAME, "the answer shows before the button was pressed")

        press(NAME, app, "inline-button-%d-0-0" % message)
        press(NAME, app, "confirm-ok")
        wait_until(NAME, "the bot's answer did not show at the top of the window", answer_shown, app)
        screenshot(SHOTS, "bot_button_answer.png")
    print(NAME + ": passed")


if __name__ == "__main__":
    main()
