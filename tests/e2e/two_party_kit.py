# Two people, each at a desktop of their own, talking through one service double: what the scenarios
# with two real plimochat processes share (calls, later group rooms).
#
# An accessibility driver only sees the display and bus it was started on, so each person is a
# "party" process of its own: tests/e2e/run gives it a private Xvfb, session bus and accessibility
# bus; in it the party starts its own PulseAudio (null sinks and a test microphone), a fake
# notification server and plimochat on a private home with a planted session, then carries out the
# scenario's requests, one JSON line each way. The scenario itself (under a run of its own, whose
# display it leaves alone) holds the double and the relay and asks each party what it sees, as two
# people comparing their screens.
#
# The party's side: two_party_kit.py --serve <build dir> <origin> <token> <account json> <shots>
# <scenario> <label> reads {"op", "args"} lines on standard input (an op is a public method of Desk)
# and answers each with {"ok": value} or {"error": text} on standard output.

import contextlib
import json
import math
import os
import secrets
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import types
import urllib.request

import e2e_kit
from e2e_kit import fail

HERE = os.path.dirname(os.path.abspath(__file__))
STARTUP_S = 60
# A single request waits at most this long for its answer (a request that waits on the screen bounds
# itself below this).
ANSWER_S = 45


def free_port():
    """A port free for UDP and TCP on 127.0.0.1 now, below the ephemeral range, as the relay needs."""
    for _ in range(50):
        port = 20000 + secrets.randbelow(12000)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp, \
                socket.socket(socket.AF_INET, socket.SOCK_STREAM) as tcp:
            try:
                udp.bind(("127.0.0.1", port))
                tcp.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise RuntimeError("no free port for the relay")


