# A group room joined by two real plimochat processes, each on its own display, buses and sound
# server, through the service double, the room media test server and a real coturn on 127.0.0.1.
# An (in a window under 1000 px, where the room covers the application) starts the group's room
# from the group chat and is alone in it ("1 người · 0:0x", "Chưa có ai trong phòng"). The start
# rings Bình: the ring card in the window, the call notification with "Vào cuộc" and "Từ chối" on
# the desktop, and over the open group chat the join bar ("Đang gọi", "1 người trong cuộc · m:ss").
# Bình joins from the card (the notification is withdrawn): both rooms count two people. While the
# room key is on its way, Bình's key sheet reads "Đang lấy khoá…"; then both sheets show the same
# four symbols, and each hears the other's test tone (440 Hz from An, 660 Hz from Bình). An, who
# holds the key, mutes Bình from Bình's tile: the request reaches the service, Bình's microphone
# button offers "Bật mic" and An's tile of Bình shows its muted badge. Escape takes An's room down
# to its bar ("{title} · 2 người · m:ss"), which opens it again. Bình leaves: Bình's room goes
# after its end card, and An's grid is down to An alone. An's bar's leave ends the room.
# Usage: room_joined.py <build dir> [screenshot folder]

import json
import re
import sys

import e2e_kit as kit
from e2e_kit import fail, wait_until
from two_party_kit import api_post, hears, make_person, turn_relay, two_parties, wait_both

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "room_joined"
AN = "Nguyễn Văn An"
BINH = "Lê Thị Bình"
TITLE = "Nhóm đi bộ"
FEATURES = ("calls", "group_calls", "people_chat")


def people_on_clock(party, count):
    """Whether the party's room clock reads `count` people and a running m:ss."""
    text = party.text_of("room-clock") or ""
    return text.startswith("%d người · " % count) and text


def room_of(origin, group_id):
    rooms = kit.get_control(origin, "/_control/rooms")["rooms"]
    room = next((r for r in rooms if r.get("group_id") == group_id), None)
    if room is None:
        fail(NAME, "the double holds no room of the group: %r" % rooms)
    return room


def key_code(party):
    """The symbols the party's key sheet shows (its spoken name), or None while it waits."""
    name = party.name_of("room-key-code")
    return name if name and name != "Đang lấy khoá…" else None


