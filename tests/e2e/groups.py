# Groups in the real application against the double's demo world, through the accessibility tree as a
# person would use them: from the account menu's "Tạo nhóm" a group with a title, Minh and the demo bot
# as lead bot (the double receives the title, the members in pick order and the lead bot; the new group
# heads its section's rows); then the demo group's info from its chat header: members with their
# role texts, adding the bot, making it the lead bot, making the group public (the public name first,
# then the flag) and copying the invite link (read back from the clipboard). Between the two, a group
# of another person's that the user has open beside the list removes the user: the pane closes and a
# notice says why; in a narrow window, where the group's chat is a page of its own, that page goes
# back to the list and the notice says why too.
# Usage: groups.py <build dir> [screenshot folder]

import json
import sys
import time
import urllib.request

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402
import pyatspi  # noqa: E402

from e2e_kit import (account_id, bring_into_view, click_node, control, fail, find_all, find_label,  # noqa: E402
                     get_control, get_json, press, requests, resize_window, screenshot, showing, showing_under,
                     signed_in_app, type_into, wait_shown, wait_until)

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "groups"
GROUP_BASE = 1000000000000
TOKEN = "groups-token"


def wait_requests(run, what, method, path, count):
    """The requests of `method` to `path`, once the double has logged `count` of them."""
    def logged():
        return [r for r in requests(run.origin, path) if r["method"] == method]
    wait_until(NAME, what, lambda: len(logged()) >= count, run.app)
    return [json.loads(r["body"]) if r.get("body") else None for r in logged()]


