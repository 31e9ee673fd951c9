#!/usr/bin/env python3
"""Barge-in benchmark: how soon the bot's reading goes quiet when the user talks over it.

The real plimochat against the double's demo world, on a private PulseAudio whose default microphone
hears what plays into its "mic_feed" sink and whose default speaker is a null sink. A voice chat with
the echo bot runs with barge-in on; the bot's reading is read in segments of 1.5 s. Each round a
sentence is played into the microphone at another moment of the reading, from 1.3 s (past its 1.2 s
echo guard) on in steps of 0.25 s, so that the rounds fall on both sides of the changes of segment,
and the moments of each stage are lined up on the monotonic clock:

- speech onset: the first loud 10 ms of the microphone source (recorded here from the same source);
- decided: the detector's barge-in (the client's debug line, G_MESSAGES_DEBUG=plimochat);
- pause asked: the driver's pause of the reading;
- player paused: the media player took the pause;
- quiet: the last loud 10 ms on the speaker's monitor before it stays quiet.

Each round's sentence is itself a voice message, which the bot answers with the next reading. It prints
every round, then the medians, the total beside its goal (speech onset to a quiet speaker under 0.7 s,
median of the rounds). Run it with `ninja bench_barge_in`, or as
tests/e2e/run bench/barge_in.py <build dir> [rounds].
"""

import array
import json
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from voice_chat_kit import start_pulse, widen_window  # noqa: E402
from e2e_kit import (app_on, control, fail, get_control, key_file, open_echo_bot_chat, press,  # noqa: E402
                     private_home, service_double, shown_id, sign_in_demo, wait_until)

BUILD = sys.argv[1]
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 10
NAME = "barge-in bench"
GOAL_S = 0.7
FIRST = "Xin chào, hôm nay trời đẹp quá."
OVER = "Khoan đã, cho mình hỏi thêm một câu nữa nhé."
RATE = 16000
CHUNK_S = 0.01
LOUD = 0.005  # RMS amplitude: above it a 10 ms chunk is loud
SEGMENT_MS = 1500


def rms(samples):
    if not samples:
        return 0.0
    return math.sqrt(sum(s * s for s in samples) / len(samples)) / 32768.0


