# The account storage of the real application against the double with seeded files, driven through
# the accessibility tree: the settings' storage row opens the storage screen in the settings dialog,
# which grows for it; the photo row opens the browser, two picked files deleted with undo leave the
# list and come back with nothing sent; deleted again without undo, exactly those two ids reach the
# service after the undo time; Back while a file is picked ends the picking and keeps the browser,
# and Close then closes the browser, not the screen; closing the window during the undo time quits
# only after the delete was sent.
# Usage: storage_delete.py <build dir> [screenshot folder]

import json
import sys
import time

import e2e_kit as kit

NAME = "storage_delete"
BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
DELETE = "/api/v1/storage/delete"
UNDO_S = 5


SETTINGS_WIDTH = 560


def width_of(wanted):
    node = kit.shown_id(wanted)
    return node.queryComponent().getExtents(kit.pyatspi.DESKTOP_COORDS).width if node is not None else 0


def delete_requests(origin):
    return [r for r in kit.requests(origin, DELETE) if r.get("method") == "POST"]


def deletes(origin):
    return [r.get("body") for r in delete_requests(origin)]


def sent_before(origin, at_s):
    """The deletes the double logged before `at_s` (seconds of the wall clock both sides share)."""
    return [r.get("body") for r in delete_requests(origin) if r.get("at_ms", 0) < at_s * 1000]


def pick_two_and_confirm(app, ids):
    """Picks two files and confirms their delete; returns when the confirmation was pressed: the undo
    time starts after it."""
    for file_id in ids[:2]:
        kit.press(NAME, app, "storage-pick-" + file_id)
    kit.press(NAME, app, "storage-delete")
    kit.wait_shown(NAME, app, "storage-confirm-delete")
    confirmed = time.time()
    kit.press(NAME, app, "storage-confirm-delete")
    kit.wait_shown(NAME, app, "storage-undo")
    return confirmed


def main():
    with kit.service_double(BUILD) as (_, origin), kit.private_home() as home:
        made = kit.control(origin, "/_control/accounts", {"username": "dan_01", "password": "secret123",
                                                          "name": "Dan Demo"})
        peer = kit.control(origin, "/_control/accounts", {"username": "lan_01", "password": "secret123",
                                                          "name": "Lan"})
        ids = []
        for size in (30000, 20000, 10000):
            added = kit.control(origin, "/_control/files", {"account": made["user"]["id"], "peer": peer["user"]["id"],
                                                            "name": "anh%d.png" % size, "mime": "image/png",
                                                            "size": size})
            ids.append(added["id"])
        kit.plant_session(home, origin, made["token"], made["user"])
        with kit.app_on(BUILD, home, origin) as app:
            kit.expect_home(NAME, app, "Dan Demo")
            kit.press(NAME, app, "account-menu")
            kit.press(NAME, app, "menu-settings")
            kit.wait_shown(NAME, app, "settings-close")
            kit.bring_into_view(NAME, app, "set-storage-account")
            kit.press(NAME, app, "set-storage-account")
            kit.wait_shown(NAME, app, "storage-category-photo")
            # The settings dialog grows for the storage screen shown in its place.
            kit.wait_until(NAME, "the settings dialog did not grow for the storage screen",
                           lambda: width_of("storage-screen") > SETTINGS_WIDTH, app)
            kit.press(NAME, app, "storage-category-photo")
            for file_id in ids:
                kit.wait_shown(NAME, app, "storage-item-" + file_id)
            kit.screenshot(SHOTS, "storage_browser.png")

            # Undo first, at once: the undo time runs on the app's clock while the tree is read, and a
            # slow machine must not make the undo come after it.
            confirmed = pick_two_and_confirm(app, ids)
            undone = time.time()
            kit.press(NAME, app, "storage-undo")
            for file_id in ids[:2]:
                kit.wait_shown(NAME, app, "storage-item-" + file_id)
            if undone - confirmed >= UNDO_S:
                kit.fail(NAME, "the undo came %.1f s after the confirmation: too late to check" % (undone - confirmed))
            # Whether the undone delete stays unsent is read below: its undo time ends before that of the
            # next delete, which waits for its own, so it would be sent first and seen there.

            confirmed = pick_two_and_confirm(app, ids)
            notice = kit.wait_shown(NAME, app, "storage-notice")
            if not notice.name.startswith("Đã xoá 2 tệp · giải phóng "):
                kit.fail(NAME, "the notice reads %r" % notice.name)
            for file_id in ids[:2]:
                kit.wait_until(NAME, "a deleted row stays", lambda f=file_id: kit.shown_id("storage-item-" + f) is None,
                               app)
            kit.screenshot(SHOTS, "storage_pending.png")
            early = sent_before(origin, confirmed + UNDO_S)
            if early:
                kit.fail(NAME, "a delete was sent before the undo time: %r" % early)
            kit.wait_until(NAME, "the delete was not sent after the undo time", lambda: deletes(origin), app,
                           limit_s=20)
            sent = deletes(origin)
            if len(sent) != 1 or json.loads(sent[0]) != {"file_ids": ids[:2]}:
                kit.fail(NAME, "the delete sent %r (the undone one must not be among them)" % sent)
            kit.screenshot(SHOTS, "storage_deleted.png")

            # Back while a file is picked ends the picking; the browser stays.
            kit.wait_shown(NAME, app, "storage-item-" + ids[2])
            kit.press(NAME, app, "storage-pick-" + ids[2])
            kit.wait_shown(NAME, app, "storage-delete")
            kit.press(NAME, app, "storage-back")
            kit.wait_until(NAME, "Back did not end the selection", lambda: kit.shown_id("storage-delete") is None, app)
            if kit.shown_id("storage-item-" + ids[2]) is None:
                kit.fail(NAME, "Back closed the browser instead of ending the selection")

            # Close first closes the browser beside the overview; the screen stays.
            kit.press(NAME, app, "storage-close")
            kit.wait_until(NAME, "Close did not close the browser",
                           lambda: kit.shown_id("storage-item-" + ids[2]) is None, app)
            if kit.shown_id("storage-category-photo") is None:
                kit.fail(NAME, "Close closed the storage screen with the browser open")

            # Closing the window (no tray here: a close quits) within the undo time sends the delete
            # before the app ends.
            kit.press(NAME, app, "storage-category-photo")
            kit.press(NAME, app, "storage-pick-" + ids[2])
            kit.press(NAME, app, "storage-delete")
            kit.press(NAME, app, "storage-confirm-delete")
            kit.wait_shown(NAME, app, "storage-undo")
            kit.close_window(NAME, app)
            try:
                app.wait(UNDO_S + 10)
            except Exception:
                kit.fail(NAME, "closing the window did not quit the app")
            if deletes(origin)[1:] != [json.dumps({"file_ids": [ids[2]]}, separators=(",", ":"))]:
                kit.fail(NAME, "the quit did not send the waiting delete: %r" % deletes(origin))
    print(NAME + ": passed")


main()
