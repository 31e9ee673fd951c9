# A bot's plan and the chat's pins in the real application against the double, driven through the
# accessibility tree as a person would. The demo's echo bot shows its plan row at once; a plan set through the double's control interface shows the
# plan row under the header; its button opens the plan panel, whose "do first" and "cancel" actions
# reach the double as the fixed texts (cancel after its question), whose "ask" fills the composer,
# and whose menu copies the plan and hides it from the pin bar. A bot message pinned from its menu
# with "always remembered" reaches the double with the mark, shows in the pin bar with its mark and
# in the pins panel, and "unpin all" with its confirmation empties the bar. A bot message carrying the
# plan's card shows the card, whose link opens the panel. The header opens the bot's page with the
# usage windows, whose picture opens the avatar viewer (zoomed by the keys, closed by Escape), and
# blocking the bot there closes the page. A job listed by the bot's typing frame
# opens its detail, which Escape closes and whose plan button opens the panel; no quick sign-in offer
# shows on this device.
# Usage: bot_plans.py <build dir> [screenshot folder]

import json
import sys
import threading
import time
import urllib.request

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402
import pyatspi  # noqa: E402


from e2e_kit import wait_until as kit_wait_until  # noqa: E402
from e2e_kit import (click_node, control, fail, find_label, hover_node, open_echo_bot_chat, press,  # noqa: E402
                     press_key, requests, find_id, screenshot, shown_id, signed_in_app, wait_shown)

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "bot_plans"


def wait_until(what, check, limit_s=15):
    return kit_wait_until(NAME, what, check, limit_s=limit_s)


def press_in_pin_bar(app, wanted):
    """Presses a control of the pin bar once the bar shows it whole: the bar glides open, and a press
    on what lies past its edge lands on what is under it."""
    def whole():
        node, bar = shown_id(wanted), shown_id("pinbar")
        if node is None or bar is None:
            return None
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        around = bar.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return node if around.y <= box.y and box.y + box.height <= around.y + around.height else None
    wait_until("%s never showed whole in the pin bar" % wanted, whole)
    return press(NAME, app, wanted)


def put_plan(origin, chat, plan):
    request = urllib.request.Request(origin + "/_control/chats/%d/plan" % chat, data=json.dumps({"plan": plan}).encode(),
                                     method="PUT", headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=5) as answer:
        return json.load(answer)


def sent_texts(origin, seen_as):
    texts = []
    for r in requests(origin, "/api/v1/chats/%d/messages" % seen_as):
        if r["method"] == "POST" and r.get("body"):
            try:
                texts.append(json.loads(r["body"]).get("text", ""))
            except ValueError:
                pass
    return texts


app_of_run = [None]


def agree_if_asked(sent):
    # The first message to a bot asks for consent once: answer it when it shows, until `sent` holds.
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if sent():
            return
        if shown_id("confirm-ok"):
            press(NAME, app_of_run[0], "confirm-ok")
        time.sleep(0.2)
    fail(NAME, "the message never reached the double")


def right_click(app, node):
    click_node(NAME, app, node, 3)


