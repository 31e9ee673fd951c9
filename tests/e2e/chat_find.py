# Find in chat of the real application against the double's demo world, seen through the
# accessibility tree: in Lan's chat with three messages holding a word, the header's find button and
# the word show "1/3 · kết quả" with the newest of them on screen; Enter walks to the older one
# ("2/3"), Shift+Enter back ("1/3"). A hit deleted at the double meanwhile drops out of the count and
# Enter shows the next one. Escape closes find and the composer comes back.
# Usage: chat_find.py <build dir> [screenshot folder]

import sys
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402
import pyatspi  # noqa: E402

from e2e_kit import (account_id, chat_readings, click_node, control, fail, keycode, person_chat, press, press_key,
                     screenshot, shown_id, signed_in_app, wait_for, wait_shown, wait_until)

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "chat_find"
TEXTS = ["Mai mua bánh mì nhé", "Bánh cuốn ở đâu ngon?", "Tiệm bánh mới mở gần nhà"]


def text_of(node):
    try:
        return node.queryText().getText(0, -1)
    except NotImplementedError:
        return node.name


def count_reads(app, wanted):
    wait_until(NAME, "the count reads %r" % wanted,
               lambda: shown_id("chat-find-count") is not None and text_of(shown_id("chat-find-count")) == wanted, app)


def on_screen(app, text):
    wait_for(NAME, "%r on screen" % text, lambda: next(iter(chat_readings(text)), None), app)


def shift_enter():
    shift = keycode(NAME, Gdk.KEY_Shift_L)
    pyatspi.Registry.generateKeyboardEvent(shift, None, pyatspi.KEY_PRESS)
    pyatspi.Registry.generateKeyboardEvent(keycode(NAME, Gdk.KEY_Return), None, pyatspi.KEY_PRESSRELEASE)
    pyatspi.Registry.generateKeyboardEvent(shift, None, pyatspi.KEY_RELEASE)
    time.sleep(0.2)


with signed_in_app(BUILD, NAME) as run:
    app, origin = run.app, run.origin
    demo, lan = account_id(origin, "demo"), account_id(origin, "lan")
    chat = person_chat(origin, demo, lan)["id"]
    ids = [control(origin, "/_control/messages", {"chat": chat, "from": lan, "text": text})["id"] for text in TEXTS]
    press_key(NAME, ord("2"), with_control=True)
    press(NAME, app, "chat-lan")
    on_screen(app, TEXTS[-1])
    press(NAME, app, "chat-find-open")
    field = wait_shown(NAME, app, "chat-find-field")
    if shown_id("composer") is not None:
        fail(NAME, "the composer shows beside the find bar")
    click_node(NAME, app, field)
    field.queryEditableText().setTextContents("bánh")
    count_reads(app, "1/3 · kết quả")
    on_screen(app, TEXTS[2])
    screenshot(SHOTS, "chat_find_first.png")
    press_key(NAME, Gdk.KEY_Return)
    count_reads(app, "2/3 · kết quả")
    on_screen(app, TEXTS[1])
    shift_enter()
    count_reads(app, "1/3 · kết quả")

    # The middle hit goes at the double: the walk skips it.
    control(origin, "/_control/messages/delete", {"id": ids[1]})
    count_reads(app, "1/2 · kết quả")
    press_key(NAME, Gdk.KEY_Return)
    count_reads(app, "2/2 · kết quả")
    on_screen(app, TEXTS[0])
    screenshot(SHOTS, "chat_find_skipped.png")

    press_key(NAME, Gdk.KEY_Escape)
    wait_shown(NAME, app, "composer")
    wait_until(NAME, "the find bar gone", lambda: shown_id("chat-find-bar") is None, app)
    print("chat_find: ok")
