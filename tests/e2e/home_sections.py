# The home screen of the real application against the double's demo world, seen through the
# accessibility tree as a person would see it: after signing in, the wide window shows the section
# items with the Bot section's unread count and the Bot section alone; Control+2 brings the Chats
# section with the demo chats in order (the pinned one first, then the latest) and their unread
# badges; a message the double delivers moves its chat to the top and raises its badge; pinning from
# a tile's menu moves that chat into the pinned block; the Calls item brings the Calls section, whose
# search field is the chat sections' one.
# Usage: home_sections.py <build dir> [screenshot folder]

import re
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402
import pyatspi  # noqa: E402

from e2e_kit import (account_id, control, fail, find_all, find_id, hover_node, person_chat, press, requests,
                     screenshot, showing, shown_id, signed_in_app, wait_for, wait_shown)

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "home_sections"


def shows(wanted):
    return shown_id(wanted) is not None


def wait_section(app, section):
    wait_shown(NAME, app, "home-section-" + section)
    for other in ("bot", "people", "calls"):
        if other != section and shows("home-section-" + other):
            fail(NAME, "the %s section shows beside the %s section" % (other, section))


def extents_of(wanted):
    box = shown_id(wanted).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return (box.x, box.y, box.width, box.height)


def keycode(keysym):
    found, keys = Gdk.Keymap.get_default().get_entries_for_keyval(keysym)
    if not found or not keys:
        fail(NAME, "the keyboard has no key for %#x" % keysym)
    return keys[0].keycode


def control_digit(digit):
    # The keyboard as a person uses it: Control held down around the digit.
    control = keycode(Gdk.KEY_Control_L)
    pyatspi.Registry.generateKeyboardEvent(control, None, pyatspi.KEY_PRESS)
    pyatspi.Registry.generateKeyboardEvent(keycode(ord(digit)), None, pyatspi.KEY_PRESSRELEASE)
    pyatspi.Registry.generateKeyboardEvent(control, None, pyatspi.KEY_RELEASE)


# A chat tile's tap area: "chat-" and the username, or "chat-group-" and the group id (the saved
# messages' tile, "chat-saved-messages", is not among them).
TILE = re.compile(r"^chat-(group-[0-9]+|[a-z0-9_]+)$")
LAN = "Nguyễn Thị Lan"
MINH = "Trần Văn Minh"
HUONG = "Lê Thu Hương"
GROUP = "Nhóm bạn bè"


def top_of(node):
    try:
        return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).y
    except Exception:
        return 1 << 30


def shown_tiles():
    """The names of the chat tiles on screen, from the top of the list down."""
    tiles = find_all(lambda node: TILE.match(node.get_accessible_id() or "") is not None
                     and node.get_accessible_id() != "chat-close" and showing(node))
    return [node.name for node in sorted(tiles, key=top_of)]


def badge_of(username):
    # What the tile reads beside its name: its unread count.
    tile = shown_id("chat-" + username)
    return tile.description if tile is not None else None


def wait_until(what, check, app):
    # `check` gives None until the screen shows what is awaited.
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if app.poll() is not None:
            fail(NAME, "plimochat ended early with %s" % app.returncode)
        found = check()
        if found is not None:
            return found
        time.sleep(0.2)
    badges = [badge_of(username) for username in ("lan", "minh", "huong")]
    fail(NAME, "%s: the screen shows %r with the counts %r" % (what, shown_tiles(), badges))