class Listener:
    """Records a PulseAudio source in 10 ms chunks: the monotonic arrival time and RMS of each."""

    def __init__(self, device):
        self.chunks = []
        self._lock = threading.Lock()
        self._process = subprocess.Popen(
            ["parec", "--raw", "--latency-msec=10", "--format=s16le", "--rate=%d" % RATE, "--channels=1",
             "--device=" + device], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        size = int(RATE * CHUNK_S) * 2
        while True:
            data = self._process.stdout.read(size)
            if not data:
                return
            samples = array.array("h", data[: len(data) - len(data) % 2])
            with self._lock:
                self.chunks.append((time.monotonic(), rms(samples)))

    def since(self, moment):
        with self._lock:
            return [c for c in self.chunks if c[0] >= moment]

    def first_loud(self, moment):
        return next((t for t, level in self.since(moment) if level > LOUD), None)

    def quiet_from(self, moment, hold_s=0.25):
        """The end of the last loud chunk after `moment` that is followed by `hold_s` of quiet."""
        chunks = self.since(moment)
        last_loud = moment
        for t, level in chunks:
            if level > LOUD:
                last_loud = t
            elif t - last_loud >= hold_s:
                return last_loud
        return None

    def stop(self):
        self._process.terminate()
        self._process.wait(5)


class DebugLog:
    """The client's debug lines that carry a moment: "<area>: <text> at <µs> us"."""

    LINE = re.compile(r"plimochat-DEBUG: [0-9:.]+: (.*?): (.*) at (\d+) us$")

    def __init__(self, path):
        self._path = path

    def moments(self, area, prefix, after):
        found = []
        with open(self._path, errors="replace") as log:
            for line in log:
                m = self.LINE.search(line.strip())
                if m and m.group(1) == area and m.group(2).startswith(prefix):
                    at = int(m.group(3)) / 1e6
                    if at >= after:
                        found.append(at)
        return found

    def first(self, area, prefix, after):
        found = self.moments(area, prefix, after)
        return found[0] if found else None


def pcm_of(wav):
    """The sentence as raw 16 kHz mono PCM16."""
    out = subprocess.run(["sox", wav, "-t", "raw", "-r", str(RATE), "-c", "1", "-e", "signed", "-b", "16", "-"],
                         check=True, capture_output=True)
    return out.stdout


def main():
    pulse_folder = tempfile.mkdtemp(prefix="plimo-pulse-")
    os.chmod(pulse_folder, 0o700)
    server = start_pulse(pulse_folder)
    listeners = []
    feeder = None
    try:
        with service_double(BUILD, "--demo") as (_service, origin), private_home() as home:
            # The reading's window is three segments: 4.5 s, still going when the last round's speech is decided.
            control(origin, "/_control/voice_bot", {"reply": "Chào bạn. Mình nghe rõ rồi. Hôm nay đẹp thật.",
                                                    "segments": 6, "segment_ms": SEGMENT_MS})
            sentences = {}
            for key, text in (("first", FIRST), ("over", OVER)):
                wav = os.path.join(home, key + ".wav")
                subprocess.run(["espeak-ng", "-v", "vi", "-s", "150", "-w", wav, text], check=True)
                sentences[key] = pcm_of(wav)
            config = os.path.join(home, "config", "plimochat")
            os.makedirs(config, mode=0o700, exist_ok=True)
            with open(key_file(config, "plimochat.voice_barge_in"), "w") as f:
                f.write("on")
            log_path = os.path.join(BUILD, "barge_in_client.log")  # kept for a look at the moments
            os.environ["G_MESSAGES_DEBUG"] = "plimochat"
            with open(log_path, "w") as log_file, app_on(BUILD, home, origin, stderr=log_file) as app:
                log = DebugLog(log_path)
                sign_in_demo(NAME, app)
                _me, _bot, chat = open_echo_bot_chat(NAME, app, origin)
                widen_window(app, 1440, 800)
                speaker = Listener("speaker.monitor")
                mic = Listener("mic")
                listeners += [speaker, mic]
                feeder = subprocess.Popen(["pacat", "--playback", "--raw", "--latency-msec=10", "--format=s16le",
                                           "--rate=%d" % RATE, "--channels=1", "--device=mic_feed"],
                                          stdin=subprocess.PIPE)

                def say(pcm):
                    feeder.stdin.write(pcm)
                    feeder.stdin.flush()

                def voice_messages():
                    found = get_control(origin, "/_control/chats/%d/messages" % chat["id"])["messages"]
                    return len([m for m in found if m.get("file", {}).get("kind") == "voice"])

                press(NAME, app, "voice-chat-open")
                def call_line():
                    header = shown_id("chat-header")
                    return header is not None and header.description == "đang gọi thoại"

                wait_until(NAME, "the voice chat runs", call_line, app)
                time.sleep(4)  # the ring and the connected tone
                sent = voice_messages()
                asked = time.monotonic()
                say(sentences["first"])
                rows = []
                for round_no in range(1, ROUNDS + 1):
                    audible = wait_until(NAME, "round %d: the reply was read aloud" % round_no,
                                         lambda: log.first("voice chat", "reading audible", asked), app, 60)
                    wait_until(NAME, "round %d: the last sentence left" % round_no,
                               lambda: voice_messages() > sent, app, 30)
                    sent = voice_messages()
                    into = 1.3 + 0.25 * ((round_no - 1) % 10)
                    while time.monotonic() < audible + into:
                        time.sleep(0.005)
                    asked = time.monotonic()
                    say(sentences["over"])
                    onset = wait_until(NAME, "round %d: the speech reached the microphone" % round_no,
                                       lambda: mic.first_loud(asked), app, 10)
                    quiet = wait_until(NAME, "round %d: the speaker never went quiet" % round_no,
                                       lambda: speaker.quiet_from(asked), app, 10)
                    row = {"onset": onset, "quiet": quiet}
                    for key, area, prefix in (("decided", "voice chat mic", "VadBargeIn"),
                                              ("pause asked", "voice chat", "pause asked"),
                                              ("player paused", "audio", "player paused")):
                        row[key] = log.first(area, prefix, asked)
                    rows.append(row)
                    if row["player paused"] is None:
                        # The reading went on to its end (or the rest of it) under the user's speech.
                        print("round %2d, %.2f s into the reading: no barge-in, quiet %+.3f s"
                              % (round_no, into, quiet - onset), flush=True)
                    else:
                        print("round %2d, %.2f s into the reading: decided %+.3f s, pause asked %+.3f s, "
                              "player paused %+.3f s, quiet %+.3f s"
                              % (round_no, into, row["decided"] - onset, row["pause asked"] - onset,
                                 row["player paused"] - onset, quiet - onset), flush=True)

                def median(key, base="onset"):
                    found = [r[key] - r[base] for r in rows if r[key] is not None and r[base] is not None]
                    return statistics.median(found) if found else float("nan")

                missed = len([r for r in rows if r["player paused"] is None])
                if missed:
                    print("rounds without a barge-in: %d of %d" % (missed, len(rows)))
                print("speech onset to the barge-in decision: %.3f s (median; the rule takes 0.3 s of speech)"
                      % median("decided"))
                print("decision to the reading's pause asked: %.3f s" % median("pause asked", "decided"))
                print("pause asked to the player paused: %.3f s" % median("player paused", "pause asked"))
                print("player paused to a quiet speaker: %.3f s" % median("quiet", "player paused"))
                total = median("quiet")
                print("speech onset to a quiet speaker: %.3f s (median of %d; goal under %.1f s)%s"
                      % (total, len(rows), GOAL_S, "" if total < GOAL_S else "  OVER THE GOAL"))
    finally:
        if feeder is not None:
            feeder.stdin.close()
            feeder.terminate()
            feeder.wait(5)
        for listener in listeners:
            listener.stop()
        server.terminate()
        server.wait(5)
        shutil.rmtree(pulse_folder, ignore_errors=True)


main()
