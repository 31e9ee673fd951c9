# What the voice chat scenarios share: a private PulseAudio whose default microphone is a test source
# (what plays into its "mic_feed" sink is what it hears) and whose default speaker is a null sink, and
# a window wide enough for the docked panel beside the open chat.

import os
import subprocess
import time

from e2e_kit import fail


def pactl(*args):
    return subprocess.run(["pactl", *args], check=True, capture_output=True, text=True).stdout.strip()


def start_pulse(folder):
    with open(os.path.join(folder, "server.pa"), "w") as pa:
        pa.write("load-module module-native-protocol-unix socket=%s/native auth-anonymous=1\n" % folder)
    env = dict(os.environ, XDG_RUNTIME_DIR=folder, HOME=folder)
    server = subprocess.Popen(["pulseaudio", "-n", "-F", os.path.join(folder, "server.pa"), "--daemonize=no",
                               "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes"],
                              env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.environ["PULSE_SERVER"] = "unix:%s/native" % folder
    deadline = time.time() + 10
    while True:
        try:
            pactl("info")
            break
        except subprocess.CalledProcessError:
            if time.time() > deadline:
                fail("voice chat", "the private sound server did not start")
            time.sleep(0.05)
    pactl("load-module", "module-null-sink", "sink_name=speaker", "norewinds=1")
    pactl("load-module", "module-null-sink", "sink_name=mic_feed", "norewinds=1")
    pactl("load-module", "module-remap-source", "source_name=mic", "master=mic_feed.monitor")
    pactl("set-default-sink", "speaker")
    pactl("set-default-source", "mic")
    return server


def widen_window(app, width, height):
    """Resizes the application's window: the docked panel takes 381 px of it, and the home screen keeps the
    open chat beside its list only from 900 px on."""
    found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(app.pid)], check=True,
                           capture_output=True, text=True).stdout.split()
    for window in found:
        subprocess.run(["xdotool", "windowsize", window, str(width), str(height)], check=True)