@contextlib.contextmanager
def turn_relay(origin):
    """coturn on 127.0.0.1 with a shared secret, named to the double as its relay: the double then
    answers the relay address with time-limited credentials signed under that secret."""
    folder = tempfile.mkdtemp(prefix="plimo-turn-")
    port = free_port()
    secret = secrets.token_hex(16)
    log = open(os.path.join(folder, "turnserver.log"), "w")
    server = subprocess.Popen(
        ["turnserver", "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1", "--listening-port=%d" % port,
         "--use-auth-secret", "--static-auth-secret=" + secret, "--realm=plimo.test", "--fingerprint", "--no-tls",
         "--no-dtls", "--no-cli", "--allow-loopback-peers", "--no-multicast-peers", "--log-file=stdout",
         "--simple-log", "--pidfile=" + os.path.join(folder, "turnserver.pid")],
        stdout=log, stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + 10
        while True:
            with socket.socket() as probe:
                if probe.connect_ex(("127.0.0.1", port)) == 0:
                    break
            if server.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the relay did not start: " + open(log.name).read()[-2000:])
            time.sleep(0.05)
        e2e_kit.control(origin, "/_control/settings", {"turn": {
            "urls": ["turn:127.0.0.1:%d?transport=udp" % port, "turn:127.0.0.1:%d?transport=tcp" % port],
            "secret": secret}})
        yield port
    finally:
        server.terminate()
        try:
            server.wait(5)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
        log.close()
        shutil.rmtree(folder, ignore_errors=True)


def make_person(origin, username, name, features=("calls", "people_chat")):
    """An account made through the double's control interface with `features` on, as the control
    interface answers it: {"id", "user", "token"}."""
    return e2e_kit.control(origin, "/_control/accounts", {
        "username": username, "password": "demo1234", "name": name,
        "features": {feature: True for feature in features}})


def api_post(origin, path, token, body):
    request = urllib.request.Request(origin + path, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json", "Authorization": "Bearer " + token})
    with urllib.request.urlopen(request, timeout=5) as answer:
        return json.load(answer)


# ---- The scenario's side --------------------------------------------------------------------------

class Party:
    """One person's desktop, seen from the scenario: every method not defined here is a request the
    party carries out (see Desk below) and its answer."""

    def __init__(self, scenario, label, build, origin, made, shots):
        self.scenario = scenario
        self.label = label
        env = {k: v for k, v in os.environ.items()
               if k not in ("PLIMO_E2E_INNER", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "DBUS_SESSION_BUS_PID",
                            "PULSE_SERVER", "AT_SPI_BUS_ADDRESS", "XAUTHORITY")}
        account = {"id": made["id"], "username": made["user"]["username"], "name": made["user"]["name"]}
        self.process = subprocess.Popen(
            [os.path.join(HERE, "run"), os.path.join(HERE, "two_party_kit.py"), "--serve", build, origin,
             made["token"], json.dumps(account), shots or "", scenario, label],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True, start_new_session=True)
        self._ready = False

    def wait_ready(self):
        if not self._ready:
            answer = self._answer("the party's start", STARTUP_S)
            if answer.get("error"):
                fail(self.scenario, "%s did not start: %s" % (self.label, answer["error"]))
            self._ready = True

    def _answer(self, what, limit_s):
        deadline = time.monotonic() + limit_s
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                fail(self.scenario, "%s gave no answer to %s" % (self.label, what))
            readable, _, _ = select.select([self.process.stdout], [], [], left)
            if readable:
                line = self.process.stdout.readline()
                if not line:
                    fail(self.scenario, "%s ended during %s" % (self.label, what))
                return json.loads(line)

    def request(self, op, *args):
        self.wait_ready()
        self.process.stdin.write(json.dumps({"op": op, "args": list(args)}, ensure_ascii=False) + "\n")
        self.process.stdin.flush()
        answer = self._answer(op, ANSWER_S)
        if "error" in answer:
            fail(self.scenario, "%s: %s" % (self.label, answer["error"]))
        return answer["ok"]

    def __getattr__(self, op):
        if op.startswith("_"):
            raise AttributeError(op)
        return lambda *args: self.request(op, *args)

    def close(self):
        try:
            self.process.stdin.close()
        except OSError:
            pass
        try:
            self.process.wait(20)
        except subprocess.TimeoutExpired:
            # Terminated, the party's run still ends what it started (its bus and the services on
            # it, its sound server) and unmounts its folder; killed, it could not.
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()


@contextlib.contextmanager
def two_parties(scenario, build, origin, people, shots):
    """A Party for each of `people` (pairs of a label and the control interface's answer for the
    account), started side by side; all of them end with the block."""
    parties = []
    try:
        for label, made in people:
            parties.append(Party(scenario, label, build, origin, made, shots))
        for party in parties:
            party.wait_ready()
        yield parties
    except BaseException:
        # What each screen showed when it went wrong, for whoever reads the failure.
        for party in parties:
            if party._ready and party.process.poll() is None:
                with contextlib.suppress(BaseException):
                    party.request("screenshot", "%s_failed_%s.png" % (scenario, party.label))
        raise
    finally:
        for party in parties:
            party.close()


@contextlib.contextmanager
def calling_pair(scenario, build, shots, first, second):
    """The double and a real relay, two people with calls (`first` and `second`, each a user name and a
    name) whose chat holds a first message from `first`, and a party for each. Yields the run: its
    `origin`, the accounts as made (`made_a`, `made_b`) and the parties (`a`, `b`)."""
    with e2e_kit.service_double(build) as (_service, origin), turn_relay(origin):
        made_a = make_person(origin, *first)
        made_b = make_person(origin, *second)
        api_post(origin, "/api/v1/people/%d/messages" % made_b["id"], made_a["token"],
                 {"text": "Chào " + second[1].split()[-1], "client_id": "first-hello"})
        with two_parties(scenario, build, origin, [(first[0], made_a), (second[0], made_b)], shots) as (a, b):
            yield types.SimpleNamespace(origin=origin, made_a=made_a, made_b=made_b, a=a, b=b)


def hears(scenario, party, hertz, what, limit_s=20):
    """Waits until `party`'s speaker plays `hertz` (± 5 Hz) above -30 dBFS; the last measure."""
    heard = []

    def check():
        heard.append(party.listen(1.5))
        last = heard[-1]
        return abs(last["hertz"] - hertz) <= 5 and last["dbfs"] > -30 and last

    return e2e_kit.wait_until(scenario, "%s did not hear %s: %r" % (party.label, what, heard[-3:]), check, None,
                              limit_s)


def wait_both(scenario, what, check, parties, limit_s=e2e_kit.LIMIT_S):
    """Waits until `check(party)` holds for every party; their values in order."""
    return [e2e_kit.wait_until(scenario, "%s on %s" % (what, party.label), lambda p=party: check(p), None, limit_s)
            for party in parties]


# ---- The party's side -----------------------------------------------------------------------------

def tone_file(folder, hertz):
    """A sine at `hertz` (half scale, 48 kHz stereo, 3 s) as a WAV file: the voice a microphone hears."""
    path = os.path.join(folder, "tone-%d.wav" % hertz)
    subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", "-b", "16", path, "synth", "3", "sine", str(hertz),
                    "vol", "0.5"], check=True, capture_output=True)
    return path


