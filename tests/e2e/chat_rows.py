# The rows of the real application's chat screen against the double's demo world, seen through the
# accessibility tree: the demo group shows each sender's name beside their messages; an own message's
# menu offers "Chọn", "Đã xem bởi", "Lưu vào Tin nhắn lưu trữ" and "Xoá", "Chọn" starts selection and
# the bar's "Xoá" deletes, "Đã xem bởi" opens the readers' sheet and saving reaches the double. In
# Lan's chat a reply quote's tap brings the quoted message into view, and a file tile downloads the
# file and opens it with the desktop's handler for its type (a recorder stands in for it here). A text
# sent while the double refuses sends waits after a restart as not sent: "Gửi lại" delivers it once,
# "Xoá" drops it for good, also across the next restart. A picture sent while its upload waits shows
# in its row from the picked file. When Lan uploads a picture as her avatar it shows on her home tile,
# beside her messages in the group and in her chat's header; an own message in her chat reads "Đã xem"
# once she has read it.
# Usage: chat_rows.py <build dir> [screenshot folder]

import os
import sys
import time
import types

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Gdk, GdkPixbuf  # noqa: E402
import pyatspi  # noqa: E402

from e2e_kit import (account_id, app_on, attach_file, call_as, chat_readings, click_node, colour_count, control,
                     default_handler,
                     fail, find_all, get_control, login, person_chat, press, press_key, private_home, requests,
                     screenshot, send_in_composer, service_double, showing, shown_id, sign_in_demo, upload_avatar,
                     wait_shown, wait_until)

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "chat_rows"
GROUP_BASE = 1000000000000


# Lan's uploaded avatar: one colour that no letter tile, palette or text of the demo world draws.
AVATAR_RGB = (30, 230, 40)
# Pixels of that colour a shown avatar covers at least (the smallest, 32 px across, covers about 800).
AVATAR_PIXELS = 300


def until(what, check, app, limit_s=15):
    return wait_until(NAME, what, check, app, limit_s)


def reading(text):
    found = chat_readings(text)
    return found[0] if found else None




def delete_rules(origin):
    import urllib.request
    urllib.request.urlopen(urllib.request.Request(origin + "/_control/rules", method="DELETE"), timeout=5).close()


def server_texts(origin, me, chat_id):
    """The texts of the demo account's messages the double holds in its chat `chat_id` (the double's key)."""
    listed = get_control(origin, "/_control/chats/%d/messages" % chat_id)["messages"]
    return [m["text"] for m in listed if m["from"] == me]


def open_chat(app, tile, screen):
    # The people section lists every chat of a person and the demo group.
    press_key(NAME, Gdk.KEY_2, with_control=True)
    wait_shown(NAME, app, "home-section-people")
    press(NAME, app, tile)
    wait_shown(NAME, app, screen)
    time.sleep(0.5)


def menu_of(app, text):
    """Right-clicks the newest row reading `text` and waits for its menu."""
    row = until("the row %r" % text, lambda: chat_readings(text)[-1] if chat_readings(text) else None, app)
    click_node(NAME, app, row, 3)
    return until("the row's menu", lambda: shown_id("bubble-report") or shown_id("bubble-copy"), app)


def avatar_picture():
    picture = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, 256, 256)
    r, g, b = AVATAR_RGB
    picture.fill((r << 24) | (g << 16) | (b << 8) | 0xFF)
    ok, data = picture.save_to_bufferv("png", [], [])
    if not ok:
        raise RuntimeError("the avatar picture was not made")
    return data


def shows_avatar(box):
    return colour_count(box, AVATAR_RGB) >= AVATAR_PIXELS


def extents(node):
    return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


def lan_uploads_avatar(app, origin, me, lan_token):
    """Lan's home tile shows her letter; she uploads a picture while the app runs and the tile shows it."""
    press_key(NAME, Gdk.KEY_2, with_control=True)
    wait_shown(NAME, app, "home-section-people")
    tile = wait_shown(NAME, app, "chat-lan")
    if shows_avatar(extents(tile)):
        fail(NAME, "Lan's tile shows the picture before she uploaded it")
    # Her avatar change reaches the app over its live socket.
    until("the app has no live socket", lambda: [s for s in get_control(origin, "/_control/sockets")["sockets"]
                                                  if s["account"] == me and s["open"]], app)
    upload_avatar(origin, lan_token, avatar_picture())
    until("Lan's home tile does not show her uploaded avatar",
          lambda: shows_avatar(extents(wait_shown(NAME, app, "chat-lan"))), app)
    screenshot(SHOTS, "chat_rows_avatar_tile.png")


