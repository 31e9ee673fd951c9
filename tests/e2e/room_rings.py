# A group room's ring in the real application, without a media server: a member starts the group's
# room through the double, which rings the signed-in member, whose window shows the
# ring card at the top right ("{name} đang gọi nhóm · 1 người đã vào") and whose desktop gets the
# call notification with "Vào cuộc" and "Từ chối". "Vào cuộc" answers the ring: the device key
# comes from the desktop keyring, the double admits the join, and the media server it names (nothing
# listens there) refuses the connection, so the room screen shows its lost end card, which "Đóng"
# closes. A second ring (through the control interface) declined from the card sends the decline and
# takes the card and the notification away.
# Usage: room_rings.py <build dir> [screenshot folder]

import json
import sys
import urllib.request

import e2e_kit as kit
from desktop_keyring import unlocked_keyring
from desktop_notifications import Notices

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "room_rings"
FEATURES = {"calls": True, "group_calls": True}


def api(origin, path, token, body):
    request = urllib.request.Request(origin + path, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json", "Authorization": "Bearer " + token})
    with urllib.request.urlopen(request, timeout=5) as answer:
        return json.load(answer)


def count(origin, path):
    return len([r for r in kit.requests(origin, path) if r.get("method") == "POST"])


def next_notify(notices, what, summary):
    """The next Notify call titled `summary`, and the ids closed before it."""
    closed = []
    while True:
        call = notices.next_call(what)
        if call["call"] != "Notify":
            closed.append(call["id"])
        elif call["summary"] == summary:
            return call, closed


def closed_soon(notices, what, notice_id):
    while True:
        call = notices.next_call(what)
        if call["call"] != "Notify" and call["id"] == notice_id:
            return


def main():
    notices = Notices()
    try:
        with kit.service_double(BUILD) as (_, origin), kit.private_home() as home:
            an = kit.control(origin, "/_control/accounts", {"username": "an_01", "password": "secret123",
                                                            "name": "An", "features": FEATURES})
            binh = kit.control(origin, "/_control/accounts", {"username": "binh_01", "password": "secret123",
                                                              "name": "Bình", "features": FEATURES})
            group = api(origin, "/api/v1/groups", an["token"], {"title": "Nhóm đi bộ", "members": [binh["user"]["id"]]})
            group_id = -group["group"]["id"] - 1000000000000
            kit.plant_session(home, origin, binh["token"], binh["user"])
            with unlocked_keyring(NAME, home), kit.app_on(BUILD, home, origin) as app:
                kit.expect_home(NAME, app, "Bình")
                started = api(origin, "/api/v1/groups/%d/call" % group_id, an["token"],
                              {"public_key": "a" * 44, "device_id": "an-device-01"})
                room = started["room_id"]

                def ring():
                    sent = kit.control(origin, "/_control/rooms/ring", {"account": binh["user"]["id"], "room_id": room,
                                                                        "from": an["user"]["id"], "expires_in": 120})
                    if sent.get("sent", 0) < 1:
                        kit.fail(NAME, "the ring reached no socket of the member: %r" % sent)

                # The start's ring: the card in the window and the notification on the desktop.
                kit.wait_shown(NAME, app, "room-ring-join")
                subtitle = kit.wait_shown(NAME, app, "room-ring-subtitle")
                kit.wait_until(NAME, "the ring's subtitle", lambda: subtitle.name == "An đang gọi nhóm · 1 người đã vào", app)
                incoming, _ = next_notify(notices, "the ring's notification", "Nhóm đi bộ")
                if incoming["actions"] != ["answer", "Vào cuộc", "decline", "Từ chối"]:
                    kit.fail(NAME, "the ring's notification is %r" % incoming)
                if "An đang gọi nhóm" not in incoming["body"]:
                    kit.fail(NAME, "the ring's notification reads %r" % incoming["body"])
                kit.screenshot(SHOTS, "room_ring_card.png")

                # Join: the media server cannot be reached, so the room ends lost, on screen.
                joins = "/api/v1/call-rooms/%s/join" % room
                kit.press(NAME, app, "room-ring-join")
                title = kit.wait_shown(NAME, app, "room-end-title")
                if title.name != "Mất kết nối":
                    kit.fail(NAME, "the lost room's card reads %r" % title.name)
                closed_soon(notices, "the answered ring's notification going", incoming["id"])
                if kit.shown_id("room-ring-join") is not None:
                    kit.fail(NAME, "the answered ring's card stayed")
                kit.screenshot(SHOTS, "room_ring_lost.png")
                kit.press(NAME, app, "room-close")
                kit.wait_until(NAME, "the closed end card going", lambda: kit.shown_id("room-end-title") is None, app)
                if count(origin, joins) > 1:
                    kit.fail(NAME, "more than one join was sent")

                # A second ring, declined from the card.
                ring()
                kit.wait_shown(NAME, app, "room-ring-decline")
                second, _ = next_notify(notices, "the second ring's notification", "Nhóm đi bộ")
                declines = "/api/v1/group-calls/%s/decline" % room
                kit.press(NAME, app, "room-ring-decline")
                kit.wait_until(NAME, "the decline", lambda: count(origin, declines) == 1, app)
                kit.wait_until(NAME, "the declined ring's card going", lambda: kit.shown_id("room-ring-join") is None, app)
                closed_soon(notices, "the declined ring's notification going", second["id"])
                if count(origin, joins) > 1:
                    kit.fail(NAME, "the decline joined")
    finally:
        notices.stop()


if __name__ == "__main__":
    main()
