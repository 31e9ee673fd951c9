# The offline start of the real application: a stored session while the server is down shows the
# reconnecting splash (never the sign-in page, which would throw the user out of a valid session),
# and once the server comes up on the same address the account is entered without any action. What
# failed to load while the server was still half there comes by itself: the folders whose load failed
# at the entry appear with the home socket's first connection, and a chat whose history failed loads
# when the connection returns. The saved-messages row shows its newest note from the entry on.
# Usage: offline_start.py <build dir> [screenshot folder]

import json
import socket
import sys
import time
import urllib.request

from e2e_kit import (account_id, app_on, chat_between, control, expect_home, fail, find_id, find_label, get_json,
                     open_echo_bot_chat, plant_session, press, private_home, requests, screenshot, showing,
                     start_service, stop_service, wait_for, wait_shown, wait_until)

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "offline_start"
TOKEN = "offline-start-token"
SPLASH_TEXT = "Đang kết nối lại…"
# The session check is retried 5 s, then 15 s after the failure before: the second retry comes 20 s
# after the start at the latest.
ENTER_LIMIT_S = 30
NOTE = "Ghi chú lưu từ trước"  # saved on another device before this start
HISTORY_FAILED = "Không tải được tin nhắn · Thử lại"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def demo_service(port):
    return start_service(BUILD, "--port", str(port), "--demo-token", TOKEN)


def post_json(origin, path, body):
    request = urllib.request.Request(origin + path, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json", "Authorization": "Bearer " + TOKEN})
    with urllib.request.urlopen(request, timeout=5) as answer:
        return json.load(answer)


def half_there(origin, me, history):
    """The server as it comes back: a note saved on another device, the first folder load refused, and
    the echo bot's history refused until the rules go."""
    post_json(origin, "/api/v1/chats/%d/messages" % me, {"text": NOTE})
    control(origin, "/_control/rules", {"method": "GET", "path": "/api/v1/folders", "times": 1, "status": 503})
    control(origin, "/_control/rules", {"method": "GET", "path": history, "times": 0, "status": 503})


def loads_by_itself(app, origin, history):
    """Opened while its history is refused, the chat shows the failure; once the server answers again
    and the connection comes back, the history loads without the retry being pressed."""
    press(NAME, app, "home-tab-bot")
    open_echo_bot_chat(NAME, app, origin)
    retry = wait_shown(NAME, app, "retry-history")
    if retry.name != HISTORY_FAILED:
        fail(NAME, "the load failure reads %r" % retry.name)
    screenshot(SHOTS, "offline_start_history_failed.png")
    urllib.request.urlopen(urllib.request.Request(origin + "/_control/rules", method="DELETE"), timeout=5).close()
    control(origin, "/_control/sockets/drop", {})
    wait_until(NAME, "the history was not asked again after the connection came back",
               lambda: [r for r in requests(origin, history) if r["method"] == "GET" and r["status"] == 200], app)
    wait_until(NAME, "the load failure stayed after the history loaded",
               lambda: not showing(find_id("retry-history")), app)


def main():
    port = free_port()
    # Learn the demo account once, then take the server down.
    service, origin = demo_service(port)
    account = get_json(origin, "/api/v1/me", TOKEN)["user"]
    stop_service(service)

    service = None
    try:
        with private_home() as home:
            plant_session(home, origin, TOKEN, account)
            with app_on(BUILD, home, origin) as app:
                wait_for(NAME, "the reconnecting splash", lambda: find_label(SPLASH_TEXT), app)
                # The check has failed by now (nothing listens): the splash stays, no page replaces it.
                time.sleep(2)
                if not showing(find_label(SPLASH_TEXT)):
                    fail(NAME, "the splash went while the server is down")
                if find_id("auth-screen") is not None or find_id("home-screen") is not None:
                    fail(NAME, "a page replaced the splash while the server is down")
                screenshot(SHOTS, "offline_start_splash.png")

                service, again = demo_service(port)
                if again != origin or get_json(origin, "/api/v1/me", TOKEN)["user"]["id"] != account["id"]:
                    fail(NAME, "the server came back under another address or account")
                me = account["id"]
                history = "/api/v1/chats/%d/messages" % chat_between(origin, me, account_id(origin, "echo_bot"))["seen_as"]
                half_there(origin, me, history)
                expect_home(NAME, app, account["name"], ENTER_LIMIT_S)
                screenshot(SHOTS, "offline_start_home.png")

                # The saved row's summary is asked at the entry, before anything changed on this device
                # (a tile reads only its name to assistive tools: the picture shows the note under it).
                press(NAME, app, "home-tab-people")
                wait_until(NAME, "the saved-messages summary was not asked at the entry",
                           lambda: [r for r in requests(origin, "/api/v1/saved") if r["status"] == 200], app)
                folder = get_json(origin, "/api/v1/folders", TOKEN)["folders"][0]
                wait_shown(NAME, app, "folder-rail-%d" % folder["id"])
                screenshot(SHOTS, "offline_start_saved_and_folders.png")
                loads_by_itself(app, origin, history)
    finally:
        if service is not None:
            stop_service(service)
    print(NAME + ": passed")


main()