def sound_measure(path):
    """sox's figures for a recording: its RMS level in dBFS (-1000 for silence) and its rough frequency."""
    out = subprocess.run(["sox", path, "-n", "remix", "1", "stat"], capture_output=True, text=True).stderr
    figures = {}
    for line in out.splitlines():
        if ":" in line:
            key, value = line.split(":", 1)
            figures[key.strip()] = value.strip()
    rms = float(figures.get("RMS     amplitude", "0") or 0)
    return {"dbfs": 20 * math.log10(rms) if rms > 0 else -1000.0,
            "hertz": float(figures.get("Rough   frequency", "0") or 0)}


def close_request(window_id):
    """Sends the window a WM_DELETE_WINDOW request, the message a window manager sends when its close
    button is clicked."""
    import ctypes
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("message", ClientMessage), ("pad", ctypes.c_long * 24)]

    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("no X display")
    try:
        event = Event()
        event.message.type = 33  # ClientMessage
        event.message.window = int(window_id)
        event.message.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.message.format = 32
        event.message.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.message.data[1] = 0  # CurrentTime
        if not x11.XSendEvent(display, int(window_id), 0, 0, ctypes.byref(event)):
            raise RuntimeError("the close request was not sent")
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


class Desk:
    """What a party does on its own display: plimochat signed in on a private home, with a private
    sound server and notification server. Each public method is a request the scenario may send."""

    def __init__(self, build, origin, token, account, shots, scenario, label):
        self.scenario = scenario + " (" + label + ")"
        self.label = label
        self.shots = shots or None
        self._window_id = None
        self._build, self._origin, self._account = build, origin, account
        from desktop_notifications import Notices
        from desktop_keyring import unlocked_keyring
        from tray_host import start_tray_host
        self._stack = contextlib.ExitStack()
        try:
            self.home = self._stack.enter_context(e2e_kit.private_home())
            self.pulse = self._stack.enter_context(e2e_kit.private_pulse())
            self.notices = Notices()
            self._stack.callback(self.notices.stop)
            e2e_kit.plant_session(self.home, origin, token, account)
            # The device's room key lives in the desktop keyring, as on a signed-in desktop.
            self._stack.enter_context(unlocked_keyring(self.scenario, self.home))
            # A panel's tray, as on a desktop: the application's tray icon and menu come up on it.
            self.tray = start_tray_host()
            if self.tray is None:
                fail(self.scenario, "the tray host did not take its bus name")
            self.app = self._stack.enter_context(e2e_kit.app_on(build, self.home, origin))
            e2e_kit.expect_home(self.scenario, self.app, account["name"], STARTUP_S)
        except BaseException:
            # The sound server and the others would outlive the display.
            self._stack.close()
            raise

    def _close(self):
        self._stack.close()

    # Screen -------------------------------------------------------------------------------------
    def wait_shown(self, wanted, limit_s=e2e_kit.LIMIT_S):
        e2e_kit.wait_shown(self.scenario, self.app, wanted, limit_s)
        return True

    def shown(self, wanted):
        return e2e_kit.shown_id(wanted) is not None

    def wait_gone(self, wanted, limit_s=e2e_kit.LIMIT_S):
        e2e_kit.wait_until(self.scenario, "%r still shows" % wanted, lambda: e2e_kit.shown_id(wanted) is None,
                           self.app, limit_s)
        return True

    def press(self, wanted):
        e2e_kit.press(self.scenario, self.app, wanted)
        return True

    def name_of(self, wanted):
        """The accessible name of the showing node with that id, or None."""
        node = e2e_kit.shown_id(wanted)
        return node.name if node is not None else None

    def description_of(self, wanted):
        """The accessible description of the showing node with that id, or None."""
        node = e2e_kit.shown_id(wanted)
        return node.description if node is not None else None

    def text_of(self, wanted):
        """The text of the showing label or field with that id, or None."""
        node = e2e_kit.shown_id(wanted)
        if node is None:
            return None
        try:
            return node.queryText().getText(0, -1)
        except NotImplementedError:
            return node.name

    def wait_until_text(self, wanted, prefix, limit_s=e2e_kit.LIMIT_S):
        """Waits until the showing node with that id reads a text starting with `prefix`; the text."""
        seen = []

        def check():
            seen.append(self.text_of(wanted))
            return (seen[-1] or "").startswith(prefix) and seen[-1]
        return e2e_kit.wait_until(self.scenario, "%r never read %r (last %r)" % (wanted, prefix, seen[-1:]), check,
                                  self.app, limit_s)

    def texts_under(self, wanted):
        """The labels under the showing node with that id, in the tree's order (None when it does not
        show)."""
        node = e2e_kit.shown_id(wanted)
        return e2e_kit.texts_under(node) if node is not None else None

    def names_under(self, wanted):
        """The accessible names of every node under the showing node with that id (buttons, which
        keep their labels to themselves, included), in the tree's order; None when it does not show."""
        node = e2e_kit.shown_id(wanted)
        if node is None:
            return None
        out = []

        def walk(n):
            try:
                for child in n:
                    if child.name:
                        out.append(child.name)
                    walk(child)
            except Exception:  # noqa: BLE001 (a node that went while read)
                pass
        walk(node)
        return out

    def _window(self):
        if self._window_id is None:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.app.pid)],
                                   capture_output=True, text=True).stdout.split()
            if not found:
                raise RuntimeError("plimochat shows no window")
            self._window_id = found[0]
        return self._window_id

    def key(self, keysym_name, with_control=False):
        """A key pressed on the application's window, which takes the keyboard first (there is no
        window manager to give it the focus)."""
        from gi.repository import Gdk
        subprocess.run(["xdotool", "windowfocus", "--sync", self._window()], check=True, capture_output=True)
        e2e_kit.press_key(self.scenario, getattr(Gdk, "KEY_" + keysym_name), with_control)
        return True

    def _iconified(self):
        """Whether the application's window is told to be iconified, as GTK took the last change of
        its state (the application follows the same state)."""
        import pyatspi
        frames = [frame for app in pyatspi.Registry.getDesktop(0) for frame in app]
        return any(frame.getState().contains(pyatspi.STATE_ICONIFIED) for frame in frames)

    def quit_from_tray(self):
        """Clicks "Thoát PLIMO Chat" in the tray's menu and waits until the application has ended."""
        e2e_kit.wait_until(self.scenario, "the tray's menu has no quit entry",
                           lambda: self.tray.click("Thoát PLIMO Chat"), self.app)
        e2e_kit.wait_until(self.scenario, "the application did not end after its quit",
                           lambda: self.app.poll() is not None, None)
        return self.app.returncode

    def close_window(self):
        """Asks the window to close, as its title bar's close button does through a window manager
        (there is none here: the request goes to the window directly), and waits until the
        application has ended."""
        close_request(self._window())
        e2e_kit.wait_until(self.scenario, "the application did not end after its window closed",
                           lambda: self.app.poll() is not None, None)
        return self.app.returncode

    def terminate(self):
        """Sends the application SIGTERM, as a session's end does, and waits until it has ended."""
        self.app.send_signal(signal.SIGTERM)
        e2e_kit.wait_until(self.scenario, "the application did not end after SIGTERM",
                           lambda: self.app.poll() is not None, None)
        return self.app.returncode

    def restart_without_tray(self):
        """The panel's tray goes away, and plimochat starts again on the same home: with no tray host
        to answer, its window's close button quits."""
        if self.tray is not None:
            if not self.tray.stop():
                fail(self.scenario, "the tray host kept its bus name")
            self.tray = None
        self.app = self._stack.enter_context(e2e_kit.app_on(self._build, self.home, self._origin))
        self._window_id = None
        e2e_kit.expect_home(self.scenario, self.app, self._account["name"], STARTUP_S)
        return True

    def hide_window(self):
        """The window goes off the screen, as when the person turned to something else."""
        subprocess.run(["xdotool", "windowunmap", "--sync", self._window()], check=True, capture_output=True)
        e2e_kit.wait_until(self.scenario, "the window never went away", self._iconified, self.app)
        return True

    def show_window(self):
        window = self._window()
        subprocess.run(["xdotool", "windowmap", "--sync", window], check=True, capture_output=True)
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=False, capture_output=True)
        e2e_kit.wait_until(self.scenario, "the window never came back", lambda: not self._iconified(), self.app)
        self.wait_shown("home-screen")
        return True

    def resize(self, width, height):
        """The window takes that size, as a person dragging its corner would (no window manager here:
        the window is resized directly), and the application has laid itself out again."""
        window = self._window()
        subprocess.run(["xdotool", "windowsize", "--sync", window, str(width), str(height)], check=True,
                       capture_output=True)
        e2e_kit.wait_until(self.scenario, "the window never took %dx%d" % (width, height),
                           lambda: self._size() == (width, height), self.app)
        return True

    def _size(self):
        import pyatspi
        for app in pyatspi.Registry.getDesktop(0):
            for frame in app:
                extents = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                return (extents.width, extents.height)
        return None

    def screenshot(self, name):
        e2e_kit.screenshot(self.shots, name)
        return True

    # Notifications ------------------------------------------------------------------------------
    def _next_call(self, what, matches, limit_s):
        """The next call to the notification server that `matches`; other calls before it are passed
        over."""
        deadline = time.monotonic() + limit_s
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError("no call to the notification server: " + what)
            call = self.notices.next_call(what, left)
            if matches(call):
                return call

    def notice(self, summary_prefix, category=None, limit_s=15):
        """The next Notify whose title starts with `summary_prefix` (and of `category`, when given)."""
        def matches(call):
            hints = {name: value for name, _kind, value in call.get("hints", [])}
            return (call["call"] == "Notify" and call["summary"].startswith(summary_prefix)
                    and (category is None or hints.get("category") == category))
        return self._next_call("a notification titled %r" % summary_prefix, matches, limit_s)

    def notice_closed(self, notification_id, limit_s=15):
        """Waits until the application withdraws the notification with that id."""
        self._next_call("the withdrawal of notification %d" % notification_id,
                        lambda call: call["call"] == "CloseNotification" and call["id"] == notification_id, limit_s)
        return True

    def notice_action(self, notification_id, key):
        self.notices.send("invoke %d %s" % (notification_id, key))
        return True

    # Sound --------------------------------------------------------------------------------------
    def feed_tone(self, hertz):
        """The test microphone hears a steady sine at `hertz` from now on."""
        self.pulse.feed_microphone("testmic", tone_file(self.home, hertz))
        return True

    def listen(self, seconds):
        """What the default output plays over `seconds`, measured: {"dbfs", "hertz"}."""
        path = os.path.join(self.home, "heard.wav")
        self.pulse.record_monitor("alpha", seconds, path)
        return sound_measure(path)


