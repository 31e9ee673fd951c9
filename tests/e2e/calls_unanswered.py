# Calls nobody answers, between two real plimochat processes on their own displays, buses and sound
# servers. While Bình's window is away An rings and gives up: Bình's desktop shows the incoming call,
# then the missed call naming An, and back in front the calls item counts it and the calls tab lists
# it as missed. Then An rings again and Bình declines from the desktop notification: An's screen says
# so, both histories keep it as declined and both call screens go.
# Usage: calls_unanswered.py <build dir> [screenshot folder]

import sys

from e2e_kit import fail, get_json, wait_until
from two_party_kit import calling_pair

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "calls_unanswered"
AN = "Nguyễn Văn An"
BINH = "Lê Thị Bình"
RINGS = ["answer", "Nghe", "decline", "Từ chối"]


def newest_call(origin, made):
    calls = get_json(origin, "/api/v1/calls", made["token"])["calls"]
    return calls[0] if calls else None


def ring(a, b):
    """An rings Bình from their chat; Bình's incoming-call notification."""
    a.press("person-call")
    a.wait_until_text("call-status", "Đang đổ chuông")
    ringing = b.notice(AN, "call.incoming")
    hints = {name: value for name, _kind, value in ringing["hints"]}
    if ringing["actions"] != RINGS or hints.get("category") != "call.incoming":
        fail(NAME, "Bình's incoming-call notification is %r" % ringing)
    return ringing


def main():
    with calling_pair(NAME, BUILD, SHOTS, ("an", AN), ("binh", BINH)) as run:
        a, b, origin = run.a, run.b, run.origin
        a.press("home-tab-people")
        a.press("chat-binh")
        a.wait_shown("composer")

        # Bình is away: the ringing and then the miss reach the desktop.
        b.hide_window()
        ring(a, b)
        a.screenshot("calls_unanswered_ringing.png")
        a.press("call-cancel")
        missed = b.notice("Cuộc gọi nhỡ")
        if missed["summary"] != "Cuộc gọi nhỡ từ " + AN or missed["body"] != "Mở mục Cuộc gọi":
            fail(NAME, "Bình's missed-call notification is %r" % missed)
        a.wait_gone("call-screen")
        first = wait_until(NAME, "the missed call in Bình's history", lambda: newest_call(origin, run.made_b))
        if first["outcome"] != "missed" or first["direction"] != "in":
            fail(NAME, "Bình's history keeps the call as %r" % first)

        # Back in front: the calls item counts the miss and the tab lists it as missed.
        b.show_window()
        wait_until(NAME, "the calls item's count",
                   lambda: (b.name_of("home-tab-calls") or "").startswith("Cuộc gọi, "))
        b.press("home-tab-calls")
        b.wait_shown("call-" + first["id"])
        told = b.description_of("call-" + first["id"]) or ""
        if not told.startswith("Cuộc gọi nhỡ"):
            fail(NAME, "Bình's row of the missed call tells %r" % told)
        b.screenshot("calls_unanswered_missed_tab.png")

        # Declined from the notification: An reads it and the call is declined on both sides.
        ringing = ring(a, b)
        b.notice_action(ringing["id"], "decline")
        a.wait_until_text("call-status", BINH + " đã từ chối cuộc gọi")
        a.screenshot("calls_unanswered_declined.png")
        for party in (a, b):
            party.wait_gone("call-screen")
        for made, direction in ((run.made_a, "out"), (run.made_b, "in")):
            call = wait_until(NAME, "the declined call in the history",
                              lambda m=made: (newest_call(origin, m) or {}).get("id") != first["id"]
                              and newest_call(origin, m))
            if call["outcome"] != "declined" or call["direction"] != direction:
                fail(NAME, "the history keeps the declined call as %r" % call)
    print(NAME + ": passed")


if __name__ == "__main__":
    main()
