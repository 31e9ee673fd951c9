# Videos in a chat of the real application against the double's demo world, with a private
# PulseAudio of null sinks and a window manager, driven through the accessibility tree as a person
# would: the double posts a 60 s 320×180 video of one colour with a 440 Hz tone into Lan's chat;
# "Phát video" starts it in place and its picture shows that colour at the player's centre while
# the sink's monitor carries the tone; "video-toggle" pauses it; "video-fullscreen" puts the window
# in full screen while the bubble reads "Đang phát toàn màn hình"; there, playing under a resting
# pointer, the control bar hides and fades out, and a tap where its mute button was pauses the video
# and mutes nothing; Escape brings the player back
# to the bubble and the window out of full screen; a second video started stops the first, whose
# still then shows its length before its size.
# Usage: videos.py <build dir> [screenshot folder]

import base64
import os
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402
import pyatspi  # noqa: E402

from e2e_kit import (account_id, centre, click_node, click_where_resting, control, fail, find_all, find_label,
                     hover_node, person_chat, press, press_key, private_pulse, screenshot, showing, showing_under,
                     shown_id, signed_in_app, sound_level, wait_shown, wait_until)

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "videos"
COLOUR = (0x33, 0x66, 0xCC)
# Long enough to be still playing when the checks that need it playing are done on a busy machine;
# it is paused before it ends.
FIRST_S = 60


def video_file(path, colour, seconds):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "color=c=0x%s:s=320x180:d=%d:r=30" % (colour, seconds), "-f", "lavfi", "-i",
                    "sine=f=440:d=%d" % seconds, "-c:v", "mpeg4", "-q:v", "2", "-c:a", "aac", "-shortest",
                    "-movflags", "+faststart", path], check=True)
    with open(path, "rb") as f:
        return f.read()


def post(origin, me, lan, name, data):
    answer = control(origin, "/_control/files", {"account": me, "peer": lan, "name": name, "mime": "video/mp4",
                                                 "kind": "video", "width": 320, "height": 180,
                                                 "bytes_base64": base64.b64encode(data).decode()})
    return answer["id"]


def under(app, slot, wanted):
    """The showing node `wanted` inside the row's video slot "video-<file id>"."""
    rows = find_all(lambda n: n.get_accessible_id() == slot)
    for row in rows:
        found = showing_under(row, lambda n: n.get_accessible_id() == wanted)
        if found:
            return found[0]
    return None


def named(node, name):
    """Whether `node` is there and reads `name`; a node that went away is not."""
    try:
        return node is not None and node.name == name
    except Exception:  # noqa: BLE001
        return False


def pixel_at(x, y):
    root = Gdk.get_default_root_window()
    shot = Gdk.pixbuf_get_from_window(root, x, y, 1, 1)
    data = shot.get_pixels()
    return data[0], data[1], data[2]


def hidden_bar_lets_taps_through(app):
    """On the full-screen page the bar hides while the video plays under a resting pointer and fades
    out; a tap where its mute button was is then the video's: it pauses, and mutes nothing."""
    mute = wait_until(NAME, "the page has no mute button", lambda: under(app, "video-full", "video-mute"), app)
    shield = under(app, "video-full", "video-bar-shield")
    if shield is None:
        fail(NAME, "the page has no control bar")
    box = shield.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    bar = (box.x + 2, box.y + box.height // 2)  # the bar's own fill, beside its buttons
    click_node(NAME, app, under(app, "video-full", "video-toggle"))
    wait_until(NAME, "the page's toggle did not play",
               lambda: named(under(app, "video-full", "video-toggle"), "Tạm dừng"), app)
    # The pointer goes to the mute button and rests there.
    hover_node(app, mute)
    wait_until(NAME, lambda: "the bar did not fade out: %r where it was" % (pixel_at(*bar),),
               lambda: all(abs(a - b) <= 8 for a, b in zip(pixel_at(*bar), COLOUR)), app)
    screenshot(SHOTS, "videos_full_screen_bare.png")
    click_where_resting()
    wait_until(NAME, "a tap where the hidden bar was did not pause the video",
               lambda: named(under(app, "video-full", "video-toggle"), "Phát"), app)
    if not named(under(app, "video-full", "video-mute"), "Tắt tiếng"):
        fail(NAME, "a tap where the hidden bar was reached its mute button")


def window_full_screen():
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "plimochat"], capture_output=True,
                         text=True).stdout.split()
    for wid in ids:
        state = subprocess.run(["xprop", "-id", wid, "_NET_WM_STATE"], capture_output=True, text=True).stdout
        if "_NET_WM_STATE_FULLSCREEN" in state:
            return True
    return False


