# The account storage of the real application against the double with seeded files, driven through
# the accessibility tree: the settings' storage row opens the storage screen, the photo row opens the
# browser, two picked files deleted with undo leave the list and come back with nothing sent; deleted
# again without undo, exactly those two ids reach the service after the undo time.
# Usage: storage_delete.py <build dir> [screenshot folder]

import json
import sys
import time

import e2e_kit as kit

NAME = "storage_delete"
BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
DELETE = "/api/v1/storage/delete"


def deletes(origin):
    return [r.get("body") for r in kit.requests(origin, DELETE) if r.get("method") == "POST"]


def pick_two_and_confirm(app, ids):
    for file_id in ids[:2]:
        kit.press(NAME, app, "storage-pick-" + file_id)
    kit.press(NAME, app, "storage-delete")
    kit.wait_shown(NAME, app, "storage-confirm-delete")
    kit.press(NAME, app, "storage-confirm-delete")
    kit.wait_shown(NAME, app, "storage-undo")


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
            kit.press(NAME, app, "storage-category-photo")
            for file_id in ids:
                kit.wait_shown(NAME, app, "storage-item-" + file_id)
            kit.screenshot(SHOTS, "storage_browser.png")

            pick_two_and_confirm(app, ids)
            notice = kit.wait_shown(NAME, app, "storage-notice")
            if not notice.name.startswith("Đã xoá 2 tệp · giải phóng "):
                kit.fail(NAME, "the notice reads %r" % notice.name)
            for file_id in ids[:2]:
                kit.wait_until(NAME, "a deleted row stays", lambda f=file_id: kit.shown_id("storage-item-" + f) is None,
                               app)
            kit.screenshot(SHOTS, "storage_pending.png")
            if deletes(origin):
                kit.fail(NAME, "a delete was sent before the undo time")

            kit.press(NAME, app, "storage-undo")
            for file_id in ids[:2]:
                kit.wait_shown(NAME, app, "storage-item-" + file_id)
            time.sleep(6)
            if deletes(origin):
                kit.fail(NAME, "undo still sent a delete: %r" % deletes(origin))

            pick_two_and_confirm(app, ids)
            kit.wait_until(NAME, "the delete was not sent after the undo time", lambda: deletes(origin), app,
                           limit_s=20)
            sent = deletes(origin)
            if len(sent) != 1 or json.loads(sent[0]) != {"file_ids": ids[:2]}:
                kit.fail(NAME, "the delete sent %r" % sent)
            kit.screenshot(SHOTS, "storage_deleted.png")
    print(NAME + ": passed")


main()
