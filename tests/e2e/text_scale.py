# The real application with the desktop's text made 1.5 times larger (GDK_DPI_SCALE=1.5, as a user
# sets it), against the double's demo world, seen through the accessibility tree: the echo bot's row
# grows with its texts and Lan's message in her chat is laid out about 1.5 times as tall as at normal
# size. Pictures at 1440 px and at the narrowest window (720 px) go to the screenshot folder.
# Usage: text_scale.py <build dir> [screenshot folder]

import os
import sys

import pyatspi  # noqa: E402

from e2e_kit import chat_readings, fail, press, resize_window, screenshot, shown_id, signed_in_app, wait_until

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "text_scale"
LAN_SAID = "Chào bạn, cuối tuần này đi cà phê không?"
NARROWEST = 720


def row_height(app, key):
    """The height of the showing chat row with that accessible id (its texts are read as its name),
    once it is laid out."""
    def height():
        row = shown_id(key)
        h = row.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).height if row is not None else 0
        return h if h > 1 else None
    return wait_until(NAME, "no row %r" % key, height, app)


def message_height(app):
    """The height of Lan's message in her chat, once it is laid out."""
    def height():
        found = chat_readings(LAN_SAID)
        h = found[0].queryComponent().getExtents(pyatspi.DESKTOP_COORDS).height if found else 0
        return h if h > 1 else None
    return wait_until(NAME, "Lan's message does not show", height, app)


def heights(scale):
    """The row title's and Lan's message's heights with the desktop's text scale `scale`."""
    if scale is None:
        os.environ.pop("GDK_DPI_SCALE", None)
    else:
        os.environ["GDK_DPI_SCALE"] = scale
    with signed_in_app(BUILD, NAME) as run:
        resize_window(NAME, run.app, 1440)
        row = row_height(run.app, "chat-echo_bot")
        press(NAME, run.app, "home-tab-people")
        press(NAME, run.app, "chat-lan")
        message = message_height(run.app)
        if scale is not None:
            screenshot(SHOTS, "text_scale_1.5_wide.png")
            # The narrow window shows the list alone; the chat comes as a page over it.
            resize_window(NAME, run.app, NARROWEST)
            row_height(run.app, "chat-lan")
            screenshot(SHOTS, "text_scale_1.5_narrow.png")
            press(NAME, run.app, "chat-lan")
            message_height(run.app)
            screenshot(SHOTS, "text_scale_1.5_narrow_chat.png")
        return row, message


def main():
    row1, message1 = heights(None)
    row15, message15 = heights("1.5")
    # The message is all text; the row also holds its 48 px avatar and its padding.
    for what, normal, large, least in (("the bot's row", row1, row15, 1.15), ("Lan's message", message1, message15, 1.4)):
        if large < normal * least:
            fail(NAME, "%s is %d px tall at normal size and %d px with the text 1.5 times larger" % (what, normal, large))
    print("%s: passed (row %d → %d px, message %d → %d px)" % (NAME, row1, row15, message1, message15))


main()
