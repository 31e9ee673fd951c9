# Desktop notifications of an application started hidden in the tray, as the autostart entry starts it
# ("--hidden"): its window never shows, and a message another person sends reaches the notification
# server with the chat's name and the text, without the window having been opened once.
# Usage: hidden_start_notifications.py <build dir> [screenshot folder]

import subprocess
import sys

import tray_host
from desktop_notifications import Notices
from e2e_kit import (account_id, app_on, control, fail, get_control, person_chat, plant_demo_session, private_home,
                     screenshot, service_double, wait_until)

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "hidden_start_notifications"
MINH = "Trần Văn Minh"
TEXT = "Chiều nay họp lúc 3 giờ nhé"
# A hidden start waits for its tray; everything it loads comes after the first frame.
START_S = 30


def shown_windows(app):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.pid)], capture_output=True,
                           text=True).stdout.split()
    return found


def main():
    # A panel's tray answers: the hidden start stays hidden rather than showing the window it could not
    # put into a tray.
    if tray_host.start_tray_host() is None:
        fail(NAME, "the tray host did not take its bus name")
    notices = Notices()
    try:
        with service_double(BUILD, "--demo") as (_, origin), private_home() as home:
            account = plant_demo_session(home, origin)
            with app_on(BUILD, home, origin, args=("--hidden",)) as app:
                me = account["id"]
                wait_until(NAME, "the hidden application never opened its live socket",
                           lambda: [s for s in get_control(origin, "/_control/sockets")["sockets"]
                                    if s["account"] == me and s["open"]], app, START_S)
                if shown_windows(app):
                    fail(NAME, "the window shows after a hidden start")

                minh = account_id(origin, "minh")
                control(origin, "/_control/messages", {"chat": person_chat(origin, me, minh)["id"], "from": minh,
                                                       "text": TEXT})
                call = notices.next_call("the message from %s" % MINH)
                if call["call"] != "Notify" or call["summary"] != MINH or call["body"] != TEXT:
                    fail(NAME, "the notification server got %r" % call)
                if shown_windows(app):
                    fail(NAME, "the window showed for the notification")
                screenshot(SHOTS, "hidden_start_notifications.png")
    finally:
        notices.stop()
    print(NAME + ": passed")


if __name__ == "__main__":
    main()
