# The voice chat with a bot, end to end: the real plimochat against the double's demo world on a
# private PulseAudio whose default microphone is a test source (what plays into its feed sink is
# what it hears) and whose default speaker is a null sink recorded from its monitor. Pressing the
# header's voice chat button in the echo bot's chat rings and connects (both tones sound on the
# speaker), the header says the call runs, a spoken sentence played into the microphone leaves as
# exactly one voice message in voice mode, and the bot's six-segment reply is read aloud (its
# speech segments are fetched). With barge-in on, a second sentence two seconds into the reading
# silences the speaker within 1.5 s, nothing past the reading's window is fetched and the sentence
# leaves too. While the voice chat runs the record button starts no voice message and says why.
# A call answered ends the voice chat; a dialog opened over the call's column closes on Escape and
# the call stays. A room joined from the group's chat ends the voice chat too, and while the room is
# on the bot's chat offers none.
# Blocking the bot from another session ends the voice chat with the ended tone, and the header's
# line goes.
# Usage: voice_chat.py <build dir> [screenshot folder]

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

from desktop_keyring import unlocked_keyring
from voice_chat_kit import start_pulse, widen_window
from e2e_kit import (account_id, app_on, click_node, control, fail, find_label, get_control, key_file,
                     open_echo_bot_chat, press, press_key, private_home, room_media_server, screenshot,
                     service_double, shown_id, sign_in_demo, wait_shown, wait_until)

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "voice_chat"
SENTENCE = "Xin chào, hôm nay trời đẹp quá."
SECOND = "Khoan đã, cho mình hỏi thêm một câu nữa nhé."
CALL_LINE = "đang gọi thoại"
BUSY = "Đang gọi thoại — kết thúc cuộc gọi để ghi tin thoại"


def call_line():
    """Whether the header's line (the header button's description) says that a voice chat runs."""
    header = shown_id("chat-header")
    return header is not None and header.description == CALL_LINE


def voice_chat_shows():
    """Whether the voice chat's panel or its bar shows."""
    return shown_id("voice-chat-panel") is not None or shown_id("voice-chat-bar") is not None


def restart_voice_chat(app):
    """Starts the voice chat again from the bot's chat header and waits until it runs."""
    press(NAME, app, "voice-chat-open")
    wait_until(NAME, "the header says the voice chat runs again", call_line, app, 20)


def leave_room(app):
    """Leaves the room, or closes its end card; true once the room screen has gone."""
    for wanted in ("room-leave", "room-close"):
        node = shown_id(wanted)
        if node is not None:
            click_node(NAME, app, node)
            return False
    return shown_id("room-screen") is None


def loud_seconds(wav, start, length):
    """The RMS amplitude of `length` seconds of the recording from `start`."""
    out = subprocess.run(["sox", wav, "-n", "trim", str(start), str(length), "stat"], capture_output=True, text=True)
    for line in out.stderr.splitlines():
        if line.startswith("RMS     amplitude:"):
            return float(line.split(":")[1])
    return 0.0


def segments_fetched(origin):
    """The indexes of the read-aloud segments the application fetched."""
    found = []
    for r in get_control(origin, "/_control/log")["requests"]:
        parts = r["path"].split("?")[0].split("/")
        if len(parts) >= 3 and parts[-3] == "speech" and parts[-1].isdigit():
            found.append(int(parts[-1]))
    return found


def recorded_seconds(wav):
    """How much of the speaker the recording holds so far."""
    return (os.path.getsize(wav) - 44) / (44100 * 2 * 2)


def sounded(wav, within):
    """Whether any half second of the first `within` seconds of the recording is loud."""
    steps = int(within * 2)
    return any(loud_seconds(wav, i / 2, 0.5) > 0.01 for i in range(steps))


