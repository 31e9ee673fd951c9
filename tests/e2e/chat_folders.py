# Chat folders in the real application against the double's demo world, through the accessibility tree
# as a person would use them: from the account menu's folders screen, create a folder with a title, an
# emoji and three chats (one of them unread) and see it on the rail with its unread count; rename it;
# drag it above the demo's folder; delete the demo's folder after the question. The double holds each
# result.
# Usage: chat_folders.py <build dir> [screenshot folder]

import subprocess
import sys
import time

import pyatspi

from e2e_kit import (app_on, expect_home, fail, get_json, plant_session, press, private_home, screenshot,
                     service_double, type_into, wait_shown)

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "chat_folders"
TOKEN = "chat-folders-token"
ROCKET = "\U0001F680"


def folders(origin):
    return get_json(origin, "/api/v1/folders", TOKEN)["folders"]


def chat_ids(origin):
    """The chats of the demo account, those with unread messages first."""
    listed = get_json(origin, "/api/v1/chats", TOKEN)
    rows = listed["chats"] if isinstance(listed, dict) else listed
    out = []
    for row in rows:
        for kind in ("bot", "group", "person"):
            if isinstance(row.get(kind), dict):
                out.append((-(row.get("unread") or 0), row[kind]["id"]))
                break
    return [chat for _, chat in sorted(out)]


def middle(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x + box.width // 2, box.y + box.height // 2, box.height


def wait_server(app, what, check):
    """Until the double's answer passes `check` (wait_for takes only nodes of the tree)."""
    deadline = time.monotonic() + 10
    while not check():
        if app.poll() is not None:
            fail(NAME, "plimochat ended early with %s" % app.returncode)
        if time.monotonic() > deadline:
            fail(NAME, what)
        time.sleep(0.2)


def main():
    with service_double(BUILD, "--demo-token", TOKEN) as (_, origin), private_home() as home:
        account = get_json(origin, "/api/v1/me", TOKEN)["user"]
        plant_session(home, origin, TOKEN, account)
        demo = [f["id"] for f in folders(origin)]
        chats = chat_ids(origin)[:3]
        if len(chats) < 3:
            fail(NAME, "the demo world has fewer than three chats")
        with app_on(BUILD, home, origin) as app:
            expect_home(NAME, app, account["name"])

            # Create: a title, an emoji, three chats.
            press(NAME, app, "account-menu")
            press(NAME, app, "menu-folders")
            wait_shown(NAME, app, "folders-screen")
            press(NAME, app, "folders-create")
            wait_shown(NAME, app, "folder-editor")
            type_into(NAME, app, "folder-title", "Dự án")
            press(NAME, app, "folder-emoji")
            press(NAME, app, "emoji-" + ROCKET)
            press(NAME, app, "folder-add-chats")
            wait_shown(NAME, app, "chat-picker")
            for chat in chats:
                press(NAME, app, "picker-chat-%d" % chat)
                wait_shown(NAME, app, "picker-chip-%d" % chat)
            screenshot(SHOTS, "chat_folders_picker.png")
            press(NAME, app, "picker-done")
            for chat in chats:
                wait_shown(NAME, app, "folder-chat-%d" % chat)
            screenshot(SHOTS, "chat_folders_editor.png")
            press(NAME, app, "folder-save")
            wait_server(app, "the double holds no new folder",
                        lambda: any(f["title"] == "Dự án" and f["emoji"] == ROCKET and len(f["chats"]) == 3
                                    for f in folders(origin)))
            made = [f["id"] for f in folders(origin) if f["title"] == "Dự án"][0]
            wait_shown(NAME, app, "folder-row-%d" % made)
            screenshot(SHOTS, "chat_folders_screen.png")

            # Rename it.
            press(NAME, app, "folder-row-%d" % made)
            wait_shown(NAME, app, "folder-editor")
            type_into(NAME, app, "folder-title", "Dự án mới")
            press(NAME, app, "folder-save")
            wait_server(app, "the double kept the old title",
                        lambda: any(f["id"] == made and f["title"] == "Dự án mới" for f in folders(origin)))

            # Reorder: the new folder's handle dragged one row up, above the demo's folder, by the pointer
            # as a hand moves it (the X test extension).
            x, y, height = middle(wait_shown(NAME, app, "folder-row-%d" % made))
            hx, hy, _ = middle(wait_shown(NAME, app, "folder-handle-%d" % made))
            subprocess.run(["xdotool", "mousemove", str(hx), str(hy)], check=True)
            time.sleep(0.2)
            subprocess.run(["xdotool", "mousedown", "1"], check=True)
            for step in range(1, 11):
                time.sleep(0.03)
                subprocess.run(["xdotool", "mousemove", str(hx), str(hy - (height + 6) * step // 10)], check=True)
            subprocess.run(["xdotool", "mouseup", "1"], check=True)
            wait_server(app, "the double did not take the new order",
                        lambda: [f["id"] for f in folders(origin)][:2] == [made, demo[0]])
            screenshot(SHOTS, "chat_folders_reordered.png")

            # Delete the demo's folder from its editor, after the question.
            press(NAME, app, "folder-row-%d" % demo[0])
            wait_shown(NAME, app, "folder-editor")
            press(NAME, app, "folder-delete")
            wait_shown(NAME, app, "confirm-ok")
            screenshot(SHOTS, "chat_folders_delete.png")
            press(NAME, app, "confirm-ok")
            wait_server(app, "the double still holds the deleted folder",
                        lambda: [f["id"] for f in folders(origin)] == [made])

            # Back home: the rail shows the folder under its new title.
            press(NAME, app, "folders-close")
            # Its chats are people and a group: the folder is offered in the Chats section.
            press(NAME, app, "home-tab-people")
            item = wait_shown(NAME, app, "folder-rail-%d" % made)
            if item.name != "Dự án mới":
                fail(NAME, "the rail item does not read the folder's title: %r" % item.name)
            # The count itself is drawn inside the item's button, which shows assistive tools no
            # children: the picture shows it.
            screenshot(SHOTS, "chat_folders_rail.png")
    print("chat_folders: passed")


main()