def api(origin, method, path, token, body=None):
    """A request of another person's session to the double."""
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(origin + path, data=data, method=method,
                                     headers={"Authorization": "Bearer " + token, "Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=5) as answer:
        return json.load(answer)


def label_text(wanted):
    nodes = find_all(lambda node: node.get_accessible_id() == wanted and showing(node))
    return nodes[0].queryText().getText(0, -1) if nodes else None


def top_of(node):
    return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).y


def choose(app, wanted, index):
    """Chooses the item `index` of the drop-down with that id as a person does: a click opens its list,
    a click on the item picks it and closes the list."""
    drop_down = press(NAME, app, wanted)

    def items():
        return showing_under(drop_down, lambda n: n.getRole() == pyatspi.ROLE_MENU_ITEM)
    listed = wait_until(NAME, "the drop-down %r did not open its list" % wanted,
                        lambda: (lambda found: len(found) > index and found)(items()), app)
    click_node(NAME, app, listed[index])
    wait_until(NAME, "the drop-down %r kept its list open" % wanted, lambda: not items(), app)


def main():
    with signed_in_app(BUILD, NAME, "--demo-token", TOKEN) as run:
        app, origin = run.app, run.origin
        me = account_id(origin, "demo")
        minh = account_id(origin, "minh")
        bot = account_id(origin, "echo_bot")

        # ---- Creating a group ----
        press(NAME, app, "account-menu")
        press(NAME, app, "menu-new-group")
        wait_shown(NAME, app, "group-create-screen")
        type_into(NAME, app, "group-title", "Nhóm dự án")
        type_into(NAME, app, "member-search", "min")
        press(NAME, app, "pick-minh")
        wait_shown(NAME, app, "chip-minh")
        type_into(NAME, app, "member-search", "echo")
        press(NAME, app, "pick-echo_bot")
        wait_shown(NAME, app, "chip-echo_bot")
        choose(app, "group-leader", 1)
        screenshot(SHOTS, "groups_create.png")
        press(NAME, app, "group-create")
        bodies = wait_requests(run, "the double received no new group", "POST", "/api/v1/groups", 1)
        if bodies[0] != {"title": "Nhóm dự án", "members": [minh, bot], "leader_id": bot}:
            fail(NAME, "the creation sent %r" % bodies[0])
        wait_until(NAME, "the creation screen stayed", lambda: not showing(_first("group-create-screen")), app)
        groups = {c["title"]: -c["seen_as"] - GROUP_BASE
                  for c in get_control(origin, "/_control/chats?account=%d" % me)["chats"] if c["kind"] == "group"}
        new_gid, old_gid = groups["Nhóm dự án"], groups["Nhóm bạn bè"]
        # A group with a bot in it is listed in the Bot section, and the new one heads it.
        press(NAME, app, "home-tab-bot")
        new_row = wait_shown(NAME, app, "chat-group-%d" % new_gid)
        echo_row = wait_shown(NAME, app, "chat-echo_bot")
        if top_of(echo_row) < top_of(new_row):
            fail(NAME, "the echo bot's chat lies above the new group")
        screenshot(SHOTS, "groups_created.png")
        press(NAME, app, "home-tab-people")

        # ---- Removed from another person's group ----
        control(origin, "/_control/accounts", {"username": "hoa", "name": "Hoa Lê", "token": "hoa-token"})
        hoa_chat = api(origin, "POST", "/api/v1/groups", "hoa-token",
                       {"title": "Nhóm của Hoa", "members": [me]})["group"]["id"]
        hoa_gid = -hoa_chat - GROUP_BASE
        press(NAME, app, "chat-group-%d" % hoa_gid)
        hoa_screen = "chat-screen-%d" % hoa_chat
        wait_shown(NAME, app, hoa_screen)
        api(origin, "DELETE", "/api/v1/groups/%d/members/%d" % (hoa_gid, me), "hoa-token")
        # The pane closes; the notice (not the closed pane's page) then tells why.
        wait_until(NAME, "the removed group's pane stays", lambda: not showing(_first(hoa_screen)), app)
        wait_until(NAME, "no notice says the user was removed",
                   lambda: find_label("Anh/chị đã bị mời ra khỏi nhóm") is not None, app)
        screenshot(SHOTS, "groups_removed.png")

        # ---- Removed while the group's chat is a page of its own (narrow window) ----
        notice = "Anh/chị đã bị mời ra khỏi nhóm"
        wait_until(NAME, "the first notice stays", lambda: find_label(notice) is None, app)
        resize_window(NAME, app, 800)
        wait_shown(NAME, app, "home-tab-bar")
        second_chat = api(origin, "POST", "/api/v1/groups", "hoa-token",
                          {"title": "Nhóm thứ hai của Hoa", "members": [me]})["group"]["id"]
        second_gid = -second_chat - GROUP_BASE
        press(NAME, app, "chat-group-%d" % second_gid)
        second_screen = "chat-screen-%d" % second_chat
        wait_shown(NAME, app, second_screen)
        wait_until(NAME, "the chat covers the list", lambda: not showing(_first("home-tab-bar")), app)
        api(origin, "DELETE", "/api/v1/groups/%d/members/%d" % (second_gid, me), "hoa-token")
        wait_until(NAME, "the removed group's page stays", lambda: not showing(_first(second_screen)), app)
        wait_shown(NAME, app, "home-tab-bar")
        wait_until(NAME, "no notice says the user was removed", lambda: find_label(notice) is not None, app)
        screenshot(SHOTS, "groups_removed_narrow.png")
        resize_window(NAME, app, 1180)
        wait_until(NAME, "the window stays narrow", lambda: not showing(_first("home-tab-bar")), app)

        # ---- The demo group's info ----
        press(NAME, app, "chat-group-%d" % old_gid)
        wait_shown(NAME, app, "chat-screen-%d" % (-old_gid - GROUP_BASE))
        press(NAME, app, "chat-header")
        wait_shown(NAME, app, "group-info")
        wait_shown(NAME, app, "member-minh")
        for username, role in (("demo", "Chủ nhóm"), ("minh", "Thành viên"), ("lan", "Thành viên")):
            text = label_text("member-role-" + username)
            if text != "@%s · %s" % (username, role):
                fail(NAME, "the row of %s reads %r" % (username, text))
        screenshot(SHOTS, "groups_info.png")

        # Add the bot.
        press(NAME, app, "group-add-member")
        wait_shown(NAME, app, "members-dialog")
        type_into(NAME, app, "member-search", "echo")
        press(NAME, app, "pick-echo_bot")
        wait_shown(NAME, app, "chip-echo_bot")
        press(NAME, app, "members-add")
        path = "/api/v1/groups/%d" % old_gid
        added = wait_requests(run, "the double received no new member", "POST", path + "/members", 1)
        if added[0].get("account_id") != bot:
            fail(NAME, "the add sent %r" % added[0])
        wait_shown(NAME, app, "member-echo_bot")

        # Make it the lead bot.
        press(NAME, app, "member-menu-echo_bot")
        press(NAME, app, "make-leader-echo_bot")
        roles = wait_requests(run, "the double received no role", "POST", path + "/members/%d/role" % bot, 1)
        if roles[0] != {"role": "leader"}:
            fail(NAME, "the role change sent %r" % roles[0])
        wait_until(NAME, "the bot's row does not read the lead bot",
                   lambda: label_text("member-role-echo_bot") == "@echo_bot · Trưởng nhóm", app)

        # Public: the name first, then the flag.
        press(NAME, app, "group-public")
        wait_shown(NAME, app, "group-username-dialog")
        type_into(NAME, app, "group-username", "ban_be_demo")
        screenshot(SHOTS, "groups_public_name.png")
        press(NAME, app, "group-username-save")
        sent = wait_requests(run, "the double did not get both settings", "PUT", path + "/settings", 2)
        if sent[:2] != [{"username": "ban_be_demo"}, {"is_public": True}]:
            fail(NAME, "the settings went as %r" % sent)
        wait_until(NAME, "the name row does not show the public link",
                   lambda: (_first("group-name-row").description or "").endswith("/g/ban_be_demo"), app)

        # Copy the invite link and read the clipboard back.
        invite = get_json(origin, path, TOKEN)["group"]["invite_link"]
        bring_into_view(NAME, app, "group-invite-copy")
        press(NAME, app, "group-invite-copy")
        clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
        deadline = time.monotonic() + 10
        while clipboard.wait_for_text() != invite:
            if time.monotonic() > deadline:
                fail(NAME, "the clipboard holds %r, not the invite link" % clipboard.wait_for_text())
            time.sleep(0.2)
        screenshot(SHOTS, "groups_info_public.png")
    print("groups: passed")


def _first(wanted):
    nodes = find_all(lambda node: node.get_accessible_id() == wanted)
    return nodes[0] if nodes else None


main()
