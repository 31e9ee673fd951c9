# The composer of the real application against the double's demo world, driven through the
# accessibility tree as a person would: in the echo bot's chat a text typed and sent with Enter shows
# at once, turns sent (the double's ledger holds it) and the bot's echo arrives below it; with the
# double failing the next three sends with 503 the next text still arrives exactly once; a reply from
# the row's menu carries its quote; an edit from the same menu says "Đã sửa tin"; a file attached
# through the chooser goes out as a file row.
# Usage: composer.py <build dir> [screenshot folder]

import os
import sys
import time

import pyatspi

from e2e_kit import wait_until as kit_wait_until
from e2e_kit import (attach_file, chat_readings, click_node, control, fail, find_label, get_control,
                     open_echo_bot_chat, press, screenshot, send_in_composer, showing, shown_id,
                     signed_in_app, wait_shown)

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "composer"


def top(node):
    return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).y


def wait_until(what, check, limit_s=20):
    return kit_wait_until(NAME, what, check, limit_s=limit_s)


def own_messages(origin, chat, me, text):
    listed = get_control(origin, "/_control/chats/%d/messages" % chat)["messages"]
    return [m for m in listed if m["from"] == me and m["text"] == text]


def row_menu(app, node, entry):
    """Opens the context menu of the row `node` belongs to with a right click and picks `entry`."""
    click_node(NAME, app, node, 3)
    wait_shown(NAME, app, "bubble-" + entry)
    screenshot(SHOTS, "composer_menu_%s.png" % entry)
    press(NAME, app, "bubble-" + entry)


def main():
    with signed_in_app(BUILD, NAME) as run:
        app, origin, home = run.app, run.origin, run.home
        me, _, chat = open_echo_bot_chat(NAME, app, origin)
        key_id, seen_as = chat["id"], chat["seen_as"]

        # A text and Enter: the question about the bot once, then the row, then the echo below it.
        first = "Chào bot, mình thử gửi."
        send_in_composer(NAME, app, first)
        # Staged at once: the row waits, marked pending, while the question is open.
        wait_shown(NAME, app, "pending-mark")
        press(NAME, app, "confirm-ok")
        wait_until("the double never received the first text", lambda: own_messages(origin, key_id, me, first))
        wait_until("the row never turned sent", lambda: shown_id("sent-ticks") and not shown_id("pending-mark"))
        rows = wait_until("the text and its echo do not both show",
                          lambda: chat_readings(first) if len(chat_readings(first)) >= 2 else None)
        if top(rows[0]) >= top(rows[1]) or shown_id("bubble-mine") is None:
            fail(NAME, "the echo is not below the sent row")
        if shown_id("composer").queryText().getText(0, -1) != "":
            fail(NAME, "the composer keeps the sent text")
        screenshot(SHOTS, "composer_sent.png")

        # Three failing sends in a row: the text goes out once all the same.
        control(origin, "/_control/rules", {"method": "POST", "path": "/api/v1/chats/%d/messages" % seen_as,
                                            "status": 503, "times": 3})
        second = "Gửi lại khi máy chủ bận."
        send_in_composer(NAME, app, second)
        wait_until("the retried text never arrived", lambda: own_messages(origin, key_id, me, second), 150)
        wait_until("the retried text and its echo do not both show",
                   lambda: len(chat_readings(second)) >= 2, 20)
        time.sleep(1.0)
        if len(own_messages(origin, key_id, me, second)) != 1:
            fail(NAME, "the retried text arrived %d times" % len(own_messages(origin, key_id, me, second)))

        # A reply from the echo's menu: the reply card, then the sent row carries the quote.
        echo = chat_readings(first)[-1]
        row_menu(app, echo, "reply")
        wait_shown(NAME, app, "reply-card")
        screenshot(SHOTS, "composer_replying.png")
        answer = "Đây là câu trả lời."
        send_in_composer(NAME, app, answer)
        wait_until("the reply never arrived", lambda: own_messages(origin, key_id, me, answer))
        sent = own_messages(origin, key_id, me, answer)[0]
        if not sent.get("reply_to"):
            fail(NAME, "the double received the reply without its target: %r" % sent)
        wait_until("the sent reply shows no quote", lambda: shown_id("reply-quote"))
        if shown_id("reply-card") is not None:
            fail(NAME, "the reply card stays after the send")

        # An edit from the own row's menu: the field takes the text, Enter saves it.
        wait_until("the reply stays pending", lambda: not shown_id("pending-mark"))
        # Rows that came in below (the echo) leave the list where it was: go to the newest end.
        if shown_id("to-end") is not None:
            press(NAME, app, "to-end")
        wait_until("the list does not show the newest rows", lambda: not shown_id("to-end"))
        own = wait_until("the own reply row", lambda: chat_readings(answer)[0] if chat_readings(answer) else None)
        row_menu(app, own, "edit")
        wait_shown(NAME, app, "edit-bar")
        send_in_composer(NAME, app, "Câu trả lời đã sửa.")
        wait_until("no notice says the message was edited",
                   lambda: find_label("Đã sửa tin") is not None and showing(find_label("Đã sửa tin")), 10)
        screenshot(SHOTS, "composer_edited.png")

        # A file through the chooser: the tray takes it and Send makes a file row of it.
        path = os.path.join(home, "ghi-chu.txt")
        with open(path, "w") as out:
            out.write("một tệp nhỏ\n")
        attach_file(NAME, app, path)
        wait_shown(NAME, app, "pending-tray")
        screenshot(SHOTS, "composer_tray.png")
        press(NAME, app, "send")
        wait_until("the file row does not show", lambda: chat_readings("ghi-chu.txt"), 20)
        if shown_id("pending-tray") is not None:
            fail(NAME, "the tray stays after the file was sent")
        screenshot(SHOTS, "composer_file_row.png")
    print("composer: passed")


main()
