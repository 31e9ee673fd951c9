# A missed call in the real application: a person rings the demo account through the double's
# relay while its window is hidden; the desktop gets the incoming-call notification with its answer
# and decline buttons; the caller gives up, the notification goes and a missed-call notification
# names the caller. With the window back, the calls item counts the miss, the calls tab lists the call
# and showing it sends one seen mark. A call given up while the window is in front leaves no
# missed-call notification.
# The caller is a plain WebSocket client of the double, signed in as another of its people.
# Usage: calls_missed.py <build dir> [screenshot folder]

import json
import subprocess
import sys
import time
import urllib.request
import uuid

import gi

gi.require_version("Soup", "3.0")
from gi.repository import GLib, Soup  # noqa: E402

from desktop_notifications import Notices  # noqa: E402
from e2e_kit import (account_id, fail, find_id, requests, screenshot, shown_id, signed_in_app,  # noqa: E402
                     wait_shown, wait_until, press)

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "calls_missed"
MINH = "Trần Văn Minh"


class Caller:
    """A person on the double's live socket, sending call frames as a client would."""

    def __init__(self, origin, username):
        body = json.dumps({"username": username, "password": "demo1234"}).encode()
        request = urllib.request.Request(origin + "/api/v1/login", data=body, method="POST",
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=5) as answer:
            token = json.load(answer)["token"]
        self.session = Soup.Session()
        message = Soup.Message.new("GET", origin.replace("http", "ws", 1) + "/api/v1/ws")
        message.get_request_headers().append("Authorization", "Bearer " + token)
        self.connection = None
        self.frames = []
        self.session.websocket_connect_async(message, None, None, GLib.PRIORITY_DEFAULT, None, self._connected)
        self.spin_until(lambda: self.connection is not None, "the caller's socket")

    def _connected(self, session, result):
        self.connection = session.websocket_connect_finish(result)
        self.connection.connect("message", self._message)

    def _message(self, _connection, _kind, data):
        self.frames.append(json.loads(data.get_data().decode()))

    def spin_until(self, done, what, limit_s=10):
        context = GLib.MainContext.default()
        end = time.monotonic() + limit_s
        while not done():
            if time.monotonic() > end:
                fail(NAME, "waited in vain for " + what)
            context.iteration(False)
            time.sleep(0.01)

    def send(self, frame):
        self.connection.send_text(json.dumps(frame))
        GLib.MainContext.default().iteration(False)

    def frame(self, kind, call_id):
        self.spin_until(lambda: any(f.get("type") == kind and f.get("call_id") == call_id for f in self.frames),
                        "a %s frame" % kind)


def window_id():
    found = subprocess.run(["xdotool", "search", "--name", "PLIMO Chat"], capture_output=True, text=True)
    ids = found.stdout.split()
    if not ids:
        fail(NAME, "no window of plimochat")
    return ids[0]


def category(call):
    return {name: value for name, _kind, value in call["hints"]}.get("category")


def notify(notices, what, wanted):
    """The next Notify call whose title starts with `wanted`; the ids closed before it come too. The
    chat's own notification of the call message may come between."""
    closed = []
    while True:
        call = notices.next_call(what)
        if call["call"] != "Notify":
            closed.append(call["id"])
        elif call["summary"].startswith(wanted):
            return call, closed


def ring(caller, demo):
    call_id = uuid.uuid4().hex
    caller.send({"type": "call_invite", "call_id": call_id, "peer_id": demo})
    caller.frame("call_sent", call_id)
    return call_id


def main():
    notices = Notices()
    try:
        with signed_in_app(BUILD, NAME) as run:
            app, origin = run.app, run.origin
            wait_shown(NAME, app, "home-section-bot")
            demo = account_id(origin, "demo")
            caller = Caller(origin, "minh")

            # In the background the call rings on the desktop, then leaves its trace.
            window = window_id()
            subprocess.run(["xdotool", "windowunmap", "--sync", window], check=True)
            time.sleep(1)
            call_id = ring(caller, demo)
            incoming, _ = notify(notices, "the incoming call", MINH)
            if incoming["summary"] != MINH or incoming["actions"] != ["answer", "Nghe", "decline", "Từ chối"]:
                fail(NAME, "the incoming call's notification is %r" % incoming)
            if category(incoming) != "call.incoming":
                fail(NAME, "the incoming call's hints are %r" % incoming["hints"])
            caller.send({"type": "call_end", "call_id": call_id, "reason": "cancel"})
            missed, closed = notify(notices, "the missed call", "Cuộc gọi nhỡ")
            if incoming["id"] not in closed:
                fail(NAME, "the incoming call's notification stayed")
            if missed["summary"] != "Cuộc gọi nhỡ từ " + MINH or missed["body"] != "Mở mục Cuộc gọi":
                fail(NAME, "the missed call's notification is %r" % missed)

            # Back in front: the count, the row and one seen mark.
            subprocess.run(["xdotool", "windowmap", "--sync", window], check=True)
            subprocess.run(["xdotool", "windowfocus", "--sync", window], check=False)
            item = wait_shown(NAME, app, "home-tab-calls")
            wait_until(NAME, "the calls item's count", lambda: item.name.startswith("Cuộc gọi, "), app)
            seen_before = len(requests(origin, "/api/v1/calls/seen"))
            press(NAME, app, "home-tab-calls")
            wait_shown(NAME, app, "call-" + call_id)
            wait_until(NAME, "the seen mark", lambda: len(requests(origin, "/api/v1/calls/seen")) > seen_before, app)
            time.sleep(1)
            if len(requests(origin, "/api/v1/calls/seen")) != seen_before + 1:
                fail(NAME, "showing the calls tab sent more than one seen mark")
            screenshot(SHOTS, "calls_missed_tab.png")

            # In front, a call given up leaves no missed-call notification.
            second = ring(caller, demo)
            notify(notices, "the second incoming call", MINH)
            caller.send({"type": "call_end", "call_id": second, "reason": "cancel"})
            wait_shown(NAME, app, "call-" + second)
            deadline = time.monotonic() + 2
            while time.monotonic() < deadline:
                try:
                    call = notices.calls.get(timeout=0.2)
                except Exception:
                    continue
                if call["call"] == "Notify" and call["summary"].startswith("Cuộc gọi nhỡ"):
                    fail(NAME, "a call missed in front was notified: %r" % call)
            # Two missed calls in a row from one person share a row.
            row = wait_shown(NAME, app, "call-" + second)
            wait_until(NAME, "the row of both calls", lambda: row.name == MINH + " (2)", app)
            if find_id("call-" + call_id) is not None and shown_id("call-" + call_id) is not None:
                fail(NAME, "the first call keeps a row of its own")
            screenshot(SHOTS, "calls_missed_grouped.png")
    finally:
        notices.stop()
    print(NAME + ": passed")


if __name__ == "__main__":
    main()
