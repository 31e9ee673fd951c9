# People screens in the real application against the double's demo world, through the accessibility
# tree as a person would use them: Minh's profile from his chat header, adding him as a contact and
# naming him "Minh A" (the double receives the alias; the profile shows it); two of his messages
# selected by a drag and forwarded to Lan (one forward in id order with a client id, told with "Mở");
# then from the people section's "new-message" a search for "hu" (one request, sent once typing
# paused) whose row opens Hương's chat; in "Bot của tôi" a new bot "demo2_bot" whose token reveal shows the token and the
# owner id and stays through Escape until "token-done", then its deletion taking its chat off the
# list; and a share link made on the server showing in the settings page's shared-links list.
# Usage: people.py <build dir> [screenshot folder]

import json
import sys
import time
import urllib.request

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk  # noqa: E402
import pyatspi  # noqa: E402,F401

from e2e_kit import (account_id, bring_into_view, centre, chat_readings, control, drag, fail, find_all,  # noqa: E402
                     find_label, person_chat, press, press_key, requests, screenshot, showing, signed_in_app, type_into,
                     wait_for, wait_shown, wait_until)

NAME = "people"
TOKEN = "people-token"
FIRST = "Mình gửi tài liệu họp sáng mai nhé."
SECOND = "File ở trong thư mục chung."


def reading(text):
    found = chat_readings(text)
    return found[0] if found else None


def label_text(wanted):
    nodes = find_all(lambda node: node.get_accessible_id() == wanted and showing(node))
    return nodes[0].queryText().getText(0, -1) if nodes else None