def main():
    with tempfile.TemporaryDirectory(prefix="plimo-video-") as work, private_pulse() as pulse:
        # A window manager, so that full screen is a window state the display keeps.
        manager = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            with signed_in_app(BUILD, NAME) as run:
                scenario(run.app, run.origin, pulse, work)
        finally:
            manager.terminate()
            manager.wait(5)
    print("%s: passed" % NAME)


def scenario(app, origin, pulse, work):
    me = account_id(origin, "demo")
    lan = account_id(origin, "lan")
    chat = person_chat(origin, me, lan)
    first = post(origin, me, lan, "xanh.mp4", video_file(os.path.join(work, "a.mp4"), "3366cc", FIRST_S))
    second = post(origin, me, lan, "do.mp4", video_file(os.path.join(work, "b.mp4"), "cc3333", 6))
    one, two = "video-" + first, "video-" + second

    press_key(NAME, Gdk.KEY_2, with_control=True)
    wait_shown(NAME, app, "home-section-people")
    press(NAME, app, "chat-lan")
    wait_shown(NAME, app, "composer")
    still = wait_until(NAME, "the first video shows no still", lambda: under(app, one, "video-play"), app, 30)
    if still.name != "Phát video":
        fail(NAME, "the still reads %r" % still.name)
    screenshot(SHOTS, "videos_chat.png")

    # It plays in place: the pause button shows, the picture has the video's colour, the tone sounds.
    click_node(NAME, app, still)
    toggle = wait_until(NAME, "the video did not start",
                        lambda: (lambda t: named(t, "Tạm dừng") and t)(under(app, one, "video-toggle")), app, 30)
    heard = os.path.join(work, "heard.wav")
    pulse.record_monitor("alpha", 1.2, heard)
    player = under(app, one, "video-player")
    if player is None:
        fail(NAME, "no player in the bubble")
    x, y = centre(player)
    # Looked at while it plays: before its first frame the picture is black, and a video that stands
    # has its badge over the centre. The toggle found is read again, not looked for anew: a search of
    # the whole tree takes seconds on a busy machine.
    seen = []

    def playing_in_colour():
        nonlocal toggle
        seen.append(pixel_at(x, y))
        if not named(toggle, "Tạm dừng"):
            toggle = under(app, one, "video-toggle")
        return named(toggle, "Tạm dừng") and all(abs(a - b) <= 8 for a, b in zip(seen[-1], COLOUR))

    wait_until(NAME, lambda: "the player's centre is %r, not the video's %r" % (seen[-1], COLOUR), playing_in_colour,
               app)
    screenshot(SHOTS, "videos_playing.png")
    if sound_level(heard) < 0.001:
        fail(NAME, "the sink stayed silent while the video played")

    # A message that comes meanwhile leaves the playing video alone.
    control(origin, "/_control/messages", {"chat": chat["id"], "from": lan, "text": "Xem hết chưa?"})
    wait_until(NAME, "the new message did not show", lambda: find_label("Xem hết chưa?"), app)
    time.sleep(0.5)
    if under(app, one, "video-toggle") is None:
        fail(NAME, "a new message stopped the playing video")

    click_node(NAME, app, under(app, one, "video-toggle"))
    wait_until(NAME, "the toggle did not pause",
               lambda: (lambda t: t is not None and t.name == "Phát")(under(app, one, "video-toggle")), app)

    # Full screen and back.
    click_node(NAME, app, under(app, one, "video-fullscreen"))
    wait_shown(NAME, app, "video-full")
    wait_until(NAME, "the bubble does not say it plays full screen",
               lambda: (lambda t: t is not None and t.name == "Đang phát toàn màn hình")(
                   under(app, one, "video-placeholder-text")), app)
    wait_until(NAME, "the window is not full screen", window_full_screen, app)
    screenshot(SHOTS, "videos_full_screen.png")
    hidden_bar_lets_taps_through(app)
    press_key(NAME, Gdk.KEY_Escape)
    wait_until(NAME, "Escape did not bring the player back", lambda: under(app, one, "video-player"), app)
    wait_until(NAME, "the window stayed full screen", lambda: not window_full_screen(), app)
    if shown_id("video-full") is not None:
        fail(NAME, "the full-screen page stayed")

    # A second video stops the first, whose still now tells its length before its size.
    click_node(NAME, app, wait_until(NAME, "the second video shows no still", lambda: under(app, two, "video-play"),
                                     app))
    wait_until(NAME, "the second video did not start", lambda: under(app, two, "video-player"), app, 30)
    chip = wait_until(NAME, "the first video did not return to its still", lambda: under(app, one, "video-chip"), app)
    if not chip.name.startswith("%d:%02d · " % divmod(FIRST_S, 60)):
        fail(NAME, "the first still reads %r" % chip.name)
    screenshot(SHOTS, "videos_second.png")


if __name__ == "__main__":
    main()
