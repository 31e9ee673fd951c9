# An answered call between two real plimochat processes, each on its own display, session bus,
# accessibility bus and sound server, through the double's call relay and a real coturn on
# 127.0.0.1: An rings Bình from their chat; Bình's desktop gets the incoming-call notification and
# Bình answers on the call screen. Both clocks run and both show the same verification emoji; each
# hears the other's test tone (440 Hz from An's microphone, 660 Hz from Bình's) until An mutes.
# Escape takes An's screen down to the call bar, which keeps counting and opens the screen again.
# An ends the call: Bình reads how long it lasted, both screens go, both chats hold the call's line
# and both call lists its row, outgoing for An and incoming for Bình. In a second call An quits from
# the tray, and Bình's screen reads that the call ended; in a third, with no tray on An's desktop any
# more, An closes the window, and in a fourth An's program gets SIGTERM: each time Bình's screen reads
# that the call ended.
# Usage: calls_answered.py <build dir> [screenshot folder]

import re
import sys

from e2e_kit import fail, get_control, get_json, wait_until
from two_party_kit import calling_pair, hears, wait_both

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "calls_answered"
AN = "Nguyễn Văn An"
BINH = "Lê Thị Bình"
CLOCK = re.compile(r"^(\d+):(\d\d)$")


def seconds(clock):
    """The seconds an "m:ss" clock shows, or None for any other text."""
    found = CLOCK.match(clock or "")
    return int(found.group(1)) * 60 + int(found.group(2)) if found else None


def bar_seconds(spoken):
    """The seconds the call bar's open button tells ("Mở lại cuộc gọi: <name> · m:ss"), or None."""
    prefix = "Mở lại cuộc gọi: " + BINH + " · "
    return seconds(spoken[len(prefix):]) if (spoken or "").startswith(prefix) else None


def ring_and_answer(a, b, what):
    """From their chats An rings Bình and Bình answers; returns once both clocks run."""
    for party, other in ((a, "binh"), (b, "an")):
        party.press("home-tab-people")
        party.press("chat-" + other)
    a.wait_shown("composer")
    a.press("person-call")
    b.wait_shown("call-accept")
    b.press("call-accept")
    wait_both(NAME, what + "'s clock", lambda p: seconds(p.text_of("call-status")) is not None, (a, b), 30)


