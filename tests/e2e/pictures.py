# Pictures in a chat of the real application against the double's demo world, driven through the
# accessibility tree as a person would: the double posts an album of three pictures and a text with
# two picture links into Lan's chat; the album reads 1/3, its first page opens the viewer at 1 / 3,
# Right turns to 2 / 3 and Escape closes it; the link album reads 1/2; the viewer's download button
# and a path typed into the save dialog put the double's bytes on disk while "Đã lưu: {name}" shows;
# the row menu's "Tải tất cả (3)" into a folder saves three files with "Đã lưu 3 tệp"; turned to
# 3/3, the album reads 3/3 again when Lan's chat opens anew after Minh's.
# Usage: pictures.py <build dir> [screenshot folder]

import base64
import os
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Gdk, GdkPixbuf  # noqa: E402
import pyatspi  # noqa: E402

from e2e_kit import wait_until as kit_wait_until  # noqa: E402
from e2e_kit import (account_id, app_on, click_node, colour_count, control, fail, find_all, find_label, person_chat,
                     press, press_key, private_home, screenshot, service_double, showing, showing_under, shown_id,
                     sign_in_demo, wait_shown)

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "pictures"


def wait_until(what, check, limit_s=20):
    return kit_wait_until(NAME, what, check, limit_s=limit_s)


def picture_bytes(rgba, width, height):
    picture = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, width, height)
    picture.fill(rgba)
    ok, data = picture.save_to_bufferv("jpeg", ["quality"], ["90"])
    return bytes(data)


def shows_colour(wanted, rgba):
    """Whether most of the shown node `wanted` is the colour `rgba` (as the pictures were filled)."""
    node = shown_id(wanted)
    if node is None:
        return False
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    rgb = ((rgba >> 24) & 255, (rgba >> 16) & 255, (rgba >> 8) & 255)
    return colour_count(box, rgb) * 2 >= box.width * box.height


def reads(wanted, text):
    node = shown_id(wanted)
    return node is not None and node.name == text


def key(keysym, with_control=False):
    press_key(NAME, keysym, with_control)


def chooser():
    return next(iter(find_all(lambda n: n.getRole() == pyatspi.ROLE_FILE_CHOOSER and showing(n))), None)


def type_location(app, dialog, path, keys=False):
    """Puts `path` into the chooser's name or location field (typed key by key with `keys`, so the
    chooser follows it) and takes it with Return."""
    def field():
        found = showing_under(dialog, lambda node: node.getRole() == pyatspi.ROLE_TEXT)
        if not found:
            key(Gdk.KEY_l, with_control=True)
            time.sleep(0.3)
            return None
        return found[0]
    entry = wait_until("the chooser's text field never showed", field)
    click_node(NAME, app, entry)
    if keys:
        entry.queryEditableText().setTextContents("")
        pyatspi.Registry.generateKeyboardEvent(0, path, pyatspi.KEY_STRING)
    else:
        entry.queryEditableText().setTextContents(path)
    # Typed keys may be completed as they go: the field holds at least the path.
    wait_until("the chooser's field does not hold the path %r" % path,
               lambda: entry.queryText().getText(0, -1).startswith(path))
    time.sleep(0.5)
    key(Gdk.KEY_Return)


def main():
    with service_double(BUILD, "--demo") as (_, origin), private_home() as home:
        # The desktop's downloads folder, where the choosers open.
        folder = os.path.join(home, "album")
        os.makedirs(folder)
        os.makedirs(os.path.join(home, "config"), exist_ok=True)
        with open(os.path.join(home, "config", "user-dirs.dirs"), "w") as dirs:
            dirs.write('XDG_DOWNLOAD_DIR="%s"\n' % folder)
        with app_on(BUILD, home, origin) as app:
            sign_in_demo(NAME, app)
            scenario(app, origin, home, folder)
    print("pictures: passed")


