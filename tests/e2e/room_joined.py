# A group room joined by two real plimochat processes, each on its own display, buses and sound
# server, through the service double, the room media test server and a real coturn on 127.0.0.1:
# An starts the group's room from the group chat and is alone in it ("1 người · 0:0x", "Chưa có ai
# trong phòng"); Bình's window shows the ring card and Bình's desktop the call notification with
# "Vào cuộc" and "Từ chối". Bình joins from the card: both rooms count two people, and each hears the
# other's test tone (440 Hz from An's microphone, 660 Hz from Bình's) once the room key is agreed.
# An's room goes down to its bar, whose leave button ends it.
# Usage: room_joined.py <build dir> [screenshot folder]

import contextlib
import os
import subprocess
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


@contextlib.contextmanager
def media_server(origin):
    """The room media test server on a free port of 127.0.0.1, named to the double as the media
    server of its join answers; it ends with the block (its standard input closes)."""
    program = os.path.join(BUILD, "room_media_double", "plimo_room_media_double")
    if not os.access(program, os.X_OK):
        print(NAME + ": skipped, the room media test server was not built (no Go)")
        sys.exit(0)
    server = subprocess.Popen([program, "--port", "0", "--exit-with-stdin"], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        line = server.stdout.readline().strip()
        if not line.startswith("listening http://"):
            fail(NAME, "the room media test server said %r" % line)
        kit.control(origin, "/_control/settings", {"room_media_url": "ws://" + line[len("listening http://"):]})
        yield
    finally:
        # Closing its input ends it; the same stop as the application's if it does not go.
        server.stdin.close()
        kit.stop_app(server)


def people_on_clock(party, count):
    """Whether the party's room clock reads `count` people and a running m:ss."""
    text = party.text_of("room-clock") or ""
    return text.startswith("%d người · " % count) and text


def main():
    with kit.service_double(BUILD) as (_service, origin), turn_relay(origin), media_server(origin):
        made_a = make_person(origin, "an", AN, FEATURES)
        made_b = make_person(origin, "binh", BINH, FEATURES)
        group = api_post(origin, "/api/v1/groups", made_a["token"], {"title": TITLE, "members": [made_b["id"]]})
        group_id = -group["group"]["id"] - 1000000000000
        with two_parties(NAME, BUILD, origin, [("an", made_a), ("binh", made_b)], SHOTS) as (a, b):
            both = (a, b)
            a.feed_tone(440)
            b.feed_tone(660)

            # An starts the room from the group chat and is alone in it.
            a.press("home-tab-people")
            a.press("chat-group-%d" % group_id)
            a.press("group-call")
            clock = wait_until(NAME, "An's room clock for one person",
                               lambda: (a.text_of("room-clock") or "").startswith("1 người · 0:0")
                               and a.text_of("room-clock"), None, 30)
            wait_until(NAME, "An's room telling no one is there",
                       lambda: "Chưa có ai trong phòng" in (a.texts_under("room-screen") or []))
            a.screenshot("room_joined_alone.png")

            # Bình is rung (the double rings members only when told): the card in the window and the
            # notification on the desktop.
            rooms = kit.get_control(origin, "/_control/rooms")["rooms"]
            room = next((r for r in rooms if r.get("group_id") in (group_id, group["group"]["id"])), None)
            if room is None:
                fail(NAME, "the double holds no room of the group: %r" % rooms)
            sent = kit.control(origin, "/_control/rooms/ring", {"account": made_b["id"], "room_id": room["room_id"],
                                                                "from": made_a["id"], "expires_in": 120})
            if sent.get("sent", 0) < 1:
                fail(NAME, "the ring reached no socket of Bình: %r" % sent)
            b.wait_shown("room-ring-join", 20)
            ringing = b.notice(TITLE)
            if ringing["actions"] != ["answer", "Vào cuộc", "decline", "Từ chối"]:
                fail(NAME, "Bình's ring notification is %r" % ringing)
            b.screenshot("room_joined_ring.png")
            b.press("room-ring-join")

            # Both rooms count two people, and each hears the other.
            wait_both(NAME, "the room clock for two people", lambda p: people_on_clock(p, 2), both, 30)
            for party, other in ((a, BINH), (b, AN)):
                wait_until(NAME, "%s's room naming %s" % (party.label, other),
                           lambda p=party, o=other: o in (p.texts_under("room-grid") or []))
            hears(NAME, b, 440, "An's tone", 25)
            hears(NAME, a, 660, "Bình's tone", 25)
            a.screenshot("room_joined_an.png")
            b.screenshot("room_joined_binh.png")

            # An's room goes down to its bar, whose leave ends it.
            a.press("room-minimize")
            a.wait_shown("room-bar-leave")
            a.press("room-bar-leave")
            wait_until(NAME, "An's room to end", lambda: not a.shown("room-bar") and not a.shown("room-grid"), None, 15)
    print(NAME + ": passed (%s)" % clock)


if __name__ == "__main__":
    main()