def main():
    with signed_in_app(BUILD, NAME, "--demo-token", TOKEN) as run:
        app, origin = run.app, run.origin
        me = account_id(origin, "demo")
        minh = account_id(origin, "minh")
        huong = account_id(origin, "huong")

        # ---- Minh's profile ----
        press(NAME, app, "home-tab-people")
        wait_shown(NAME, app, "home-section-people")
        press(NAME, app, "chat-minh")
        wait_shown(NAME, app, "chat-screen-%d" % person_chat(origin, me, minh)["seen_as"])
        press(NAME, app, "chat-header")
        wait_shown(NAME, app, "person-profile")
        if label_text("profile-name") is None:
            fail(NAME, "the profile shows no name")
        if showing_key("profile-edit-contact"):
            press(NAME, app, "profile-remove-contact")
            press(NAME, app, "confirm-ok")
        press(NAME, app, "profile-add-contact")
        wait_shown(NAME, app, "profile-edit-contact")
        press(NAME, app, "profile-edit-contact")
        type_into(NAME, app, "contact-alias", "Minh A")
        press(NAME, app, "contact-alias-save")
        wait_until(NAME, "the profile did not take the alias", lambda: label_text("profile-name") == "Minh A", app)
        puts = [r for r in requests(origin, "/api/v1/contacts/%d" % minh) if r["method"] == "PUT"]
        if not puts or '"Minh A"' not in (puts[-1].get("body") or ""):
            fail(NAME, "the double received no alias: %r" % puts)
        screenshot(SHOTS, "people_profile.png")
        press(NAME, app, "profile-close")
        wait_until(NAME, "the profile stayed", lambda: not showing_key("person-profile"), app)

        # ---- Forwarding two of Minh's messages to Lan ----
        lan = account_id(origin, "lan")
        first = wait_for(NAME, "Minh's first message", lambda: reading(FIRST), app)
        second = wait_for(NAME, "Minh's second message", lambda: reading(SECOND), app)
        drag([centre(first), centre(second)])
        wait_shown(NAME, app, "selection-header")
        press(NAME, app, "selection-forward")
        wait_shown(NAME, app, "forward-target-%d" % lan)
        screenshot(SHOTS, "people_forward_picker.png")
        press(NAME, app, "forward-target-%d" % lan)
        press(NAME, app, "forward-confirm")
        wait_until(NAME, "no forward notice", lambda: find_label("Đã chuyển tiếp") is not None, app)
        if not showing_key("top-notice-action"):
            fail(NAME, "the forward notice offers no action")
        sent = [r for r in requests(origin, "/api/v1/people/%d/forward" % lan) if r["method"] == "POST"]
        if len(sent) != 1:
            fail(NAME, "the double received %d forwards" % len(sent))
        body = json.loads(sent[0].get("body") or "{}")
        ids = body.get("ids") or []
        if body.get("from_chat") != minh or len(ids) != 2 or ids != sorted(ids) or not body.get("client_id"):
            fail(NAME, "the forward carried %r" % body)
        screenshot(SHOTS, "people_forwarded.png")
        wait_until(NAME, "the selection stayed", lambda: not showing_key("selection-header"), app)

        # ---- New message ----
        press(NAME, app, "new-message")
        wait_shown(NAME, app, "new-message-screen")
        type_into(NAME, app, "new-message-search", "hu")
        wait_shown(NAME, app, "new-person-%d" % huong)
        searches = requests(origin, "/api/v1/people/search")
        if len(searches) != 1:
            fail(NAME, "the search sent %d requests" % len(searches))
        screenshot(SHOTS, "people_new_message.png")
        press(NAME, app, "new-person-%d" % huong)
        wait_shown(NAME, app, "chat-screen-%d" % huong)

        # ---- My bots ----
        press(NAME, app, "account-menu")
        press(NAME, app, "menu-mybots")
        wait_shown(NAME, app, "create-bot")
        press(NAME, app, "create-bot")
        type_into(NAME, app, "new-bot-name", "Demo hai")
        type_into(NAME, app, "new-bot-username", "demo2_bot")
        press(NAME, app, "new-bot-create")
        wait_shown(NAME, app, "bot-token")
        if label_text("owner-id") != str(me):
            fail(NAME, "the reveal shows the owner id %r" % label_text("owner-id"))
        screenshot(SHOTS, "people_bot_token.png")
        press_key(NAME, Gdk.KEY_Escape)
        time.sleep(0.5)
        if not showing_key("bot-token"):
            fail(NAME, "Escape closed the token reveal")
        press(NAME, app, "token-done")
        wait_until(NAME, "the reveal stayed", lambda: not showing_key("bot-token"), app)
        bot = account_id(origin, "demo2_bot")
        # A word to the new (echoing) bot puts its chat in the list.
        post_json(origin, "/api/v1/chats/%d/messages" % bot, {"text": "Chào bot mới."}, TOKEN)
        press(NAME, app, "mybots-close")
        press(NAME, app, "home-tab-bot")
        wait_shown(NAME, app, "chat-demo2_bot")
        press(NAME, app, "account-menu")
        press(NAME, app, "menu-mybots")
        wait_shown(NAME, app, "delete-demo2_bot")
        press(NAME, app, "delete-demo2_bot")
        press(NAME, app, "confirm-ok")
        wait_shown(NAME, app, "mybots-empty")
        press(NAME, app, "mybots-close")
        wait_until(NAME, "the deleted bot stayed in the chat list", lambda: not showing_key("chat-demo2_bot"), app)
        press(NAME, app, "home-tab-people")

        # ---- Shared links ----
        made = control(origin, "/_control/files", {"account": me, "peer": minh, "name": "bao-cao.pdf",
                                                   "side": "user", "text": "x"})
        link = post_json(origin, "/api/v1/share-links", {"bot_id": minh, "file_id": made["id"]}, TOKEN)["link"]
        press(NAME, app, "account-menu")
        press(NAME, app, "menu-settings")
        wait_shown(NAME, app, "settings-close")
        bring_into_view(NAME, app, "set-shared-links")
        press(NAME, app, "set-shared-links")
        wait_shown(NAME, app, "shared-link-%d" % link["id"])
        screenshot(SHOTS, "people_shared_links.png")


def post_json(origin, path, body, token):
    request = urllib.request.Request(origin + path, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json", "Authorization": "Bearer " + token})
    with urllib.request.urlopen(request, timeout=5) as answer:
        return json.load(answer)


def showing_key(wanted):
    return any(showing(node) for node in find_all(lambda node: node.get_accessible_id() == wanted))


BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None

if __name__ == "__main__":
    main()
