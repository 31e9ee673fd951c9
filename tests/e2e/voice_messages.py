# Voice messages in the real application against the double's demo world, with a private PulseAudio
# whose test microphone hears an espeak-ng recording: in the echo bot's chat the record button starts
# a take whose clock runs beside "Tạm dừng"; sent after 3 s it reaches the double as an Ogg Opus file
# of 3 s (ffprobe), the own voice bubble shows, and its play button plays it: "Tạm dừng" shows, the
# time counts down, the now-playing bar appears, the sink's monitor is not silent, and the bar's
# toggle pauses it. A second take sent with the chat left at once still reaches the double, once.
# Usage: voice_messages.py <build dir> [screenshot folder]

import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.request

import pyatspi

from e2e_kit import (click_node, fail, find_all, get_control, get_json, open_echo_bot_chat, press, private_pulse,
                     screenshot, showing, shown_id, signed_in_app, sound_level, speech_wav, wait_shown, wait_until)

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "voice_messages"


def name_of(wanted):
    node = shown_id(wanted)
    return node.name if node is not None else None


def clock_seconds(text):
    """The seconds an "m:ss" clock reads, or None for anything else."""
    minutes, _, seconds = (text or "").partition(":")
    return int(minutes) * 60 + int(seconds) if minutes.isdigit() and seconds.isdigit() else None


def login(origin):
    request = urllib.request.Request(origin + "/api/v1/login", method="POST",
                                     data=json.dumps({"username": "demo", "password": "demo1234"}).encode(),
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=5) as answer:
        return json.load(answer)["token"]


def voice_entry(origin, chat):
    for row in get_control(origin, "/_control/ledger")["chats"]:
        if row["chat"] != chat:
            continue
        for entry in row["entries"]:
            if entry.get("file", "").endswith(".ogg"):
                return entry
    return None


def voice_entries(origin, chat):
    return [entry for row in get_control(origin, "/_control/ledger")["chats"] if row["chat"] == chat
            for entry in row["entries"] if entry.get("file", "").endswith(".ogg")]


def clip_facts(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration,format_name:stream=codec_name",
                          "-of", "json", path], capture_output=True, text=True, check=True).stdout
    facts = json.loads(out)
    return float(facts["format"]["duration"]), facts["format"]["format_name"], facts["streams"][0]["codec_name"]


def main():
    with tempfile.TemporaryDirectory(prefix="plimo-voice-") as work, private_pulse() as pulse:
        pulse.feed_microphone("testmic", speech_wav(os.path.join(work, "speech.wav")))
        with signed_in_app(BUILD, NAME) as run:
            app, origin = run.app, run.origin
            _, _, chat = open_echo_bot_chat(NAME, app, origin)
            chat_id = chat["id"]

            asked_at = time.monotonic()
            press(NAME, app, "composer-record")
            pause = wait_shown(NAME, app, "record-pause")
            if pause.name != "Tạm dừng":
                fail(NAME, "the pause button reads %r" % pause.name)
            # Each look walks the accessibility tree, which on a busy machine can take longer than a
            # second: the clock may read 0:02 by the first look after 0:00.
            wait_until(NAME, "the record clock did not advance",
                       lambda: (clock_seconds(name_of("record-clock")) or 0) >= 1, app)
            screenshot(SHOTS, "voice_recording.png")
            # The send button and the clock are found first, so the press follows 3 s as closely as
            # the accessibility bus allows.
            send = wait_shown(NAME, app, "record-send")
            clock = wait_shown(NAME, app, "record-clock")
            deadline = time.monotonic() + 20
            while (clock_seconds(clock.name) or 0) < 3:
                if time.monotonic() > deadline:
                    fail(NAME, "the record clock did not reach 0:03")
                time.sleep(0.02)
            click_node(NAME, app, send)
            # The take ran at least the 3 s the clock showed, and at most as long as from the record
            # press to the send press (a busy accessibility bus makes the second longer): it stops
            # while the consent question the bot needs is open, and nothing reaches the double then.
            longest = time.monotonic() - asked_at
            wait_shown(NAME, app, "confirm-ok")
            if voice_entries(origin, chat_id):
                fail(NAME, "the voice message reached the bot before the consent question was answered")
            press(NAME, app, "confirm-ok")

            entry = wait_until(NAME, "the double got no voice message", lambda: voice_entry(origin, chat_id), app)
            message_id = entry["message"]
            token = login(origin)
            messages = get_json(origin, "/api/v1/chats/%d/messages" % chat["seen_as"], token)["messages"]
            sent = next((m for m in messages if m["id"] == message_id), None)
            if sent is None or not sent.get("file"):
                fail(NAME, "the voice message has no file: %r" % sent)
            clip = os.path.join(work, "sent.ogg")
            request = urllib.request.Request(origin + "/api/v1/files/" + sent["file"]["id"],
                                             headers={"Authorization": "Bearer " + token})
            with urllib.request.urlopen(request, timeout=5) as answer, open(clip, "wb") as out:
                out.write(answer.read())
            duration, container, codec = clip_facts(clip)
            if "ogg" not in container or codec != "opus":
                fail(NAME, "the clip is %s / %s, not Ogg Opus" % (container, codec))
            if not 3.0 - 0.3 <= duration <= longest + 0.3:
                fail(NAME, "the clip lasts %.2f s, not 3 s to %.2f s" % (duration, longest))

            play_id = "voice-play-%d" % message_id
            wait_shown(NAME, app, play_id)
            start_time = wait_until(NAME, "no time on the bubble", lambda: name_of("voice-time-%d" % message_id), app)
            press(NAME, app, play_id)
            wait_until(NAME, "the bubble does not say it plays", lambda: name_of(play_id) == "Tạm dừng", app)
            wait_shown(NAME, app, "now-playing-toggle")
            heard = os.path.join(work, "heard.wav")
            pulse.record_monitor("alpha", 1.5, heard)
            wait_until(NAME, "the time did not count down",
                       lambda: name_of("voice-time-%d" % message_id) not in (None, start_time), app)
            screenshot(SHOTS, "voice_playing.png")
            level = sound_level(heard)
            if level < 0.001:
                fail(NAME, "the speaker stayed silent (RMS %.5f)" % level)
            press(NAME, app, "now-playing-toggle")
            wait_until(NAME, "the bar's toggle did not pause", lambda: name_of(play_id) == "Phát", app)

            # A second take sent and the chat left at once: it still reaches the double, once.
            press(NAME, app, "composer-record")
            wait_until(NAME, "the second take's clock did not advance", lambda: name_of("record-clock") == "0:01", app)
            send = wait_shown(NAME, app, "record-send")
            # The wide layout leaves the chat for another one picked in the list.
            others = find_all(lambda n: (n.get_accessible_id() or "").startswith("chat-")
                              and n.get_accessible_id() not in ("chat-echo_bot", "chat-header")
                              and n.getRole() == pyatspi.ROLE_PUSH_BUTTON and showing(n))
            if not others:
                fail(NAME, "no other chat to leave for")
            click_node(NAME, app, send)
            click_node(NAME, app, others[0])
            wait_until(NAME, "the second take never reached the double", lambda: len(voice_entries(origin, chat_id)) >= 2,
                       app, 30)
            time.sleep(1)
            if len(voice_entries(origin, chat_id)) != 2:
                fail(NAME, "the double holds %d voice messages" % len(voice_entries(origin, chat_id)))
    print("%s: passed" % NAME)


if __name__ == "__main__":
    main()