def main():
    with calling_pair(NAME, BUILD, SHOTS, ("an", AN), ("binh", BINH)) as run:
        a, b, origin, an = run.a, run.b, run.origin, run.made_a
        both = (a, b)
        for party, other in ((a, "binh"), (b, "an")):
            party.press("home-tab-people")
            party.press("chat-" + other)
        wait_both(NAME, "the chat's composer", lambda p: p.wait_shown("composer"), both)
        a.feed_tone(440)
        b.feed_tone(660)

        # An rings; Bình's desktop tells who calls, with the answer and decline actions.
        a.press("person-call")
        a.wait_shown("call-status")
        ringing = b.notice(AN, "call.incoming")
        hints = {name: value for name, _kind, value in ringing["hints"]}
        if ringing["actions"] != ["answer", "Nghe", "decline", "Từ chối"] or hints.get("category") != "call.incoming":
            fail(NAME, "Bình's incoming-call notification is %r" % ringing)
        b.wait_shown("call-accept")
        b.screenshot("calls_answered_incoming.png")
        b.press("call-accept")

        # Both clocks run, and both sides show the same code.
        started = wait_both(NAME, "the call's clock", lambda p: seconds(p.text_of("call-status")) is not None
                            and [seconds(p.text_of("call-status"))], both, 30)
        wait_both(NAME, "the clock two seconds on",
                  lambda p, s=dict(zip((a.label, b.label), started)): (
                      (seconds(p.text_of("call-status")) or 0) >= s[p.label][0] + 2), both)
        a.screenshot("calls_answered_active_an.png")
        b.screenshot("calls_answered_active_binh.png")
        codes = []
        for party in both:
            party.press("call-emoji")
            codes.append(party.wait_until_text("call-emoji-text", ""))
        a.screenshot("calls_answered_code_an.png")
        if not codes[0] or codes[0] != codes[1]:
            fail(NAME, "the two sides show different codes: %r and %r" % tuple(codes))
        for party in both:
            party.press("call-panel-close")
            party.wait_gone("call-emoji-text")

        # Each hears the other's tone; An's mute silences it for Bình.
        hears(NAME, b, 440, "An's tone")
        hears(NAME, a, 660, "Bình's tone")
        a.press("call-mute")
        wait_until(NAME, "An's mute button to turn", lambda: a.name_of("call-mute") == "Bật mic")
        b.wait_shown("call-peer-muted")
        quiet = []
        wait_until(NAME, "An's mute left the tone on: %r" % quiet[-3:],
                   lambda: quiet.append(b.listen(1)) or quiet[-1]["dbfs"] < -50, None, 10)
        a.press("call-mute")
        wait_until(NAME, "An's mute button to turn back", lambda: a.name_of("call-mute") == "Tắt mic")
        b.wait_gone("call-peer-muted")

        # Escape leaves the call on a bar that keeps counting; the bar opens the screen again.
        a.key("Escape")
        a.wait_shown("call-bar")
        # The bar's words sit inside its open button, which speaks them after its own name.
        first = wait_until(NAME, "the call bar's clock", lambda: bar_seconds(a.name_of("call-bar-open")))
        wait_until(NAME, "the call bar's clock to move",
                   lambda: (bar_seconds(a.name_of("call-bar-open")) or 0) > first)
        a.screenshot("calls_answered_bar.png")
        a.press("call-bar-open")
        a.wait_shown("call-end")
        a.wait_gone("call-bar")

        # An ends: Bình reads the length, then both screens leave.
        a.press("call-end")
        ended = b.wait_until_text("call-status", "Đã kết thúc · ")
        if seconds(ended[len("Đã kết thúc · "):]) is None:
            fail(NAME, "Bình's screen reads %r at the end" % ended)
        b.screenshot("calls_answered_ended.png")
        wait_both(NAME, "the call screen to leave", lambda p: not p.shown("call-screen"), both)

        # The call's line in both chats, and its row in both call lists.
        call_id = get_json(origin, "/api/v1/calls", an["token"])["calls"][0]["id"]
        chat = next(c for c in get_control(origin, "/_control/chats?account=%d" % an["id"])["chats"]
                    if c["kind"] == "person")
        messages = get_control(origin, "/_control/chats/%d/messages" % chat["id"])["messages"]
        line = next((m for m in messages if (m.get("call") or {}).get("id") == call_id), None)
        if line is None:
            fail(NAME, "the chat holds no line of the call: %r" % messages)
        wait_both(NAME, "the call's line in the chat", lambda p: p.wait_shown("call-line-%d" % line["id"]), both)
        a.screenshot("calls_answered_line.png")
        for party, wanted in ((a, "Cuộc gọi đi · "), (b, "Cuộc gọi đến · ")):
            party.key("3", True)
            party.wait_shown("call-" + call_id)
            told = party.description_of("call-" + call_id) or ""
            # "<direction> · <when> · <length>"
            if not told.startswith(wanted) or seconds(told.rpartition(" · ")[2]) is None:
                fail(NAME, "%s's row of the call tells %r" % (party.label, told))
        b.screenshot("calls_answered_tab.png")

        # A second call, and An quits from the tray while it runs: the quit hangs up first, so
        # Bình's screen reads the end instead of a call that never ends.
        ring_and_answer(a, b, "the second call")
        a.quit_from_tray()
        b.wait_until_text("call-status", "Đã kết thúc")
        b.screenshot("calls_answered_quit_ended.png")

        # Without a tray the window's close button quits, and a session's end sends SIGTERM: both
        # hang up first, like the tray's quit.
        for what, end in (("the third call", a.close_window), ("the fourth call", a.terminate)):
            wait_until(NAME, "the call screen to leave before " + what, lambda: not b.shown("call-screen"))
            a.restart_without_tray()
            ring_and_answer(a, b, what)
            end()
            b.wait_until_text("call-status", "Đã kết thúc")
            b.screenshot("calls_answered_%s_ended.png" % what.split()[1])
    print(NAME + ": passed")


if __name__ == "__main__":
    main()
