# A file in a chat homed on a further server, opened from the chat by a click: the real application
# signed in to the double's demo world, whose home server lists a second double (sharing its ticket
# secret) as a further server; that server holds a person chat whose last message carries a file. A
# click on the file's tile fetches it from that server (never from the home server, never with
# "Không kết nối được máy chủ.") and hands the downloaded file to the desktop's application for its
# type, here a small opener of the private home that keeps a copy of what it was given.
# Usage: file_elsewhere.py <build dir> [screenshot folder]

import os
import sys

from e2e_kit import (app_on, control, default_handler, fail, find_label, press, private_home, requests, screenshot, service_double,
                     sign_in_demo, wait_shown, wait_until)

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "file_elsewhere"
SECRET = "e2e-file-elsewhere-tickets"
CHAT = 9077
FILE = "f-9077"
PERSON = {"id": CHAT, "username": "minh_xa", "name": "Minh Xa"}
NO_SERVER = "Không kết nối được máy chủ."


def further_server(home, further):
    """The home server lists `further`, which homes Minh Xa's chat: one message carrying a file."""
    control(home, "/_control/rules", {"method": "GET", "path": "/api/v1/servers", "times": 0, "status": 200,
                                      "body": {"servers": [{"url": further}]}})
    file = {"id": FILE, "kind": "document", "name": "bao-cao.bin", "mime": "application/octet-stream", "size": 8}
    message = {"id": 9, "bot_id": CHAT, "text": "", "date": 1700000009, "sender": "bot", "file": file}
    row = {"person": PERSON, "last_message": message, "read_id": 0, "bot_read_id": 0, "unread": 0}
    control(further, "/_control/rules", {"method": "GET", "path": "/api/v1/chats", "times": 0, "status": 200,
                                         "body": {"chats": [row]}})
    control(further, "/_control/rules", {"method": "GET", "path": "/api/v1/people/%d/messages" % CHAT, "times": 0, "status": 200,
                                         "body": {"person": PERSON, "messages": [message]}})
    for server in (home, further):
        control(server, "/_control/rules", {"method": "GET", "path": "/api/v1/files/" + FILE, "times": 0, "status": 200,
                                            "body_text": "12345678", "content_type": "application/octet-stream"})


def install_opener(home):
    """The desktop's default application for the file's type on `home` (by its name or by its bytes,
    which read as text): it copies the file it opens to the path it returns."""
    opened = os.path.join(home, "opened.bin")
    default_handler(home, "e2e-opener", '#!/bin/sh\ncp "$1" "%s.part" && mv "%s.part" "%s"\n' % (opened, opened, opened),
                    "%f", ["application/octet-stream", "text/plain"])
    return opened


def opened_bytes(path):
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def main():
    with service_double(BUILD, "--origin-name", "further", "--ticket-secret", SECRET) as (_, further), \
            service_double(BUILD, "--demo", "--ticket-secret", SECRET) as (_, origin), private_home() as home:
        # The rules stand before the sign-in, whose entry asks the home server for its list of servers.
        further_server(origin, further)
        opened = install_opener(home)
        with app_on(BUILD, home, origin) as app:
            sign_in_demo(NAME, app)
            press(NAME, app, "home-tab-people")
            press(NAME, app, "chat-" + PERSON["username"])
            wait_shown(NAME, app, "composer")
            press(NAME, app, "file-" + FILE)
            path = "/api/v1/files/" + FILE
            wait_until(NAME, "the file was not fetched from the server that homes the chat",
                       lambda: [r for r in requests(further, path) if r["method"] == "GET" and r["status"] == 200], app)
            wait_until(NAME, "the downloaded file did not reach the desktop's application",
                       lambda: opened_bytes(opened) == b"12345678", app)
            screenshot(SHOTS, "file_elsewhere_opened.png")
            if requests(origin, path):
                fail(NAME, "the file was asked of the home server")
            if find_label(NO_SERVER) is not None:
                fail(NAME, "the chat showed %r" % NO_SERVER)
    print(NAME + ": passed")


main()