def lan_id(origin):
    return account_id(origin, "lan")


def group_rows(app, origin, me):
    groups = {c["title"]: c for c in get_control(origin, "/_control/chats?account=%d" % me)["chats"]
              if c["kind"] == "group"}
    group = groups["Nhóm bạn bè"]
    seen_as = group["seen_as"]
    open_chat(app, "chat-group-%d" % (-seen_as - GROUP_BASE), "chat-screen-%d" % seen_as)
    # Each incoming run names its sender.
    names = until("the senders' names", lambda: sorted({n.name for n in find_all(
        lambda n: n.get_accessible_id() == "sender-name" and showing(n))}) or None, app)
    for wanted in ("Nguyễn Thị Lan", "Trần Văn Minh"):
        if wanted not in names:
            fail(NAME, "the group shows the senders %r, not %r" % (names, wanted))
    screenshot(SHOTS, "chat_rows_group.png")

    # Lan's uploaded avatar in the sender column, left of her newest message.
    control(origin, "/_control/messages", {"chat": group["id"], "from": lan_id(origin),
                                           "text": "Ảnh mới của mình."})

    def avatar_beside():
        text, screen = reading("Ảnh mới của mình."), shown_id("chat-screen-%d" % seen_as)
        if text is None or screen is None:
            return False
        box, screen = extents(text), extents(screen)
        band = types.SimpleNamespace(x=screen.x, y=box.y - 48, width=box.x - screen.x, height=box.height + 96)
        return shows_avatar(band)
    until("Lan's avatar does not show beside her message in the group", avatar_beside, app)

    # An own message's menu: every entry the row offers, the first of them "Chọn".
    for text in ("Tin sẽ xoá.", "Ai đã xem tin này?"):
        control(origin, "/_control/messages", {"chat": group["id"], "from": me, "text": text})
        until("the own message %r" % text, lambda t=text: reading(t), app)
    menu_of(app, "Tin sẽ xoá.")
    for key in ("bubble-select", "bubble-seen", "bubble-save", "bubble-copy", "bubble-delete"):
        wait_shown(NAME, app, key)
    screenshot(SHOTS, "chat_rows_menu.png")
    # "Chọn" starts selection with the row; the bar's "Xoá" asks and deletes it.
    press(NAME, app, "bubble-select")
    count = wait_shown(NAME, app, "selection-count")
    until("one message selected", lambda: count.name == "Đã chọn 1" or count.queryText().getText(0, -1) == "Đã chọn 1",
          app)
    press(NAME, app, "selection-delete")
    press(NAME, app, "confirm-ok")
    path = "/api/v1/groups/%d/messages/delete" % (-seen_as - GROUP_BASE)
    until("the double received no deletion", lambda: [r for r in requests(origin, path) if r["method"] == "POST"], app)
    until("the deleted message still shows", lambda: not chat_readings("Tin sẽ xoá."), app)

    # "Đã xem bởi" opens the readers' sheet.
    menu_of(app, "Ai đã xem tin này?")
    press(NAME, app, "bubble-seen")
    wait_shown(NAME, app, "seen-by-sheet")
    screenshot(SHOTS, "chat_rows_seen_by.png")
    press(NAME, app, "seen-close")
    until("the seen-by sheet stays", lambda: shown_id("seen-by-sheet") is None, app)

    # A message that announces a group call room shows as the room line.
    control(origin, "/_control/messages", {"chat": group["id"], "from": lan_id(origin), "text": "Lan bắt đầu gọi nhóm",
                                           "extra": {"room": "a" * 32}})
    wait_shown(NAME, app, "room-line")

    # Saving copies it into the saved-messages chat on the double.
    saved_before = len([r for r in get_control(origin, "/_control/log")["requests"] if r["method"] == "POST"])
    menu_of(app, "Ai đã xem tin này?")
    press(NAME, app, "bubble-save")
    until("the save reached no saved chat", lambda: [
        r for r in get_control(origin, "/_control/log")["requests"][saved_before:]
        if r["method"] == "POST" and "save" in r["path"]], app)