def main():
    with kit.service_double(BUILD) as (_service, origin), turn_relay(origin), \
            kit.room_media_server(NAME, BUILD, origin):
        made_a = make_person(origin, "an", AN, FEATURES)
        made_b = make_person(origin, "binh", BINH, FEATURES)
        group = api_post(origin, "/api/v1/groups", made_a["token"], {"title": TITLE, "members": [made_b["id"]]})
        # The answer names the group by its chat id; the group's own number is what the rest uses.
        group_id = -group["group"]["id"] - 1000000000000
        with two_parties(NAME, BUILD, origin, [("an", made_a), ("binh", made_b)], SHOTS) as (a, b):
            both = (a, b)
            a.feed_tone(440)
            b.feed_tone(660)
            a.resize(900, 740)
            for party in both:
                party.press("home-tab-people")
                party.press("chat-group-%d" % group_id)

            # An starts the room from the group chat and is alone in it.
            a.press("group-call")
            clock = wait_until(NAME, "An's room clock for one person",
                               lambda: (a.text_of("room-clock") or "").startswith("1 người · 0:0")
                               and a.text_of("room-clock"), None, 30)
            wait_until(NAME, "An's room telling no one is there",
                       lambda: "Chưa có ai trong phòng" in (a.texts_under("room-screen") or []))
            a.screenshot("room_joined_alone.png")

            # The start rings Bình: the card, the notification, and the join bar over the group chat.
            b.wait_shown("room-ring-join", 20)
            ringing = b.notice(TITLE, "call.incoming")
            if ringing["actions"] != ["answer", "Vào cuộc", "decline", "Từ chối"]:
                fail(NAME, "Bình's ring notification is %r" % ringing)
            b.wait_shown("room-join-bar")
            if not any(t.startswith("Đang gọi") for t in b.texts_under("room-join-bar") or []):
                fail(NAME, "Bình's join bar reads %r" % b.texts_under("room-join-bar"))
            line = wait_until(NAME, "Bình's join bar counting one person in the call",
                              lambda: re.fullmatch(r"1 người trong cuộc · \d+:\d\d", b.text_of("room-join-line") or "")
                              and b.text_of("room-join-line"))
            b.screenshot("room_joined_ring.png")

            # Bình joins from the card while the room key is held up on its way.
            kit.control(origin, "/_control/room_keys/hold_boxes", {"hold": True})
            b.press("room-ring-join")
            b.notice_closed(ringing["id"])
            wait_both(NAME, "the room clock for two people", lambda p: people_on_clock(p, 2), both, 30)
            for party, other in ((a, BINH), (b, AN)):
                wait_until(NAME, "%s's room naming %s" % (party.label, other),
                           lambda p=party, o=other: o in (p.names_under("room-grid") or []))
            b.press("room-lock")
            if b.name_of("room-key-code") != "Đang lấy khoá…":
                fail(NAME, "Bình's key sheet without a key reads %r" % b.name_of("room-key-code"))
            b.screenshot("room_joined_key_wait.png")
            kit.control(origin, "/_control/room_keys/hold_boxes", {"hold": False})
            a.press("room-lock")
            codes = wait_until(NAME, "the same four symbols on both key sheets",
                               lambda: key_code(a) and key_code(a) == key_code(b) and len(key_code(a)) >= 4
                               and key_code(a), None, 30)
            a.screenshot("room_joined_key_an.png")
            b.screenshot("room_joined_key_binh.png")
            for party in both:
                party.press("room-key-close")
                party.wait_gone("room-key-sheet")
            hears(NAME, b, 440, "An's tone", 25)
            hears(NAME, a, 660, "Bình's tone", 25)
            a.screenshot("room_joined_an.png")
            b.screenshot("room_joined_binh.png")

            # An holds the key, so keeps the room: An mutes Bình from Bình's tile.
            room = room_of(origin, group_id)
            binh = next(identity for identity, account in room["accounts"].items() if account == made_b["id"])
            a.press("room-person-" + binh)
            entries = [k for k in ("room-member-mute", "room-member-remove", "room-member-report", "room-member-block")
                       if a.shown(k)]
            if len(entries) != 4:
                fail(NAME, "An's menu on Bình offers %r" % entries)
            a.screenshot("room_joined_member_menu.png")
            a.press("room-member-mute")
            manage = "/api/v1/call-rooms/%s/manage" % room["room_id"]
            wait_until(NAME, "An's mute reaching the service",
                       lambda: any(json.loads(r.get("body") or "{}").get("action") == "mute"
                                      for r in kit.requests(origin, manage)))
            wait_until(NAME, "Bình's microphone turned off by the keeper", lambda: b.name_of("room-mic") == "Bật mic")
            a.wait_shown("room-mic-off-" + binh)

            # Escape takes An's room down to its bar, which opens it again.
            a.key("Escape")
            a.wait_shown("room-bar-open")
            bar = wait_until(NAME, "An's bar naming the room, two people and the time",
                             lambda: re.fullmatch(re.escape(TITLE) + r" · 2 người · \d+:\d\d",
                                                  a.description_of("room-bar-open") or "")
                             and a.description_of("room-bar-open"))
            a.screenshot("room_joined_bar.png")
            a.press("room-bar-open")
            a.wait_shown("room-grid")

            # Bình leaves: Bình's room goes after its end, and An is alone again.
            b.press("room-leave")
            b.wait_gone("room-screen", 10)
            wait_until(NAME, "An's grid without Bình",
                       lambda: BINH not in (a.names_under("room-grid") or [BINH]) and people_on_clock(a, 1), None, 30)
            a.screenshot("room_joined_left.png")

            # An's bar's leave ends the room.
            a.press("room-minimize")
            a.wait_shown("room-bar-leave")
            a.press("room-bar-leave")
            wait_until(NAME, "An's room to end", lambda: not a.shown("room-bar") and not a.shown("room-grid"), None, 15)
            wait_until(NAME, "the room to end at the service",
                       lambda: not kit.get_control(origin, "/_control/rooms")["rooms"], None, 15)
    print(NAME + ": passed (%s; %s; key %s; %s)" % (clock, line, codes, bar))


if __name__ == "__main__":
    main()