def main():
    with signed_in_app(BUILD, NAME) as run:
        app, origin = run.app, run.origin
        app_of_run[0] = app
        me, bot, chat = open_echo_bot_chat(NAME, app, origin)
        seen_as = chat["seen_as"]
        # This device has no face or fingerprint key: the quick sign-in offer never shows, and nothing
        # of it reaches the service.
        if shown_id("quick-offer-sheet") or requests(origin, "/api/v1/quick/enroll/begin"):
            fail(NAME, "quick sign-in was offered on a device without a key method")
        # The demo world's echo bot has a plan of its own from the start.
        wait_shown(NAME, app, "pinbar-plan")
        now = time.time()
        plan = {"v": 1, "plan_id": "e2eplan1", "revision": 1, "updated_at": now - 30,
                "groups": [{"id": 1, "title": "Giao diện"}],
                "items": [{"id": 1, "group": 1, "title": "Vẽ bảng kế hoạch", "status": "doing", "started_at": now - 300},
                          {"id": 7, "group": 1, "title": "Thêm tin ghim", "status": "pending"}]}
        put_plan(origin, chat["id"], plan)

        # The plan row, and its button opens the panel.
        wait_shown(NAME, app, "pinbar-plan")
        press_in_pin_bar(app, "pinbar-plan-open")
        wait_shown(NAME, app, "plan-panel")
        screenshot(SHOTS, "bot_plans_panel.png")

        # "Do first" on the waiting item (its row shows once the pointer rests on it).
        hover_node(app, wait_shown(NAME, app, "plan-item-7"))
        press(NAME, app, "plan-act-first-7")
        first = "▶️ Làm trước việc #7 trong kế hoạch: Thêm tin ghim"
        agree_if_asked(lambda: first in sent_texts(origin, seen_as))

        # "Cancel" asks first, then sends its text.
        hover_node(app, wait_shown(NAME, app, "plan-item-7"))
        press(NAME, app, "plan-act-cancel-7")
        press(NAME, app, "confirm-ok")
        cancel = "✖️ Huỷ việc #7 trong kế hoạch: Thêm tin ghim"
        wait_until("the cancel text never reached the double", lambda: cancel in sent_texts(origin, seen_as))

        # The menu copies the plan as text, then hides it from the pin bar.
        press(NAME, app, "plan-menu")
        press(NAME, app, "plan-menu-copy")
        board = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
        copied = wait_until("the plan never reached the clipboard",
                            lambda: (board.wait_for_text() or "") if "Vẽ bảng kế hoạch" in (board.wait_for_text() or "") else None)
        if not copied.startswith("📋 Kế hoạch"):
            fail(NAME, "the clipboard holds %r" % copied)
        # The menu closes after its choice; a click while it still closes would only finish closing it.
        wait_until("the plan menu stayed open after its choice", lambda: shown_id("plan-menu-copy") is None)
        press(NAME, app, "plan-menu")
        press(NAME, app, "plan-menu-hide")
        wait_until("the hide never reached the double",
                   lambda: [r for r in requests(origin, "/api/v1/chats/%d/plan/hidden" % seen_as) if r["method"] == "PUT"])
        wait_until("the plan row stayed in the pin bar", lambda: not shown_id("pinbar-plan"))

        # "Ask" fills the composer (a panel in a dialog goes first).
        press(NAME, app, "plan-act-ask-1")
        wait_until("the composer never took the question",
                   lambda: shown_id("composer") and "Về việc #1" in shown_id("composer").queryText().getText(0, -1))
        if shown_id("plan-panel") and shown_id("chat-panel-dialog"):
            fail(NAME, "the dialog stayed over the composer")
        screenshot(SHOTS, "bot_plans_ask.png")

        # A bot message that carries the plan's card shows the card; its link opens the panel.
        control(origin, "/_control/messages", {"chat": chat["id"], "from": bot, "text": "Kế hoạch của mình",
                                               "extra": {"card": {"type": "plan", "plan_id": "e2eplan1"}}})
        wait_shown(NAME, app, "plan-card")
        screenshot(SHOTS, "bot_plans_card.png")
        press(NAME, app, "plan-card-open")
        wait_shown(NAME, app, "plan-panel")
        press(NAME, app, "plan-close")
        wait_until("the plan panel stayed", lambda: not shown_id("plan-panel"))

        # Pins: a bot message pinned with the remembered mark.
        sent = control(origin, "/_control/messages", {"chat": chat["id"], "from": bot, "text": "Luôn trả lời ngắn gọn"})
        message = sent["id"]
        label = wait_until("the bot message never showed", lambda: find_label("Luôn trả lời ngắn gọn"))
        right_click(app, label)
        press(NAME, app, "bubble-pin")
        wait_shown(NAME, app, "pin-dialog")
        press(NAME, app, "pin-remember")
        screenshot(SHOTS, "bot_plans_pin_dialog.png")
        press(NAME, app, "pin-dialog-ok")
        path = "/api/v1/chats/%d/pins/%d" % (seen_as, message)
        put = wait_until("the pin never reached the double",
                         lambda: [r for r in requests(origin, path) if r["method"] == "PUT"])
        if json.loads(put[0]["body"]).get("remember") is not True:
            fail(NAME, "the pin went as %r" % put[0]["body"])
        wait_shown(NAME, app, "pinbar-remember")
        press_in_pin_bar(app, "pinbar-all")
        wait_shown(NAME, app, "pins-panel")
        wait_shown(NAME, app, "pin-row-%d" % message)
        screenshot(SHOTS, "bot_plans_pins.png")
        press(NAME, app, "pins-unpin-all")
        press(NAME, app, "confirm-ok")
        wait_until("unpin all never reached the double",
                   lambda: [r for r in requests(origin, "/api/v1/chats/%d/pins" % seen_as) if r["method"] == "DELETE"])
        wait_until("the pin bar stayed", lambda: not shown_id("pinbar-pin"))

        press(NAME, app, "pins-panel-close")
        wait_until("the pins panel stayed", lambda: not shown_id("pins-panel"))

        # Jobs: the bot's typing frame lists a job that a plan item runs; its row opens the detail (a
        # popover on a wide window, a sheet on a narrow one), Escape closes it and the chat stays, and
        # the detail's plan button opens the panel. The frame is sent again while the row is needed,
        # since a typing row goes after a few seconds without news.
        now = time.time()
        put_plan(origin, chat["id"], {
            "v": 1, "plan_id": "e2eplan2", "revision": 1, "updated_at": now - 30,
            "groups": [{"id": 1, "title": "Giao diện"}],
            "items": [{"id": 1, "group": 1, "title": "Vẽ bảng kế hoạch", "status": "doing", "started_at": now - 300,
                       "job": {"id": "j1", "state": "running", "started_at": now - 120}}]})
        frame = {"type": "typing", "bot_id": seen_as, "action": "typing", "status": "đang làm",
                 "jobs": [{"id": "j1", "title": "Vẽ bảng kế hoạch", "status": "đang chạy", "started_at": int(now - 120),
                           "tok": {"i": 1200, "o": 300}}]}
        typing = {"on": True}

        def keep_typing():
            while typing["on"]:
                control(origin, "/_control/sockets/push", {"account": me, "frame": frame})
                time.sleep(2)

        pusher = threading.Thread(target=keep_typing, daemon=True)
        pusher.start()
        try:
            def open_job():
                press(NAME, app, "job-hit-0")
                return wait_until("the job detail never opened",
                                  lambda: shown_id("job-detail-pop") or shown_id("job-detail-sheet"))

            open_job()
            screenshot(SHOTS, "bot_plans_job_detail.png")
            press_key(NAME, Gdk.KEY_Escape)
            wait_until("Escape left the job detail open",
                       lambda: not shown_id("job-detail-pop") and not shown_id("job-detail-sheet"))
            wait_shown(NAME, app, "chat-header")
            open_job()
            press(NAME, app, "job-detail-plan")
            wait_shown(NAME, app, "plan-panel")
            wait_until("the job detail stayed over the plan",
                       lambda: not shown_id("job-detail-pop") and not shown_id("job-detail-sheet"))
            press(NAME, app, "plan-close")
        finally:
            typing["on"] = False
            pusher.join(5)

        # The header opens the bot's page with the double's usage windows; blocking closes the page.
        press(NAME, app, "chat-header")
        wait_shown(NAME, app, "bot-info")
        wait_shown(NAME, app, "bot-usage-window-1")
        screenshot(SHOTS, "bot_plans_bot_info.png")
        # The bot's picture opens in the avatar viewer, which the keys zoom (it tells the zoom) and
        # Escape closes.
        press(NAME, app, "bot-info-avatar")
        wait_shown(NAME, app, "avatar-viewer")
        for _ in range(3):
            press_key(NAME, Gdk.KEY_plus)
        wait_until("the avatar viewer did not zoom with the keys",
                   lambda: getattr(find_id("avatar-viewer"), "description", None) == "195%")
        screenshot(SHOTS, "bot_plans_avatar_zoomed.png")
        press_key(NAME, Gdk.KEY_Escape)
        wait_until("the avatar viewer stayed after Escape", lambda: not shown_id("avatar-viewer"))
        press(NAME, app, "bot-info-block")
        press(NAME, app, "confirm-ok")
        wait_until("the block never reached the double",
                   lambda: [r for r in requests(origin, "/api/v1/blocks/%d" % seen_as) if r["method"] in ("PUT", "POST")]
                   or [r for r in requests(origin, "/api/v1/blocks") if r["method"] in ("PUT", "POST")])
        wait_until("the bot page stayed after blocking", lambda: not shown_id("bot-info"))
        wait_shown(NAME, app, "chat-header")
    print("bot_plans: passed")


main()
