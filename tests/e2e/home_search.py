# The home search of the real application against the double's demo world, seen through the
# accessibility tree: one character or "@" with one asks the service nothing; "Lan" lists her chat
# under "Cuộc trò chuyện"; a word of a demo message lists found messages, and pressing one opens its
# chat at that message with the word marked (bold, in the accent colour, as Pango attributes); Escape empties the
# field and the chat pages come back, and the next Escape closes the opened chat.
# "ab" asks the service for bots once.
# Usage: home_search.py <build dir> [screenshot folder]

import sys
import time
import urllib.parse

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402
import pyatspi  # noqa: E402

from e2e_kit import (chat_readings, fail, find_all, press, press_key, requests, screenshot, showing, shown_id,
                     signed_in_app, wait_for, wait_shown, wait_until)

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "home_search"
WORD = "phê"
MESSAGE = "Chào bạn, cuối tuần này đi cà phê không?"


def chat_open():
    return any(find_all(lambda n: showing(n) and (n.get_accessible_id() or "").startswith("chat-screen-")))


def field(app):
    return press(NAME, app, "search")


def type_query(app, text):
    box = field(app)
    box.queryEditableText().setTextContents(text)
    if box.queryText().getText(0, -1) != text:
        fail(NAME, "the search field did not take %r" % text)


def asked_for(origin, path, q):
    return [r for r in requests(origin, path) if urllib.parse.parse_qs(urllib.parse.urlsplit(r["path"]).query)
            .get("q") == [q]]


def heading(text):
    return find_all(lambda n: showing(n) and n.getRoleName() == "label" and n.name == text.upper())


def marked(node, word):
    """Whether `word` in the text of `node` is drawn bold in its own colour while its first word is not."""
    text = node.queryText()
    at = text.getText(0, -1).find(word)
    if at < 0:
        return False
    attributes, start, _ = text.getAttributeRun(at + 1, False)
    plain, _, _ = text.getAttributeRun(0, False)
    return start <= at and "weight:700" in attributes and "weight:700" not in plain and attributes != plain


with signed_in_app(BUILD, NAME) as run:
    app, origin = run.app, run.origin
    wait_shown(NAME, app, "folder-page-all")
    for q in ("a", "@a"):
        type_query(app, q)
        time.sleep(0.5)
    type_query(app, "ab")
    wait_until(NAME, "one bots request for \"ab\"", lambda: len(asked_for(origin, "/api/v1/bots", "ab")) == 1, app)
    for q in ("a", "@a"):
        if asked_for(origin, "/api/v1/bots", q) or asked_for(origin, "/api/v1/chats/search", q):
            fail(NAME, "the service was asked for %r" % q)

    type_query(app, "Lan")
    wait_shown(NAME, app, "chat-lan")
    if not heading("Cuộc trò chuyện"):
        fail(NAME, "no \"Cuộc trò chuyện\" header above Lan's tile")
    if shown_id("folder-page-all") is not None:
        fail(NAME, "the chat pages show beside the results")
    screenshot(SHOTS, "home_search_chats.png")

    type_query(app, WORD)
    hit = wait_for(NAME, "no found message row", lambda: next(iter(find_all(
        lambda n: showing(n) and (n.get_accessible_id() or "").startswith("msg-hit-"))), None), app)
    screenshot(SHOTS, "home_search_messages.png")
    press(NAME, app, hit.get_accessible_id())
    message = wait_for(NAME, "the found message in its chat", lambda: next(iter(chat_readings(MESSAGE)), None), app)
    wait_until(NAME, "the word marked in the opened message", lambda: marked(message, WORD), app)
    screenshot(SHOTS, "home_search_opened.png")

    # The opened chat's section shows now; its own search clears with Escape.
    type_query(app, "Lan")
    wait_shown(NAME, app, "chat-lan")
    if shown_id("folder-page-all") is not None:
        fail(NAME, "the chat pages show beside the results")
    field(app)
    press_key(NAME, Gdk.KEY_Escape)
    wait_until(NAME, "the field emptied", lambda: shown_id("search") is not None
               and shown_id("search").queryText().getText(0, -1) == "", app)
    wait_shown(NAME, app, "folder-page-all")
    # With the search empty, the next Escape goes back: the chat in the pane closes.
    if not chat_open():
        fail(NAME, "the opened chat went with the cleared search")
    press_key(NAME, Gdk.KEY_Escape)
    wait_until(NAME, "the chat closed by Escape", lambda: not chat_open(), app)
    print("home_search: ok")