def lan_rows(app, origin, me, lan, lan_token, record):
    chat = person_chat(origin, me, lan)
    open_chat(app, "chat-lan", "chat-screen-%d" % chat["seen_as"])
    until("Lan's chat header does not show her uploaded avatar",
          lambda: shows_avatar(extents(wait_shown(NAME, app, "chat-header"))), app)
    screenshot(SHOTS, "chat_rows_avatar_header.png")
    # A reply to a message far above: its quote's tap brings that message into view.
    first = control(origin, "/_control/messages", {"chat": chat["id"], "from": lan, "text": "Câu hỏi gốc đây."})
    for i in range(30):
        control(origin, "/_control/messages", {"chat": chat["id"], "from": lan, "text": "Tin chen số %d." % i})
    control(origin, "/_control/messages", {"chat": chat["id"], "from": lan, "text": "Trả lời câu gốc.",
                                           "reply_to": first["id"]})
    until("the reply", lambda: reading("Trả lời câu gốc."), app)
    time.sleep(0.5)
    # The message right under the quoted one stands for it (the quote itself reads the quoted text).
    if reading("Tin chen số 0.") is not None:
        fail(NAME, "the quoted message shows before the quote is tapped")
    press(NAME, app, "reply-quote")
    until("the quoted message did not come into view", lambda: reading("Tin chen số 0."), app)
    screenshot(SHOTS, "chat_rows_quote_jump.png")

    # A file tile: downloaded, then handed to the desktop's handler for its type.
    added = control(origin, "/_control/files", {"account": me, "peer": lan, "name": "ghi-chu.txt",
                                                "mime": "text/plain", "text": "Nội dung tệp ghi chú."})
    press(NAME, app, "to-end")
    tile = wait_shown(NAME, app, "file-" + added["id"], 15)
    click_node(NAME, app, tile)
    opened = until("the desktop handler was never asked to open the file",
                   lambda: open(record).read().split() if os.path.exists(record) else None, app)
    if len(opened) != 1:
        fail(NAME, "the handler was asked to open %r" % opened)
    # The desktop hands a local file to its handler as a path or a "file:" address.
    from urllib.parse import unquote, urlparse
    path = unquote(urlparse(opened[0]).path) if opened[0].startswith("file://") else opened[0]
    with open(path, encoding="utf-8") as f:
        if f.read() != "Nội dung tệp ghi chú.":
            fail(NAME, "the opened file does not hold the sent file's text")
    # An own message reads "Đã gửi" until Lan reads it, then "Đã xem".
    send_in_composer(NAME, app, "Bạn đọc tin này chưa?")
    sent = until("the double did not receive the message", lambda: [
        m for m in get_control(origin, "/_control/chats/%d/messages" % chat["id"])["messages"]
        if m["from"] == me and m["text"] == "Bạn đọc tin này chưa?"], app)
    until("the sent message does not read \"Đã gửi\"", lambda: newest_ticks() == "Đã gửi", app)
    call_as(origin, lan_token, "POST", "/api/v1/people/%d/read" % me, {"up_to": sent[0]["id"]})
    until("the message Lan read does not read \"Đã xem\"", lambda: newest_ticks() == "Đã xem", app)
    screenshot(SHOTS, "chat_rows_seen.png")
    sending_picture(app, origin, chat, os.path.dirname(record))


def sending_picture(app, origin, chat, home):
    """A picture picked and sent while its upload waits: the row shows it from the picked file."""
    picture = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, 120, 80)
    picture.fill(0x3080c0ff)
    path = os.path.join(home, "bien.png")
    picture.savev(path, "png", [], [])
    files = "/api/v1/people/%d/files" % chat["seen_as"]
    control(origin, "/_control/rules", {"method": "POST", "path": files, "hold": True})
    attach_file(NAME, app, path)
    wait_shown(NAME, app, "pending-tray")
    press(NAME, app, "send")
    preview = until("the sending picture's row shows no preview", lambda: next(iter(find_all(
        lambda n: n.get_accessible_id().startswith("sending-picture-") and showing(n))), None), app)
    if preview.name != "bien.png":
        fail(NAME, "the preview is named %r" % preview.name)
    screenshot(SHOTS, "chat_rows_sending_picture.png")
    control(origin, "/_control/release", {})
    until("the preview stays after the upload", lambda: not find_all(
        lambda n: n.get_accessible_id().startswith("sending-picture-") and showing(n)), app, 20)