def main():
    pulse_folder = tempfile.mkdtemp(prefix="plimo-pulse-")
    os.chmod(pulse_folder, 0o700)
    server = start_pulse(pulse_folder)
    recorder = None
    try:
        with service_double(BUILD, "--demo") as (_service, origin), room_media_server(NAME, BUILD, origin), \
                private_home() as home:
            # The reading's window is three segments of 1.5 s: still going well after the user talks over it.
            control(origin, "/_control/voice_bot", {"reply": "Chào bạn. Mình nghe rõ rồi. Hôm nay đẹp thật.",
                                                    "segments": 6, "segment_ms": 1500})
            speech = os.path.join(home, "sentence.wav")
            subprocess.run(["espeak-ng", "-v", "vi", "-s", "150", "-w", speech, SENTENCE], check=True)
            second = os.path.join(home, "second.wav")
            subprocess.run(["espeak-ng", "-v", "vi", "-s", "150", "-w", second, SECOND], check=True)
            # Barge-in on, as the settings switch leaves it in the device store.
            config = os.path.join(home, "config", "plimochat")
            os.makedirs(config, mode=0o700, exist_ok=True)
            with open(key_file(config, "plimochat.voice_barge_in"), "w") as f:
                f.write("on")
            # The room joined below keeps its key in the desktop keyring, unlocked as on a signed-in desktop.
            with unlocked_keyring(NAME, home), app_on(BUILD, home, origin) as app:
                sign_in_demo(NAME, app)
                me, bot, chat = open_echo_bot_chat(NAME, app, origin)
                widen_window(app, 1440, 800)
                monitor = os.path.join(home, "speaker.wav")
                recorder = subprocess.Popen(["parecord", "--latency-msec=20", "--device=speaker.monitor",
                                             "--format=s16le", "--rate=44100", "--channels=2",
                                             "--file-format=wav", monitor])
                time.sleep(0.3)
                press(NAME, app, "voice-chat-open")
                # What is said goes to the bot: the consent question comes before the voice chat.
                wait_shown(NAME, app, "confirm-ok")
                if call_line():
                    fail(NAME, "the voice chat started before the consent question was answered")
                press(NAME, app, "confirm-ok")
                wait_until(NAME, "the header says the voice chat runs", call_line, app)
                screenshot(SHOTS, "voice_chat_on.png")
                # Ring and connected tone, then the conversation listens.
                time.sleep(4)
                if not sounded(monitor, 3.5):
                    fail(NAME, "no ring or connected tone reached the speaker")
                # One microphone: the record button starts no voice message while the voice chat runs.
                press(NAME, app, "composer-record")
                wait_until(NAME, "the warning that the voice chat holds the microphone",
                           lambda: find_label(BUSY) is not None, app)
                if shown_id("record-send") is not None:
                    fail(NAME, "a voice message started recording during the voice chat")
                subprocess.run(["paplay", "--latency-msec=20", "--device=mic_feed", speech], check=True)

                def voice_messages():
                    found = get_control(origin, "/_control/chats/%d/messages" % chat["id"])["messages"]
                    return [m for m in found if m.get("file", {}).get("kind") == "voice"]

                wait_until(NAME, "the sentence left as a voice message", lambda: len(voice_messages()) >= 1, app, 30)
                time.sleep(1)
                sent = voice_messages()
                if len(sent) != 1:
                    fail(NAME, "the sentence left %d times" % len(sent))
                if sent[0].get("voice_mode") is not True:
                    fail(NAME, "the voice message was not sent in voice mode: %s" % json.dumps(sent[0])[:300])
                ledger = [e for c in get_control(origin, "/_control/ledger")["chats"] for e in c["entries"]
                          if e.get("file", "").startswith("voice.")]
                if len(ledger) != 1:
                    fail(NAME, "the ledger holds the sentence %d times" % len(ledger))
                # The clip runs from 500 ms before the speech to 300 ms after it.
                spoken_ms = float(subprocess.run(["soxi", "-D", speech], check=True, capture_output=True,
                                                 text=True).stdout) * 1000
                duration = sent[0]["file"]["voice"]["duration_ms"]
                if abs(duration - (spoken_ms + 800)) > 400:
                    fail(NAME, "the clip lasts %d ms for %d ms of speech" % (duration, spoken_ms))
                wait_until(NAME, "the reply was read aloud", lambda: segments_fetched(origin), app, 30)
                reading_at = recorded_seconds(monitor)
                screenshot(SHOTS, "voice_chat_reading.png")
                # Two seconds into the reading (on the speaker's own clock, whatever the screenshot took) the
                # user talks over it: the speaker goes quiet within 1.5 s of the speech, nothing past the
                # reading's window is fetched, and the sentence leaves.
                wait_until(NAME, "the speaker's recording went on",
                           lambda: recorded_seconds(monitor) >= reading_at + 2, app, 10)
                onset = recorded_seconds(monitor)
                subprocess.run(["paplay", "--latency-msec=20", "--device=mic_feed", second], check=True)
                quiet_at = None
                t = onset
                while t < recorded_seconds(monitor) - 0.25:
                    if loud_seconds(monitor, t, 0.25) < 0.005:
                        quiet_at = t
                        break
                    t += 0.25
                if quiet_at is None or quiet_at - onset > 1.5:
                    fail(NAME, "the reading went on over the user's speech (quiet at %s, speech at %.2f, reading at %.2f)"
                         % (quiet_at, onset, reading_at))
                wait_until(NAME, "the second sentence left", lambda: len(voice_messages()) >= 2, app, 30)
                late = [i for i in segments_fetched(origin) if i >= 3]
                if late:
                    fail(NAME, "segments past the reading's window were fetched: %s" % late)
                # The reading (three segments, the rest cue and the tick) ends; then the speaker is quiet.
                wait_until(NAME, "the speaker went quiet after the reading",
                           lambda: loud_seconds(monitor, recorded_seconds(monitor) - 0.6, 0.5) < 0.01, app, 20)
                # A call answered ends the voice chat: the bar and the panel go, the call screen takes over.
                friend = account_id(origin, "lan")
                control(origin, "/_control/sockets/push",
                        {"account": me, "frame": {"type": "call_invite", "call_id": "e2e-voice-chat-call",
                                                  "from": {"id": friend, "username": "lan", "name": "Nguyễn Thị Lan",
                                                           "avatar": ""}, "expires_in": 45}})
                press(NAME, app, "call-accept")
                wait_until(NAME, "the answered call ended the voice chat", lambda: not voice_chat_shows(), app, 20)
                if call_line():
                    fail(NAME, "the header still says the voice chat runs during the call")
                screenshot(SHOTS, "voice_chat_call.png")
                # A dialog over the call column takes Escape, and the call stays on its screen; the next
                # Escape, with nothing over the application, minimises the call to its bar.
                wait_shown(NAME, app, "call-screen")
                press(NAME, app, "chat-menu")
                press(NAME, app, "chat-clear")
                wait_shown(NAME, app, "confirm-cancel")
                press_key(NAME, Gdk.KEY_Escape)
                wait_until(NAME, "Escape closed the dialog", lambda: shown_id("confirm-cancel") is None, app)
                if shown_id("call-bar") is not None or shown_id("call-screen") is None:
                    fail(NAME, "Escape over the dialog minimised the call")
                press_key(NAME, Gdk.KEY_Escape)
                wait_shown(NAME, app, "call-bar")
                press(NAME, app, "call-bar-open")
                wait_until(NAME, "the call screen left", lambda: shown_id("call-screen") is None, app, 20)
                screenshot(SHOTS, "voice_chat_after_call.png")
                # A room joined ends a voice chat too, and while it is on none starts.
                restart_voice_chat(app)
                group = next(c for c in get_control(origin, "/_control/chats?account=%d" % me)["chats"]
                             if c["kind"] == "group")
                press(NAME, app, "home-tab-people")
                wait_shown(NAME, app, "home-section-people")
                press(NAME, app, "chat-group-%d" % (-group["seen_as"] - 1000000000000))
                press(NAME, app, "group-call")
                wait_until(NAME, "the joined room ended the voice chat", lambda: not voice_chat_shows(), app, 20)
                wait_shown(NAME, app, "room-screen")
                screenshot(SHOTS, "voice_chat_room.png")
                press(NAME, app, "home-tab-bot")
                press(NAME, app, "chat-echo_bot")
                wait_until(NAME, "the bot's chat", lambda: shown_id("chat-header") is not None
                           and shown_id("group-call") is None, app)
                if shown_id("room-screen") is not None and shown_id("voice-chat-open") is not None:
                    fail(NAME, "the bot's chat offers a voice chat while the room is on")
                wait_until(NAME, "the room left", lambda: leave_room(app), app, 20)
                screenshot(SHOTS, "voice_chat_after_room.png")
                restart_voice_chat(app)
                # Another session blocks the bot: the voice chat ends, the header's line goes.
                login = urllib.request.Request(origin + "/api/v1/login", method="POST",
                                               data=json.dumps({"username": "demo", "password": "demo1234"}).encode(),
                                               headers={"Content-Type": "application/json"})
                with urllib.request.urlopen(login, timeout=5) as answer:
                    token = json.load(answer)["token"]
                block = urllib.request.Request(origin + "/api/v1/blocks/%d" % bot, method="PUT", data=b"{}",
                                               headers={"Authorization": "Bearer " + token,
                                                        "Content-Type": "application/json"})
                blocked_at = recorded_seconds(monitor)
                urllib.request.urlopen(block, timeout=5).close()
                wait_until(NAME, "the voice chat ended", lambda: not call_line(), app, 20)
                time.sleep(1.5)
                if not any(loud_seconds(monitor, blocked_at + i / 2, 0.5) > 0.01 for i in range(4)):
                    fail(NAME, "no ended tone reached the speaker")
                screenshot(SHOTS, "voice_chat_ended.png")
    finally:
        if recorder is not None:
            recorder.send_signal(signal.SIGINT)
            recorder.wait(5)
        server.terminate()
        server.wait(5)
        shutil.rmtree(pulse_folder, ignore_errors=True)


main()
