# Desktop notifications of the real application on the session bus: a message the double delivers
# while the window is not in front becomes one "Notify" call on a fake notification server, with
# the chat's name as its title, the text escaped for the server's markup, the two message actions
# and the message hints in their order; the notification's "default" action sent by another
# connection than the server's opens nothing, and sent by the server it opens that chat.
# Another program's window takes the focus first, as a person turning to it would.
# Usage: desktop_notifications.py <build dir> [screenshot folder]

import contextlib
import json
import os
import queue
import subprocess
import sys
import threading
import time

from e2e_kit import (account_id, control, fail, find_all, person_chat, screenshot, shown_id, signed_in_app, wait_shown)

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "desktop_notifications"
HERE = os.path.dirname(os.path.abspath(__file__))
MINH = "Trần Văn Minh"
TEXT = "Tôm & cua <3"


class Notices:
    """The fake notification server, its calls read as they come."""

    def __init__(self):
        self.process = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "fake_notification_server.py")],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            fail(NAME, "the fake notification server did not start")
        self.calls = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.calls.put(json.loads(line))

    def next_call(self, what, limit_s=15):
        try:
            return self.calls.get(timeout=limit_s)
        except queue.Empty:
            fail(NAME, "no call reached the notification server: " + what)

    def no_call(self, limit_s):
        try:
            call = self.calls.get(timeout=limit_s)
        except queue.Empty:
            return
        fail(NAME, "an unexpected call reached the notification server: %r" % call)

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def stop(self):
        self.process.stdin.close()
        self.process.wait(5)


# A window of another program that takes the keyboard focus (without a window manager, by asking the
# X server directly) and keeps it until it is ended. Its own process keeps it out of the accessibility
# tree this scenario walks.
ELSEWHERE = """
import os, sys
os.environ["NO_AT_BRIDGE"] = "1"
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk
window = Gtk.Window(title="elsewhere")
window.set_default_size(200, 100)
def focus():
    window.get_window().focus(0)
    print("focused", flush=True)
    return False
window.connect("map-event", lambda *_: GLib.timeout_add(100, focus) and False)
window.show_all()
Gtk.main()
"""


def take_focus_elsewhere():
    other = subprocess.Popen(["/usr/bin/python3", "-c", ELSEWHERE], stdout=subprocess.PIPE, text=True)
    if other.stdout.readline().strip() != "focused":
        fail(NAME, "the other window did not take the focus")
    return other


def opened_chat(chat_id):
    """The opened chat's page: its title bar, or the page named after the chat."""
    return shown_id("chat-screen-%d" % chat_id) or shown_id("chat-title")


def check_notify(call):
    if call["call"] != "Notify":
        fail(NAME, "the first call was %r, not Notify" % call)
    expected = {"app_name": "PLIMO Chat", "replaces_id": 0, "summary": MINH, "body": "Tôm &amp; cua &lt;3",
                "actions": ["default", "Mở chat", "reply", "Trả lời"], "timeout": -1}
    for field, value in expected.items():
        if call[field] != value:
            fail(NAME, "Notify's %s is %r, not %r" % (field, call[field], value))
    hints = call["hints"]
    head = [["desktop-entry", "s", "com.brastell.plimochat"], ["category", "s", "im.received"], ["urgency", "y", 1]]
    if hints[:3] != head:
        fail(NAME, "Notify's first hints are %r" % hints[:3])
    sound = hints[3] if len(hints) > 3 else None
    if sound not in (["sound-name", "s", "message-new-instant"], ["suppress-sound", "b", True]):
        fail(NAME, "Notify's sound hint is %r" % sound)
    rest = hints[4:]
    if rest and (len(rest) != 1 or rest[0][0] != "image-path" or not rest[0][2].startswith("file:///")):
        fail(NAME, "Notify's hints after the sound are %r" % rest)


@contextlib.contextmanager
def app_behind_another_window(build, scenario):
    """The demo world's plimochat signed in on its home page with another program's window in front, and
    the fake notification server listening: (the run, as signed_in_app gives it, and the Notices)."""
    notices = Notices()
    elsewhere = None
    try:
        with signed_in_app(build, scenario) as run:
            wait_shown(scenario, run.app, "home-section-bot")
            elsewhere = take_focus_elsewhere()
            yield run, notices
    finally:
        if elsewhere is not None:
            elsewhere.terminate()
            elsewhere.wait(5)
        notices.stop()


def main():
    with app_behind_another_window(BUILD, NAME) as (run, notices):
        app, origin = run.app, run.origin
        if opened_chat(0) is not None:
            fail(NAME, "a chat is open before any notification was clicked")

        me = account_id(origin, "demo")
        chat = person_chat(origin, me, account_id(origin, "minh"))
        control(origin, "/_control/messages", {"chat": chat["id"], "from": account_id(origin, "minh"),
                                               "text": TEXT})
        call = notices.next_call("the message from %s" % MINH)
        check_notify(call)
        notices.no_call(1)

        # Anyone on the bus can send the signal; only the server's own counts.
        notices.send("invoke-other %d default" % call["id"])
        time.sleep(1.5)
        if opened_chat(chat["seen_as"]) is not None:
            fail(NAME, "a stranger's ActionInvoked opened the chat")

        notices.send("invoke %d default" % call["id"])
        wait_for_chat = time.monotonic() + 10
        while opened_chat(chat["seen_as"]) is None:
            if app.poll() is not None:
                fail(NAME, "plimochat ended early with %s" % app.returncode)
            if time.monotonic() > wait_for_chat:
                fail(NAME, "the notification's default action did not open the chat")
            time.sleep(0.2)
        placeholders = find_all(lambda node: (node.get_accessible_id() or "").startswith("chat-screen-"))
        wrong = [n.get_accessible_id() for n in placeholders if n.get_accessible_id() != "chat-screen-%d"
                 % chat["seen_as"]]
        if wrong:
            fail(NAME, "the action opened another chat: %r" % wrong)
        screenshot(SHOTS, "desktop_notifications_opened.png")


if __name__ == "__main__":
    main()