def serve(argv):
    build, origin, token, account, shots, scenario, label = argv
    # Standard output carries the answers only: whatever else the party or its helpers print goes to
    # standard error.
    answers = os.fdopen(os.dup(1), "w")
    os.dup2(2, 1)

    def say(record):
        answers.write(json.dumps(record, ensure_ascii=False) + "\n")
        answers.flush()

    try:
        desk = Desk(build, origin, token, json.loads(account), shots, scenario, label)
    except BaseException as error:  # noqa: BLE001 (fail() exits; its text went to standard error)
        say({"error": "%s: %s" % (type(error).__name__, error)})
        return 1
    say({"ok": True})
    try:
        for line in sys.stdin:
            request = json.loads(line)
            method = getattr(Desk, request["op"], None)
            if request["op"].startswith("_") or not callable(method):
                say({"error": "no request %r" % request["op"]})
                continue
            try:
                say({"ok": method(desk, *request["args"])})
            except SystemExit:
                say({"error": "%s failed (see its standard error)" % request["op"]})
            except Exception as error:  # noqa: BLE001 (the scenario reports it)
                say({"error": "%s: %s: %s" % (request["op"], type(error).__name__, error)})
    finally:
        desk._close()
    return 0


if __name__ == "__main__" and len(sys.argv) > 1 and sys.argv[1] == "--serve":
    sys.exit(serve(sys.argv[2:]))
