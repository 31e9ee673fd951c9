# The chat screen of the real application against the double's demo world, seen through the
# accessibility tree as a person would see it: after signing in, the echo bot's tile opens its chat
# beside the list; the header names the bot with its user name, offers find and the chat menu, and
# the list reads the bot's greeting. One's own message and the bot's echo arrive below the unread
# greeting; a mouse drag from the greeting onto one's own message selects those two and no more. A
# mouse drag over two messages enters selection mode, Ctrl+A selects every message and Ctrl+C puts
# them on the clipboard as "name, [date]" blocks; Delete with the confirmation takes them away. In
# Lan's person chat the chat menu's clear entry, answered "for me", reaches the double as "for": "me".
# Usage: e2e_chat_screen.py <build dir> [screenshot folder]

import json
import re
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402
import pyatspi  # noqa: E402

from e2e_kit import (account_id, centre, chat_between, chat_readings, control, drag, fail, get_control, press,
                     requests, screenshot, shown_id, signed_in_app, wait_for, wait_shown)

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "chat_screen"
BOT = "Bot Nhắc Lại"
GREETING = "Xin chào! Bạn gửi gì, mình nhắc lại đúng như thế."


def label_reading(text):
    """A showing label (or text view) of the open chat screen that reads `text`."""
    found = chat_readings(text)
    return found[0] if found else None


def keycode(keysym):
    found, keys = Gdk.Keymap.get_default().get_entries_for_keyval(keysym)
    if not found or not keys:
        fail(NAME, "the keyboard has no key for %#x" % keysym)
    return keys[0].keycode


def key(keysym, with_control=False):
    held = keycode(Gdk.KEY_Control_L)
    if with_control:
        pyatspi.Registry.generateKeyboardEvent(held, None, pyatspi.KEY_PRESS)
    pyatspi.Registry.generateKeyboardEvent(keycode(keysym), None, pyatspi.KEY_PRESSRELEASE)
    if with_control:
        pyatspi.Registry.generateKeyboardEvent(held, None, pyatspi.KEY_RELEASE)
    time.sleep(0.2)


def selected_count(app, wanted):
    count = wait_shown(NAME, app, "selection-count")
    wait_for(NAME, "%d messages selected" % wanted,
             lambda: count if count.name == "Đã chọn %d" % wanted or count.queryText().getText(0, -1)
             == "Đã chọn %d" % wanted else None, app)


def top_of(nodes):
    return min(nodes, key=lambda node: node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).y)


def select_copy_delete(app, origin):
    me = account_id(origin, "demo")
    bot = account_id(origin, "echo_bot")
    chat = chat_between(origin, me, bot)["id"]
    greeting = wait_for(NAME, "the bot's greeting", lambda: label_reading(GREETING), app)

    # One's own message and its echo come in under the unread greeting, the echo at the screen's foot:
    # a drag from the greeting onto one's own message selects exactly those two.
    hello = "Chào bot."
    control(origin, "/_control/messages", {"chat": chat, "from": me, "text": hello})
    wait_for(NAME, "the own message and its echo", lambda: label_reading(hello) if len(chat_readings(hello)) == 2
             else None, app)
    time.sleep(0.3)
    # The pointer rests on the own message's first line, just inside the foot's edge scroll (and off
    # the button to the newest message).
    own = top_of(chat_readings(hello)).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    drag([centre(label_reading(GREETING)), (own.x + 4, own.y + 2)])
    wait_shown(NAME, app, "selection-header")
    if shown_id("composer-place") is not None:
        fail(NAME, "the dock shows while selecting")
    selected_count(app, 2)
    screenshot(SHOTS, "chat_screen_drag_to_own.png")
    key(Gdk.KEY_c, with_control=True)
    wait_for(NAME, "the chat header back after copying the two", lambda: shown_id("chat-header"), app)
    stamp = r"\[\d\d/\d\d/\d{4} \d\d:\d\d\]"
    block = "%s, %s\n%s"
    copied = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or ""
    if not re.match("^%s\n\n%s$" % (block % (re.escape(BOT), stamp, re.escape(GREETING)),
                                     block % ("[^\n]+", stamp, re.escape(hello))), copied):
        fail(NAME, "the clipboard holds %r after the drag onto one's own message" % copied)

    second = "Tin thứ hai của bot."
    control(origin, "/_control/messages", {"chat": chat, "from": bot, "text": second})
    later = wait_for(NAME, "the bot's second message", lambda: label_reading(second), app)
    # The list stays at its newest end as the messages come in: the newest shows above the dock and
    # nothing lies beyond it.
    time.sleep(0.5)
    if shown_id("to-end") is not None:
        fail(NAME, "the button to the newest message shows while the list is at its newest end")
    dock = shown_id("composer-place")
    if dock is not None:
        foot = later.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if foot.y + foot.height > dock.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).y:
            fail(NAME, "the newest message lies under the dock")
    screenshot(SHOTS, "chat_screen_newest_end.png")
    greeting = wait_for(NAME, "the bot's greeting", lambda: label_reading(GREETING), app)
    later = wait_for(NAME, "the bot's second message", lambda: label_reading(second), app)

    # A drag from the greeting onto the bot's second message enters selection mode with every row
    # in between.
    drag([centre(greeting), centre(later)])
    wait_shown(NAME, app, "selection-header")
    key(Gdk.KEY_a, with_control=True)
    selected_count(app, 4)
    # The selection bar never widens the chat beyond its pane.
    pane = shown_id("selection-bar").queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    header = shown_id("chat-screen-%d" % chat_between(origin, me, bot)["seen_as"])
    if header is not None and pane.width != header.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).width:
        fail(NAME, "the selection bar is %d wide in a chat %d wide" % (
            pane.width, header.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).width))
    screenshot(SHOTS, "chat_screen_selecting.png")
    key(Gdk.KEY_c, with_control=True)
    wait_for(NAME, "the chat header back after copying", lambda: shown_id("chat-header"), app)
    copied = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or ""
    pattern = "^%s$" % "\n\n".join([block % (re.escape(BOT), stamp, re.escape(GREETING)),
                                      block % ("[^\n]+", stamp, re.escape(hello)),
                                      block % (re.escape(BOT), stamp, re.escape(hello)),
                                      block % (re.escape(BOT), stamp, re.escape(second))])
    if not re.match(pattern, copied):
        fail(NAME, "the clipboard holds %r" % copied)

    # One's own message (on the right, the bot's echo of it on the left): selection mode again by a
    # drag, Ctrl+A takes every message, and Delete with the confirmation takes them away.
    mine = "Tin của tôi, sẽ xoá."
    control(origin, "/_control/messages", {"chat": chat, "from": me, "text": mine})
    wait_for(NAME, "the own message and its echo", lambda: label_reading(mine) if len(chat_readings(mine)) == 2
             else None, app)
    greeting = wait_for(NAME, "the bot's greeting", lambda: label_reading(GREETING), app)
    later = wait_for(NAME, "the bot's second message", lambda: label_reading(second), app)
    drag([centre(greeting), centre(later)])
    wait_shown(NAME, app, "selection-header")
    key(Gdk.KEY_a, with_control=True)
    selected_count(app, 6)
    key(Gdk.KEY_Delete)
    press(NAME, app, "confirm-ok")
    deadline = time.monotonic() + 10
    while chat_readings(mine):
        if time.monotonic() > deadline:
            fail(NAME, "the deleted messages still show")
        time.sleep(0.2)
    if not [r for r in get_control(origin, "/_control/log")["requests"]
            if r["method"] == "POST" and r["path"].endswith("/messages/delete")]:
        fail(NAME, "the double received no deletion")
    screenshot(SHOTS, "chat_screen_deleted.png")


