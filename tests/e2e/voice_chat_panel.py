# The voice chat panel end to end: the real plimochat against the double's voice bot on a private
# PulseAudio whose microphone is fed espeak-ng speech. Pressing the chat header's voice chat button
# docks the panel beside the chat: it rings ("Đang gọi…"), then listens ("Đang nghe...") with the
# call clock counting and the header's line saying the call runs. A spoken sentence gets the bot's
# reply read aloud: the title names the speaking bot, the reading card holds the reply and the hint
# offers Space. Space stops the reading, Escape minimises to the floating bar whose clock counts up,
# the bar's open button brings the panel back, and the end button removes it, the header's line and the header button's highlight.
# With "Giữ để nói" switched on in the settings, the microphone button held down by the pointer while
# the sentence plays, then let go, sends the sentence.
# Usage: voice_chat_panel.py <build dir> [screenshot folder]

import os
import re
import shutil
import subprocess
import sys
import tempfile

from e2e_kit import (app_on, bring_into_view, control, fail, find_label, key_file, keycode, open_echo_bot_chat, press,
                     private_home, requests, screenshot, service_double, showing, shown_id, sign_in_demo, wait_shown,
                     wait_until)
from voice_chat_kit import start_pulse, widen_window
import pyatspi
from gi.repository import Gdk

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "voice_chat_panel"
SENTENCE = "Xin chào, hôm nay trời đẹp quá."
REPLY = "Chào bạn. Mình nghe rõ rồi. Hôm nay đẹp thật."


def reads(wanted):
    """The text of the showing label with that id, or None."""
    node = shown_id(wanted)
    if node is None:
        return None
    try:
        return node.queryText().getText(0, -1)
    except Exception:
        return node.name


def reads_as(wanted, text):
    return lambda: reads(wanted) == text


def header_line():
    header = shown_id("chat-header")
    return header.description if header is not None else None


def button_tint():
    """The colour of the header's voice chat button just inside its left edge, as the screen shows it."""
    box = shown_id("voice-chat-open").queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    shot = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), box.x + 3, box.y + box.height // 2, 1, 1)
    return tuple(shot.get_pixels()[:3])


def near(a, b):
    return all(abs(x - y) <= 6 for x, y in zip(a, b))


def key(keysym):
    pyatspi.Registry.generateKeyboardEvent(keycode(NAME, keysym), None, pyatspi.KEY_PRESSRELEASE)


