# The person card of the Calls section in the real application, in its wide window: the demo account
# has a few calls with Minh; a secondary click on his row shows his card in the right pane (not on a
# page of its own) with his recent calls, and the card's message button puts his chat there instead.
# Usage: calls_peer_card.py <build dir> [screenshot folder]

import sys
import time

from e2e_kit import (account_id, click_node, control, fail, press, screenshot, shown_id, signed_in_app, wait_shown,
                     wait_until)

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "calls_peer_card"
MINH = "Trần Văn Minh"


def main():
    with signed_in_app(BUILD, NAME) as run:
        app, origin = run.app, run.origin
        wait_shown(NAME, app, "home-section-bot")
        demo = account_id(origin, "demo")
        minh = account_id(origin, "minh")
        # Newer than the demo world's own short history: the rows of these stand first.
        now = time.time()
        calls = [{"peer": minh, "incoming": True, "outcome": "missed", "duration": 0, "started_at": now - 120},
                 {"peer": minh, "incoming": False, "outcome": "answered", "duration": 65, "started_at": now - 60}]
        ids = list(reversed(control(origin, "/_control/calls", {"account": demo, "calls": calls})["ids"]))

        press(NAME, app, "home-tab-calls")
        row = wait_shown(NAME, app, "call-" + ids[0])
        wait_shown(NAME, app, "empty-pane")
        click_node(NAME, app, row, 3)
        wait_shown(NAME, app, "call-peer-card")
        name = wait_shown(NAME, app, "call-peer-name")
        if name.name != MINH:
            fail(NAME, "the person card names %r" % name.name)
        for entry in ids:
            wait_shown(NAME, app, "call-recent-" + entry)
        wait_until(NAME, "the card in the right pane instead of the empty pane",
                   lambda: shown_id("empty-pane") is None, app)
        if shown_id("call-peer-page") is not None:
            fail(NAME, "the wide window opened the card on a page of its own")
        screenshot(SHOTS, "calls_peer_card_pane.png")

        press(NAME, app, "call-peer-message")
        wait_shown(NAME, app, "chat-screen-%d" % minh)
        wait_until(NAME, "the card to leave the pane", lambda: shown_id("call-peer-card") is None, app)
        screenshot(SHOTS, "calls_peer_card_message.png")
    print(NAME + ": passed")


if __name__ == "__main__":
    main()