def clear_person_chat(app, origin):
    me = account_id(origin, "demo")
    lan = chat_between(origin, me, account_id(origin, "lan"))["seen_as"]
    key(Gdk.KEY_2, with_control=True)
    wait_shown(NAME, app, "home-section-people")
    press(NAME, app, "chat-lan")
    wait_for(NAME, "Lan's chat", lambda: shown_id("chat-header") if shown_id("chat-header") is not None
             and shown_id("chat-header").name == "Nguyễn Thị Lan" else None, app)
    press(NAME, app, "chat-menu")
    press(NAME, app, "chat-clear")
    press(NAME, app, "delete-for-me")
    time.sleep(0.3)
    screenshot(SHOTS, "chat_screen_clear_question.png")
    press(NAME, app, "confirm-ok")
    path = "/api/v1/people/%d/clear" % lan

    def cleared():
        for r in requests(origin, path):
            if r["method"] == "POST" and json.loads(r["body"]).get("for") == "me":
                return True
        return None
    deadline = time.monotonic() + 10
    while cleared() is None:
        if time.monotonic() > deadline:
            fail(NAME, "the double received no clearing for me: %r" % requests(origin, path))
        time.sleep(0.2)


def main():
    with signed_in_app(BUILD, NAME) as run:
        app, origin = run.app, run.origin
        wait_shown(NAME, app, "home-section-bot")

        # The bot's tile opens its chat in the right pane of the wide window.
        press(NAME, app, "chat-echo_bot")
        # The title area reads the chat's name, and the line under it as its description.
        header = wait_shown(NAME, app, "chat-header")
        wait_for(NAME, "the bot's name in the header", lambda: header if header.name == BOT else None, app)
        if header.description != "@echo_bot":
            fail(NAME, "the header's line under the name reads %r" % header.description)
        for key in ("chat-find-open", "chat-menu"):
            wait_shown(NAME, app, key)
        for absent in ("chat-back", "blocked-bar", "stranger-bar", "saved-menu"):
            if shown_id(absent) is not None:
                fail(NAME, "%s shows in an open bot chat" % absent)
        if shown_id("composer-place") is None:
            fail(NAME, "the dock keeps no place for the composer")

        # The list reads the greeting the bot wrote.
        wait_for(NAME, "the bot's greeting", lambda: label_reading(GREETING), app)
        time.sleep(0.3)
        screenshot(SHOTS, "chat_screen_bot.png")
        select_copy_delete(app, origin)
        clear_person_chat(app, origin)
    print("chat_screen: passed")


main()