def scenario(app, origin, home, folder):
    if True:
        me = account_id(origin, "demo")
        lan = account_id(origin, "lan")
        chat = person_chat(origin, me, lan)
        colours = [0xE0584AFF, 0x3B9BFFFF, 0x2DE0C0FF]
        pictures = [picture_bytes(c, 1280, 720) for c in colours]
        for i, data in enumerate(pictures):
            control(origin, "/_control/files", {"account": me, "peer": lan, "name": "bien-%d.jpg" % i,
                                                "mime": "image/jpeg", "kind": "photo", "width": 1280, "height": 720,
                                                "album": "al-e2e", "bytes_base64": base64.b64encode(data).decode()})
        links = ["https://pics.example/nui.png", "https://pics.example/song.jpg"]
        for link, colour in zip(links, [0x8B5CF6FF, 0xFBBF24FF]):
            control(origin, "/_control/link-images", {"url": link, "mime": "image/jpeg",
                                                      "bytes_base64": base64.b64encode(picture_bytes(colour, 640, 400)).decode()})
        control(origin, "/_control/messages", {"chat": chat["id"], "from": lan,
                                               "text": "Ảnh đẹp: %s và %s" % (links[0], links[1])})

        # Lan is among the people (Ctrl+2).
        key(Gdk.KEY_2, with_control=True)
        wait_shown(NAME, app, "home-section-people")
        press(NAME, app, "chat-lan")
        wait_shown(NAME, app, "composer")
        wait_until("the album does not read 1/3", lambda: reads("photo-album-count", "1/3"), 30)
        wait_until("the link album does not read 1/2", lambda: reads("link-album-count", "1/2"), 30)
        screenshot(SHOTS, "pictures_chat.png")

        # The viewer: 1 / 3, Right gives 2 / 3, Escape closes.
        press(NAME, app, "photo-album-page-0")
        wait_until("the viewer does not read 1 / 3", lambda: reads("viewer-count", "1 / 3"))
        screenshot(SHOTS, "pictures_viewer.png")
        key(Gdk.KEY_Right)
        wait_until("Right did not turn to 2 / 3", lambda: reads("viewer-count", "2 / 3"))
        key(Gdk.KEY_Escape)
        wait_until("Escape did not close the viewer", lambda: shown_id("photo-album-viewer") is None)

        # Saving the shown picture through the save dialog.
        press(NAME, app, "photo-album-page-0")
        wait_until("the viewer did not open again", lambda: reads("viewer-count", "1 / 3"))
        press(NAME, app, "photo-album-viewer-download")
        dialog = wait_until("the save dialog did not open", chooser)
        target = os.path.join(home, "anh-luu.jpg")
        type_location(app, dialog, target)
        wait_until("the save dialog stays open", lambda: not showing(dialog))
        wait_until("no notice tells the file was saved",
                   lambda: find_label("Đã lưu: anh-luu.jpg") is not None and showing(find_label("Đã lưu: anh-luu.jpg")))
        wait_until("the saved file is not there", lambda: os.path.exists(target))
        with open(target, "rb") as saved:
            if saved.read() != pictures[0]:
                fail(NAME, "the saved file differs from the double's bytes")
        screenshot(SHOTS, "pictures_saved.png")
        key(Gdk.KEY_Escape)
        wait_until("the viewer did not close", lambda: shown_id("photo-album-viewer") is None)

        # Saving all three into the downloads folder from the row's menu.
        press(NAME, app, "photo-album-page-0", 3)
        press(NAME, app, "bubble-download-all")
        dialog = wait_until("the folder chooser did not open", chooser)
        screenshot(SHOTS, "pictures_folder_chooser.png")
        def pick():
            if not showing(dialog):
                return True
            # The dialog's own buttons stand beside the chooser, not inside it.
            buttons = find_all(lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name in ("Chọn", "_Chọn")
                               and showing(n))
            # A completed folder name takes a second Return to open it; then "Chọn" takes that folder.
            if buttons and buttons[0].getState().contains(pyatspi.STATE_SENSITIVE):
                click_node(NAME, app, buttons[0])
            else:
                key(Gdk.KEY_Return)
            time.sleep(0.5)
            return not showing(dialog)
        wait_until("the folder chooser stays open", pick)
        wait_until("no notice tells the three files were saved",
                   lambda: find_label("Đã lưu 3 tệp") is not None and showing(find_label("Đã lưu 3 tệp")), 30)
        saved = sorted(os.listdir(folder))
        if saved != ["bien-0.jpg", "bien-1.jpg", "bien-2.jpg"]:
            fail(NAME, "the folder holds %r" % saved)
        screenshot(SHOTS, "pictures_saved_all.png")

        # The album turned to its last page stays there when Lan's chat is opened again after Minh's.
        press(NAME, app, "photo-album-thumb-ring-2")
        wait_until("the album did not turn to 3/3", lambda: reads("photo-album-count", "3/3"))
        wait_until("the album's box does not show the third picture", lambda: shows_colour("photo-album", colours[2]))
        press(NAME, app, "chat-minh")
        wait_until("Lan's album stays shown after Minh's chat opened", lambda: shown_id("photo-album-count") is None)
        press(NAME, app, "chat-lan")
        wait_until("the album built again does not read 3/3", lambda: reads("photo-album-count", "3/3"), 30)
        wait_until("the album built again does not show the third picture",
                   lambda: shows_colour("photo-album", colours[2]), 30)
        screenshot(SHOTS, "pictures_album_kept_page.png")


main()