def chat_list(app, origin):
    # The demo world's Chats section: Lan's chat is pinned; the group wrote last, then Minh, then
    # Hương; nothing is read yet.
    order = [LAN, GROUP, MINH, HUONG]
    wait_until("the chats in their order", lambda: True if shown_tiles() == order else None, app)
    # The saved messages' tile above them has a name of its own, apart from every username's.
    saved = wait_until("the saved messages' tile", lambda: shown_id("chat-saved-messages"), app)
    if saved.name != "Tin nhắn lưu trữ":
        fail(NAME, "the saved messages' tile reads %r" % saved.name)
    if shown_id("chat-") is not None:
        fail(NAME, "a tile is named \"chat-\" alone")
    for username, count in (("lan", 1), ("minh", 3), ("huong", 1)):
        want = "%d tin chưa đọc" % count
        wait_until("%s's unread badge" % username, lambda: True if badge_of(username) == want else None, app)

    # Hương writes again: her chat goes to the top of the unpinned chats with one more unread.
    me = account_id(origin, "demo")
    huong = account_id(origin, "huong")
    control(origin, "/_control/messages", {"chat": person_chat(origin, me, huong)["id"], "from": huong,
                                           "text": "Mai mình gọi lại nhé."})
    wait_until("Hương's chat on top", lambda: True if shown_tiles() == [LAN, HUONG, GROUP, MINH] else None, app)
    wait_until("Hương's raised badge", lambda: True if badge_of("huong") == "2 tin chưa đọc" else None, app)
    screenshot(SHOTS, "home_sections_pushed.png")

    # Minh's tile menu, opened with a right click: pinning moves his chat into the pinned block.
    press(NAME, app, "chat-minh", 3)
    pin = wait_shown(NAME, app, "menu-pin")
    if pin.name != "Ghim lên đầu":
        fail(NAME, "the menu's pin entry reads %r" % pin.name)
    screenshot(SHOTS, "home_sections_tile_menu.png")
    press(NAME, app, "menu-pin")
    wait_until("Minh's chat in the pinned block",
               lambda: True if sorted(shown_tiles()[:2]) == sorted([LAN, MINH])
               and shown_tiles()[2:] == [HUONG, GROUP] else None, app)
    if shown_id("menu-pin") is not None:
        fail(NAME, "the tile menu stays open after pinning")
    minh = person_chat(origin, me, account_id(origin, "minh"))["seen_as"]

    def writes():
        return len([r for r in requests(origin, "/api/v1/prefs/chats/%d" % minh) if r["method"] == "PUT"])
    wait_until("the pin saved", lambda: True if writes() >= 1 else None, app)
    if writes() != 1:
        fail(NAME, "pinning wrote Minh's chat preferences %d times" % writes())
    screenshot(SHOTS, "home_sections_pinned.png")


def main():
    with signed_in_app(BUILD, NAME) as run:
        app, origin = run.app, run.origin

        # The wide window: the rail's section items, no tab bar, the Bot section shown.
        wait_section(app, "bot")
        if shows("home-tab-bar"):
            fail(NAME, "the tab bar shows in the wide window")
        bot = wait_shown(NAME, app, "home-tab-bot")
        wait_for(NAME, "the Bot item's unread count", lambda: bot if bot.name == "Bot, 1 tin chưa đọc" else None,
                 app)
        if find_id("home-section-people") is not None:
            fail(NAME, "the Chats section was built before its first visit")
        screenshot(SHOTS, "home_sections_bot.png")

        # Control+2 wherever the focus is: the pointer over the window hands it the keys.
        hover_node(app, bot)
        control_digit("2")
        wait_section(app, "people")
        people = wait_shown(NAME, app, "home-tab-people")
        if not people.name.startswith("Trò chuyện, "):
            fail(NAME, "the Chats item does not read its unread count: %r" % people.name)
        if shows("folder-strip"):
            fail(NAME, "the folder strip shows in the wide window, beside the rail's folders")
        screenshot(SHOTS, "home_sections_people.png")
        chats_search = extents_of("search")
        chat_list(app, origin)

        press(NAME, app, "home-tab-calls")
        wait_section(app, "calls")
        if not showing(find_id("account-menu")):
            fail(NAME, "the Calls section has no account button")
        # The same search field as the chat sections', at the same place under the bar.
        wait_shown(NAME, app, "calls-search")
        if extents_of("calls-search") != chats_search:
            fail(NAME, "the Calls section's search field %r is not the chat sections' %r"
                 % (extents_of("calls-search"), chats_search))
        screenshot(SHOTS, "home_sections_calls.png")
    print("home_sections: passed")


main()
