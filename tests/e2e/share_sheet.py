# The share-link sheet of the real application against the double's demo world, seen through the
# accessibility tree: on a file message of the group the message menu's "Chia sẻ liên kết" opens the
# sheet; with "Cần mật khẩu" three characters read "3/4 ký tự" and leave "Tạo liên kết" disabled, a
# fourth enables it, and creating sends the password as typed with "expires_days": null. "7 ngày"
# sends "expires_days": 7 and stays chosen. A password typed in the editor makes Escape ask "Bỏ thay
# đổi?", and "Ở lại" keeps the text. "Tắt liên kết", confirmed, turns the link off and closes the sheet.
# Usage: share_sheet.py <build dir> [screenshot folder]

import json
import sys

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402
import pyatspi  # noqa: E402

from e2e_kit import (account_id, chat_readings, click_node, control, fail, get_control, press, press_key,
                     requests, screenshot, shown_id, signed_in_app, wait_for, wait_shown, wait_until)

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "share_sheet"
CAPTION = "Báo cáo tuần này"
LINKS = "/api/v1/share-links"


def text_of(node):
    try:
        return node.queryText().getText(0, -1)
    except NotImplementedError:
        return node.name


def sensitive(wanted):
    node = shown_id(wanted)
    return node is not None and node.getState().contains(pyatspi.STATE_SENSITIVE)


def chosen(wanted):
    node = shown_id(wanted)
    if node is None:
        return False
    state = node.getState()
    return state.contains(pyatspi.STATE_PRESSED) or state.contains(pyatspi.STATE_CHECKED)


def type_password(app, value):
    field = press(NAME, app, "share-password")
    field.queryEditableText().setTextContents(value)


def bodies(origin, method, path_start):
    return [json.loads(r["body"]) for r in requests(origin, LINKS) + [
        r for r in get_control(origin, "/_control/log")["requests"] if r["path"].startswith(LINKS + "/")]
        if r["method"] == method and r["path"].split("?")[0].startswith(path_start) and r.get("body")]


with signed_in_app(BUILD, NAME) as run:
    app, origin = run.app, run.origin
    demo, minh = account_id(origin, "demo"), account_id(origin, "minh")
    group = next(c for c in get_control(origin, "/_control/chats?account=%d" % demo)["chats"] if c["kind"] == "group")
    control(origin, "/_control/messages", {"chat": group["id"], "from": minh, "text": CAPTION, "extra": {
        "file": {"id": "f-report", "name": "bao-cao.pdf", "size": 20480, "kind": "document",
                 "mime": "application/pdf"}}})
    press_key(NAME, ord("2"), with_control=True)
    press(NAME, app, "chat-group-%d" % group["group_id"])
    caption = wait_for(NAME, "the file message", lambda: next(iter(chat_readings(CAPTION)), None), app)
    click_node(NAME, app, caption, 3)
    press(NAME, app, "bubble-share")
    wait_shown(NAME, app, "share-sheet")

    press(NAME, app, "share-audience-password")
    type_password(app, "a1c")
    wait_until(NAME, "the hint for three characters",
               lambda: shown_id("share-password-hint") is not None and text_of(shown_id("share-password-hint"))
               == "3/4 ký tự", app)
    if sensitive("share-create"):
        fail(NAME, "\"Tạo liên kết\" is enabled with three characters")
    screenshot(SHOTS, "share_sheet_three.png")
    type_password(app, "a1cD")
    wait_until(NAME, "the create button enabled", lambda: sensitive("share-create") and
               shown_id("share-password-hint") is None, app)
    press(NAME, app, "share-create")
    wait_shown(NAME, app, "share-url")
    created = [b for b in bodies(origin, "POST", LINKS) if "file_id" in b]
    if len(created) != 1 or created[0].get("password") != "a1cD" or "expires_days" not in created[0] \
            or created[0]["expires_days"] is not None:
        fail(NAME, "the create request was %r" % created)
    screenshot(SHOTS, "share_sheet_link.png")

    press(NAME, app, "share-expiry-7")
    wait_until(NAME, "the expiry sent", lambda: any(b.get("expires_days") == 7 for b in bodies(origin, "PATCH", LINKS)),
               app)
    wait_until(NAME, "the 7-day chip chosen", lambda: chosen("share-expiry-7") and not chosen("share-expiry-none"),
               app)

    press(NAME, app, "share-set-password")
    type_password(app, "wxyz")
    press_key(NAME, Gdk.KEY_Escape)
    wait_shown(NAME, app, "confirm-cancel")
    screenshot(SHOTS, "share_sheet_discard.png")
    press(NAME, app, "confirm-cancel")
    wait_until(NAME, "the typed password kept", lambda: shown_id("confirm-cancel") is None and shown_id(
        "share-password") is not None and text_of(shown_id("share-password")) != "", app)

    # Closing the editor drops the typed text; the link then turns off and the sheet closes.
    press(NAME, app, "share-set-password")
    press(NAME, app, "share-turn-off")
    press(NAME, app, "confirm-ok")
    wait_until(NAME, "the sheet closed", lambda: shown_id("share-sheet") is None, app)
    if not [r for r in get_control(origin, "/_control/log")["requests"]
            if r["method"] == "DELETE" and r["path"].startswith(LINKS + "/")]:
        fail(NAME, "no turn-off request")
    print("share_sheet: ok")