def newest_ticks():
    """What the lowest own message's ticks say (None when none shows)."""
    ticks = sorted(find_all(lambda n: n.get_accessible_id() == "sent-ticks" and showing(n)), key=lambda n: extents(n).y)
    return ticks[-1].name if ticks else None


def refused_send(build, home, origin, me, lan):
    """A text sent while the double refuses every send: after a restart it waits as not sent."""
    chat = person_chat(origin, me, lan)
    path = "/api/v1/people/%d/messages" % chat["seen_as"]

    def sent_while_refused(text):
        control(origin, "/_control/rules", {"method": "POST", "path": path, "times": 0, "status": 503})
        with app_on(build, home, origin) as app:
            wait_shown(NAME, app, "home-screen")
            open_chat(app, "chat-lan", "chat-screen-%d" % chat["seen_as"])
            send_in_composer(NAME, app, text)
            until("the send never reached the double", lambda: [r for r in requests(origin, path)
                                                                  if r["method"] == "POST"], app)
            until("the text did not stay in the chat", lambda: reading(text), app)

    def reopened(app):
        wait_shown(NAME, app, "home-screen")
        open_chat(app, "chat-lan", "chat-screen-%d" % chat["seen_as"])

    sent_while_refused("Gửi khi máy chủ lỗi.")
    # Started again, the text that never arrived waits for the user.
    with app_on(build, home, origin) as app:
        reopened(app)
        until("the failed send's mark", lambda: shown_id("send-failed-mark"), app, 30)
        wait_shown(NAME, app, "send-discard")
        screenshot(SHOTS, "chat_rows_failed_send.png")
        delete_rules(origin)
        press(NAME, app, "send-retry")
        until("the retry did not deliver", lambda: server_texts(origin, me, chat["id"]).count("Gửi khi máy chủ lỗi.")
              == 1, app)
        until("the failed mark stays", lambda: shown_id("send-failed-mark") is None, app)
        time.sleep(1)
        if server_texts(origin, me, chat["id"]).count("Gửi khi máy chủ lỗi.") != 1:
            fail(NAME, "the retried text arrived more than once")

    sent_while_refused("Tin sẽ bỏ.")
    with app_on(build, home, origin) as app:
        reopened(app)
        until("the failed send's discard", lambda: shown_id("send-discard"), app, 30)
        press(NAME, app, "send-discard")
        until("the discarded text stays", lambda: not chat_readings("Tin sẽ bỏ."), app)
    delete_rules(origin)
    with app_on(build, home, origin) as app:
        reopened(app)
        time.sleep(3)
        if chat_readings("Tin sẽ bỏ."):
            fail(NAME, "the discarded text came back after a restart")
        if "Tin sẽ bỏ." in server_texts(origin, me, chat["id"]):
            fail(NAME, "the discarded text reached the double")


def recorder(home):
    """The desktop's handler for plain text: a script that notes each address it is asked to open."""
    record = os.path.join(home, "opened.txt")
    default_handler(home, "record-open", "#!/bin/sh\necho \"$1\" >> '%s'\n" % record, "%u", ["text/plain"])
    return record


def main():
    with service_double(BUILD, "--demo") as (_, origin), private_home() as home:
        record = recorder(home)
        me = account_id(origin, "demo")
        lan = account_id(origin, "lan")
        lan_token = login(origin, "lan")
        with app_on(BUILD, home, origin) as app:
            sign_in_demo(NAME, app)
            lan_uploads_avatar(app, origin, me, lan_token)
            group_rows(app, origin, me)
            lan_rows(app, origin, me, lan, lan_token, record)
        refused_send(BUILD, home, origin, me, lan)
    print(NAME + ": passed")


if __name__ == "__main__":
    main()