def main():
    pulse_folder = tempfile.mkdtemp(prefix="plimo-pulse-")
    os.chmod(pulse_folder, 0o700)
    server = start_pulse(pulse_folder)
    try:
        with service_double(BUILD, "--demo") as (_service, origin), private_home() as home:
            # A long reading, so that it is still under way when Space stops it.
            control(origin, "/_control/voice_bot", {"reply": REPLY, "segments": 6, "segment_ms": 4000})
            speech = os.path.join(home, "sentence.wav")
            subprocess.run(["espeak-ng", "-v", "vi", "-s", "150", "-w", speech, SENTENCE], check=True)
            config = os.path.join(home, "config", "plimochat")
            os.makedirs(config, mode=0o700, exist_ok=True)
            with open(key_file(config, "plimochat.voice_barge_in"), "w") as f:
                f.write("on")
            with app_on(BUILD, home, origin) as app:
                sign_in_demo(NAME, app)
                _, bot, _ = open_echo_bot_chat(NAME, app, origin)
                widen_window(app, 1440, 800)
                wait_until(NAME, "the chat stays beside the list", lambda: shown_id("chat-header") is not None, app)
                still = button_tint()
                press(NAME, app, "voice-chat-open")
                press(NAME, app, "confirm-ok")  # sharing with the bot, asked before the voice chat
                wait_until(NAME, "the docked panel shows", lambda: shown_id("voice-chat-panel") is not None, app)
                if reads("voice-chat-title") not in ("Đang gọi…", "Đang nghe..."):
                    fail(NAME, "the panel opened with the title %r" % reads("voice-chat-title"))
                wait_until(NAME, "the panel listens", reads_as("voice-chat-title", "Đang nghe..."), app, 20)
                wait_until(NAME, "the clock counts the call",
                           lambda: re.fullmatch(r"Gọi thoại · 0:0\d", reads("voice-chat-clock") or "") is not None,
                           app)
                wait_until(NAME, "the header says the call runs", lambda: header_line() == "đang gọi thoại", app)
                screenshot(SHOTS, "voice_chat_panel_listening.png")
                if near(button_tint(), still):
                    fail(NAME, "the header's voice chat button is not highlighted while the call runs")

                subprocess.run(["paplay", "--latency-msec=20", "--device=mic_feed", speech], check=True)
                wait_until(NAME, "the bot reads its reply", lambda: (reads("voice-chat-title") or "").endswith(" đang nói"),
                           app, 40)
                bot_name = reads("voice-chat-title")[:-len(" đang nói")]
                if reads("voice-chat-reading") != REPLY:
                    fail(NAME, "the reading card holds %r" % reads("voice-chat-reading"))
                if reads("voice-chat-hint") != "Nói hoặc nhấn Space để ngắt":
                    fail(NAME, "the hint reads %r" % reads("voice-chat-hint"))
                screenshot(SHOTS, "voice_chat_panel_speaking.png")

                # Space outside a text field stops the reading: Tab takes the focus out of the composer
                # first.
                key(Gdk.KEY_Tab)
                wait_until(NAME, "Tab left the focus in the composer",
                           lambda: not shown_id("composer").getState().contains(pyatspi.STATE_FOCUSED), app)
                key(Gdk.KEY_space)
                stopped = (bot_name + " · đã dừng").upper()
                wait_until(NAME, "the reading stopped", lambda: showing(find_label(stopped)), app, 10)

                key(Gdk.KEY_Escape)
                wait_until(NAME, "Escape minimised to the bar", lambda: shown_id("voice-chat-bar") is not None
                           and shown_id("voice-chat-panel") is None, app)
                screenshot(SHOTS, "voice_chat_bar.png")
                # The bar's words are read out as the open button's name.

                def bar_words():
                    button = shown_id("voice-chat-bar-open")
                    return button.name if button is not None else None
                words = bar_words()
                if words is None or bot_name not in words:
                    fail(NAME, "the bar's open button reads %r" % words)
                wait_until(NAME, "the bar's clock counts up", lambda: bar_words() not in (None, words), app)
                press(NAME, app, "voice-chat-bar-open")
                wait_until(NAME, "the bar's open button restored the panel",
                           lambda: shown_id("voice-chat-panel") is not None and shown_id("voice-chat-bar") is None, app)
                press(NAME, app, "voice-chat-end")
                wait_until(NAME, "the end button removed the panel", lambda: shown_id("voice-chat-panel") is None, app, 20)
                wait_until(NAME, "the header's line went", lambda: header_line() != "đang gọi thoại", app)
                wait_until(NAME, "the header button's highlight went", lambda: near(button_tint(), still), app)

                # Hold to talk: the pointer holds the microphone button down while the sentence plays.
                press(NAME, app, "account-menu")
                press(NAME, app, "menu-settings")
                wait_shown(NAME, app, "settings-close")
                bring_into_view(NAME, app, "set-voice-hold")
                press(NAME, app, "set-voice-hold")
                press(NAME, app, "settings-close")
                sent = lambda: len([r for r in requests(origin, "/api/v1/chats/%d/voice" % bot) if r["method"] == "POST"])
                before = sent()
                press(NAME, app, "voice-chat-open")
                wait_until(NAME, "the panel asks to hold the button",
                           lambda: showing(find_label("Giữ nút micro để nói")), app, 20)
                wait_until(NAME, "the panel listens again", reads_as("voice-chat-title", "Đang nghe..."), app, 20)
                box = shown_id("voice-chat-mic").queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                subprocess.run(["xdotool", "mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2),
                                "mousedown", "1"], check=True)
                subprocess.run(["paplay", "--latency-msec=20", "--device=mic_feed", speech], check=True)
                subprocess.run(["xdotool", "mouseup", "1"], check=True)
                wait_until(NAME, "the held sentence reached the bot", lambda: sent() > before, app, 20)
    finally:
        server.terminate()
        server.wait(5)
        shutil.rmtree(pulse_folder, ignore_errors=True)


main()
