# The offline start of the real application: a stored session while the server is down shows the
# reconnecting splash (never the sign-in page, which would throw the user out of a valid session),
# and once the server comes up on the same address the account is entered without any action.
# Usage: offline_start.py <build dir> [screenshot folder]

import socket
import sys
import time

from e2e_kit import (app_on, expect_home, fail, find_id, find_label, get_json, plant_session, private_home, screenshot,
                     showing, start_service, stop_service, wait_for)

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "offline_start"
TOKEN = "offline-start-token"
SPLASH_TEXT = "Đang kết nối lại…"
# The session check is retried 5 s, then 15 s after the failure before: the second retry comes 20 s
# after the start at the latest.
ENTER_LIMIT_S = 30


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def demo_service(port):
    return start_service(BUILD, "--port", str(port), "--demo-token", TOKEN)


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
                expect_home(NAME, app, account["name"], ENTER_LIMIT_S)
                screenshot(SHOTS, "offline_start_home.png")
    finally:
        if service is not None:
            stop_service(service)
    print(NAME + ": passed")


main()
