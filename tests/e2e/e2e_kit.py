# What the end-to-end scenarios share: the service double started and controlled, the device's
# stores planted the way the application keeps them, the real plimochat started on a private home,
# and the accessibility tree searched as a person would look at the window.

import contextlib
import ctypes
import ctypes.util
import json
import locale
import os
import shutil
import subprocess
import sys
import tempfile
import time
import types
import urllib.request

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402
import pyatspi  # noqa: E402

LIMIT_S = 10


def fail(scenario, text):
    print(scenario + ": " + text, file=sys.stderr)
    sys.exit(1)


def start_service(build, *args):
    """The service double on 127.0.0.1; returns the process and its origin."""
    service = subprocess.Popen([os.path.join(build, "plimo_dev_service"), "--exit-with-stdin", *args],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    origin = None
    while origin is None:
        line = service.stdout.readline()
        if not line:
            raise RuntimeError("the service double did not start")
        if line.startswith("listening "):
            origin = line.strip()[len("listening "):]
    return service, origin


def stop_service(service):
    service.stdin.close()
    service.wait(5)


def control(origin, path, body):
    request = urllib.request.Request(origin + path, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=5) as answer:
        return json.load(answer)


def get_json(origin, path, token):
    request = urllib.request.Request(origin + path, headers={"Authorization": "Bearer " + token})
    with urllib.request.urlopen(request, timeout=5) as answer:
        return json.load(answer)


def login(origin, username, password="demo1234"):
    """A fresh session token of the double's account `username`, as its sign-in answers it."""
    return control(origin, "/api/v1/login", {"username": username, "password": password})["token"]


def call_as(origin, token, method, path, body=None, content_type="application/json"):
    """One API request of the session `token`; its answer as JSON. `body` goes as JSON, or as is when
    it is bytes (of `content_type`)."""
    data = body if isinstance(body, bytes) or body is None else json.dumps(body).encode()
    request = urllib.request.Request(origin + path, data=data, method=method,
                                     headers={"Authorization": "Bearer " + token, "Content-Type": content_type})
    with urllib.request.urlopen(request, timeout=5) as answer:
        return json.load(answer)


def upload_avatar(origin, token, picture):
    """Uploads the bytes `picture` as the account's avatar, as a client does; the new avatar id."""
    boundary = "plimo-e2e-boundary"
    body = (("--%s\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"avatar.png\"\r\n"
             "Content-Type: application/octet-stream\r\n\r\n" % boundary).encode() + picture
            + ("\r\n--%s--\r\n" % boundary).encode())
    return call_as(origin, token, "POST", "/api/v1/me/avatar", body,
                   "multipart/form-data; boundary=" + boundary)["avatar"]


def get_control(origin, path):
    with urllib.request.urlopen(origin + path, timeout=5) as answer:
        return json.load(answer)


def account_id(origin, username):
    """The double's id of the account `username`."""
    for account in get_control(origin, "/_control/accounts")["accounts"]:
        if account["username"] == username:
            return account["id"]
    raise RuntimeError("the double has no account %r" % username)


def chat_between(origin, me, other, kind=None):
    """The double's row of the chat between the two accounts (of `kind` when given): its own "id", and
    "seen_as", the id the application knows it by."""
    for chat in get_control(origin, "/_control/chats?account=%d" % me)["chats"]:
        if (kind is None or chat["kind"] == kind) and sorted(chat.get("members", [])) == sorted([me, other]):
            return chat
    raise RuntimeError("the double has no chat between %d and %d" % (me, other))


def open_echo_bot_chat(scenario, app, origin):
    """Opens the demo account's chat with the echo bot from its home tile and waits for its composer;
    the demo account's id, the bot's, and the double's row of the chat (as chat_between gives it)."""
    wait_shown(scenario, app, "home-section-bot")
    me = account_id(origin, "demo")
    bot = account_id(origin, "echo_bot")
    press(scenario, app, "chat-echo_bot")
    wait_shown(scenario, app, "composer")
    return me, bot, chat_between(origin, me, bot)


def person_chat(origin, me, other):
    return chat_between(origin, me, other, kind="person")


def key_file(config, key):
    # The device key-value store's file name of a key: anything but letters, digits, ".", "_" and "-"
    # becomes "_".
    name = "".join(c if c.isascii() and (c.isalnum() or c in "._-") else "_" for c in key)
    return os.path.join(config, name)


def plant_session(home, origin, token, account):
    """A signed-in session as the application leaves it: the token file and the signed-in record."""
    config = os.path.join(home, "config", "plimochat")
    os.makedirs(config, mode=0o700, exist_ok=True)
    with open(os.open(os.path.join(config, "session"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write(token)
    with open(key_file(config, "plimochat.signed_in." + origin), "w") as f:
        json.dump({"id": account["id"], "username": account["username"], "name": account["name"]}, f)


def plant_demo_session(home, origin):
    """The double's "demo" account signed in on `home`, as plant_session leaves it: the account."""
    token = login(origin, "demo")
    account = get_json(origin, "/api/v1/me", token)["user"]
    plant_session(home, origin, token, account)
    return account


def _walk_apps(visit):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        found = _walk(app, 0, visit)
        if found is not None:
            return found
    return None


def _walk(node, depth, visit):
    # Depth-first; a node that goes away while it is read counts as absent. The cap only guards against
    # a tree that loops: the hosts around the application (calls, voice chat) put a message's controls
    # more than 40 levels down.
    if node is None or depth > 60:
        return None
    try:
        if visit(node):
            return node
        children = list(node)
    except Exception:
        return None
    for child in children:
        found = _walk(child, depth + 1, visit)
        if found is not None:
            return found
    return None


def find_id(wanted):
    return _walk_apps(lambda node: node.get_accessible_id() == wanted)


def find_all(keep):
    """Every node `keep` accepts, in the tree's order."""
    found = []
    _walk_apps(lambda node: keep(node) and found.append(node))
    return found


def find_label(text):
    return _walk_apps(lambda node: node.getRole() == pyatspi.ROLE_LABEL and node.name == text)


def showing(node):
    try:
        return node is not None and node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def showing_under(root, keep):
    """Every showing node under `root` (itself included) that `keep` accepts, in the tree's order; what
    lies under an accepted node is not looked at, and a node that goes away while it is read is absent."""
    found = []

    def walk(node):
        try:
            if keep(node) and showing(node):
                found.append(node)
                return
            for child in node:
                walk(child)
        except Exception:
            pass
    walk(root)
    return found


def chat_readings(text):
    """Every showing label or text of the open chat screen that reads `text` (the composer's field left
    out), top to bottom."""
    def reads(node):
        if node.get_accessible_id() == "composer":
            return False
        if node.name == text:
            return True
        return (node.getRole() in (pyatspi.ROLE_LABEL, pyatspi.ROLE_TEXT, pyatspi.ROLE_PARAGRAPH)
                and node.queryText().getText(0, -1) == text)
    screens = find_all(lambda node: (node.get_accessible_id() or "").startswith("chat-screen-") and showing(node))
    found = showing_under(screens[0], reads) if screens else []
    return sorted(found, key=lambda node: node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).y)


def texts_under(node):
    out = []

    def walk(n):
        try:
            if n.getRole() == pyatspi.ROLE_LABEL:
                out.append(n.name)
            for child in n:
                walk(child)
        except Exception:
            pass

    walk(node)
    return out


def wait_for(scenario, what, find, app, limit_s=LIMIT_S):
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        if app.poll() is not None:
            fail(scenario, "plimochat ended early with %s" % app.returncode)
        found = find()
        if showing(found):
            return found
        time.sleep(0.2)
    fail(scenario, "%s did not show" % what)


def _arrived(value):
    # An accessible node with no children is falsy: only None, False and empty collections mean "not yet".
    if value is None or value is False:
        return False
    return not (isinstance(value, (list, tuple, dict, str)) and len(value) == 0)


def wait_until(scenario, what, check, app=None, limit_s=LIMIT_S):
    """Polls `check` until it gives a value and returns that value; fails the scenario with `what` (or
    what it answers, when it is a function: the last thing seen) when the time runs out or `app`
    ended."""
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        if app is not None and app.poll() is not None:
            fail(scenario, "plimochat ended early with %s" % app.returncode)
        try:
            value = check()
        except Exception as error:  # noqa: BLE001
            # A busy application answers an accessibility call late: that is "not yet", not a failure.
            if "timeout from dbind" not in str(error):
                raise
            value = None
        if _arrived(value):
            return value
        time.sleep(0.2)
    fail(scenario, what() if callable(what) else what)


def wait_for_id(scenario, wanted, app, limit_s=LIMIT_S):
    return wait_for(scenario, "nothing with the accessible id %r" % wanted, lambda: find_id(wanted), app, limit_s)


def shown_id(wanted):
    """The showing node with that id (a hidden control may share it)."""
    return _walk_apps(lambda node: node.get_accessible_id() == wanted and showing(node))


def wait_shown(scenario, app, wanted, limit_s=LIMIT_S):
    return wait_for(scenario, "nothing showing with the accessible id %r" % wanted, lambda: shown_id(wanted), app,
                    limit_s)


def bring_into_view(scenario, app, wanted):
    """A control further down a scrolled page: focusing it scrolls it into view, as Tab would."""
    node = None
    deadline = time.monotonic() + LIMIT_S
    while node is None and time.monotonic() < deadline:
        node = find_id(wanted)
        if node is None:
            time.sleep(0.2)
    if node is None:
        fail(scenario, "nothing with the accessible id %r" % wanted)
    node.queryComponent().grabFocus()
    return wait_shown(scenario, app, wanted)


def type_into(scenario, app, wanted, text):
    field = wait_shown(scenario, app, wanted)
    editable = field.queryEditableText()
    editable.setTextContents(text)
    # A password field reads back as bullets: only its length can be seen.
    shown = field.queryText().getText(0, -1)
    if shown != text and len(shown) != len(text):
        fail(scenario, "the field %r did not take the text" % wanted)


def _extents(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.x + box.width, box.y + box.height


def _ancestors(node):
    """The nodes around `node` up to its window (the child of the application), nearest first."""
    found = []
    parent = node.parent
    while parent is not None and parent.getRole() != pyatspi.ROLE_APPLICATION:
        found.append(parent)
        parent = parent.parent
    return found


_OWN_WINDOWS = (pyatspi.ROLE_MENU, pyatspi.ROLE_WINDOW, pyatspi.ROLE_TOOL_TIP)
_SCROLLERS = (pyatspi.ROLE_SCROLL_PANE, pyatspi.ROLE_VIEWPORT)


def _told(box):
    # A box with no size (a plain holder) or no place (a viewport that reports itself as not showing
    # gives the least integer) tells nothing.
    x0, y0, x1, y1 = box
    return x1 > x0 and y1 > y0 and x0 > -(1 << 30) and y0 > -(1 << 30)


def _inside(box, around):
    return around[0] <= box[0] and around[1] <= box[1] and box[2] <= around[2] and box[3] <= around[3]


def _visible_part(node):
    """The part of the node's box its window shows: what the scrolled panes around it and its window
    leave uncut; None when nothing of it shows. A popup that stands outside the control that opened it
    (a menu button's popover) is cut by its window alone."""
    x0, y0, x1, y1 = _extents(node)
    around = _ancestors(node)
    inner, inner_box = node, (x0, y0, x1, y1)
    popup = False
    for parent in around:
        box = _extents(parent)
        if not (_told(box) and showing(parent)):
            continue
        if not popup and parent.getRole() not in _SCROLLERS and inner.getRole() not in _SCROLLERS \
                and _told(inner_box) and not _inside(inner_box, box) and parent is not around[-1]:
            popup = True
        if parent.getRole() in _SCROLLERS and not popup or parent is around[-1]:
            x0, y0, x1, y1 = max(x0, box[0]), max(y0, box[1]), min(x1, box[2]), min(y1, box[3])
        if parent.getRole() in _OWN_WINDOWS:
            # A drop-down's list, a menu: a window of its own, not cut by the control that opened it.
            break
        inner, inner_box = parent, box
    if x1 <= x0 or y1 <= y0:
        return None
    return x0, y0, x1, y1


# How much of a control that is partly cut by its pane's edge must show to be clicked where it shows.
_ENOUGH_PX = 40


def _in_view(node):
    """Whether enough of the node shows to click it: all of it, or at least _ENOUGH_PX of it across and
    down (a row taller than its pane)."""
    part = _visible_part(node)
    if part is None:
        return False
    x0, y0, x1, y1 = _extents(node)
    px0, py0, px1, py1 = part
    return px1 - px0 >= min(x1 - x0, _ENOUGH_PX) and py1 - py0 >= min(y1 - y0, _ENOUGH_PX)


_scales = {}


def _scale(app, node):
    """How many screen pixels one of the application's pixels takes (GDK_SCALE): the accessibility
    tree gives places in the application's pixels, the pointer moves in the screen's. Found by
    matching the node's window with the application's X window of that size."""
    if app.pid in _scales:
        return _scales[app.pid]
    around = _ancestors(node)
    frame = around[-1] if around else node
    fx0, fy0, fx1, fy1 = _extents(frame)
    windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.pid)], capture_output=True,
                             text=True).stdout.split()
    for window in windows:
        shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True,
                               text=True).stdout
        geometry = dict(line.split("=", 1) for line in shell.split() if "=" in line)
        width, height = int(geometry.get("WIDTH", 0)), int(geometry.get("HEIGHT", 0))
        for scale in (1, 2, 3):
            if (width, height) == ((fx1 - fx0) * scale, (fy1 - fy0) * scale):
                _scales[app.pid] = scale
                return scale
    return 1


def _scroll_pane_of(node):
    return next((a for a in _ancestors(node) if a.getRole() == pyatspi.ROLE_SCROLL_PANE), None)


def _into_view(scenario, app, node, what):
    """Brings the node into its window's view, as a person would before clicking it: focusing
    it scrolls its page the way Tab does; a control that takes no focus is scrolled to with the wheel
    over its pane."""
    if _in_view(node):
        return
    try:
        node.queryComponent().grabFocus()
    except Exception:  # noqa: BLE001 (a control that takes no focus)
        pass
    if _settle(lambda: _in_view(node)):
        return
    pane = _scroll_pane_of(node)
    for _ in range(60):
        if pane is None or _in_view(node):
            break
        before = _extents(node)
        button = 4 if before[1] < _extents(pane)[1] else 5
        x, y = _pointer_point(app, node, _visible_part(pane) or _extents(pane))
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", str(button)], check=True)
        if not _settle(lambda: _extents(node) != before):
            break  # the pane scrolls no further
    if not _in_view(node):
        fail(scenario, "%s lies outside its window's view: %r in a window of %r" % (
            what, _extents(node), _extents((_ancestors(node) or [node])[-1])))


def _settle(check, limit_s=1.0):
    """Whether `check` holds within `limit_s` (a scroll or a layout the click waits for)."""
    deadline = time.monotonic() + limit_s
    while True:
        if check():
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)


def _hold_still(scenario, app, node, what):
    """Waits until the node stays where it is (a page that slides in, a list that settles): a click
    goes to where the control is when the button goes down."""
    seen = [_extents(node)]

    def still():
        time.sleep(0.06)
        seen.append(_extents(node))
        return seen[-1] == seen[-2]
    wait_until(scenario, lambda: "%s never came to rest: %r" % (what, seen[-3:]), still, app)


def _pointer_point(app, node, box):
    """The screen point of the middle of `box` (the node's application pixels)."""
    scale = _scale(app, node)
    x0, y0, x1, y1 = box
    return (x0 + x1) * scale // 2, (y0 + y1) * scale // 2


def click_node(scenario, app, node, button=1, what=None):
    """Clicks `node` with the real pointer: brought into view first, then the middle of the part of it
    its window shows, with `button` (1 the primary, 3 the secondary). Returns the node."""
    what = what or "the control %r" % (node.get_accessible_id() or node.name)
    _into_view(scenario, app, node, what)
    _hold_still(scenario, app, node, what)
    part = _visible_part(node)
    if part is None:
        fail(scenario, "%s does not show in its window" % what)
    x, y = _pointer_point(app, node, part)
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True)
    # The pointer there, a tooltip left from where it rested before goes; another program's window
    # (a desktop prompt) would take the click instead.
    wait_until(scenario, lambda: "%s lies under %s" % (what, _covered_by(node, part)),
               lambda: _covered_by(node, part) is None, app)
    # What the pointer left may change the layout under it (a hover look going): a person aims
    # again at where the control now is before pressing.
    _hold_still(scenario, app, node, what)
    part = _visible_part(node) or part
    if _pointer_point(app, node, part) != (x, y):
        x, y = _pointer_point(app, node, part)
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True)
    subprocess.run(["xdotool", "click", str(button)], check=True)
    return node


def _covered_by(node, part):
    """What shows over the middle of `part` and would take a click there: a window of another program
    (a desktop prompt) or a tooltip, told by its program and name; None when nothing does."""
    x, y = (part[0] + part[2]) // 2, (part[1] + part[3]) // 2
    try:
        mine = node.get_process_id()
        around = _ancestors(node)
        top = around[-1] if around else node
    except Exception:  # noqa: BLE001 (a node that went while read: nothing covers it)
        return None
    for program in pyatspi.Registry.getDesktop(0):
        try:
            if program is None:
                continue
            ours = program.get_process_id() == mine
            for window in program:
                if ours and (window == top or window.getRole() != pyatspi.ROLE_TOOL_TIP):
                    continue
                if showing(window) and _inside((x, y, x, y), _extents(window)):
                    return "%s of %s (%r)" % ("a tooltip" if ours else "a window", program.name, window.name)
        except Exception:  # noqa: BLE001 (a program that went while read)
            continue
    return None


def hover_node(app, node):
    """Rests the real pointer on the middle of the part of `node` its window shows."""
    x, y = _pointer_point(app, node, _visible_part(node) or _extents(node))
    # A motion inside the node, then onto its middle: the application sees the pointer arrive and move.
    subprocess.run(["xdotool", "mousemove", "--sync", str(x - 2), str(y)], check=True)
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True)
    return node


def click_where_resting(button=1):
    """A click of `button` where the pointer rests now, without moving it."""
    subprocess.run(["xdotool", "click", str(button)], check=True)


def press(scenario, app, wanted, button=1):
    """Clicks the showing control with that accessible id with the real pointer, as a person would."""
    return click_node(scenario, app, wait_shown(scenario, app, wanted), button, "the control %r" % wanted)


def press_by_action(scenario, app, wanted):
    """Runs the control's own accessibility action. Only for a control no pointer can reach (each call
    says why): everything a person clicks is pressed with press()."""
    node = wanted if not isinstance(wanted, str) else wait_shown(scenario, app, wanted)
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("click", "press", "activate", "toggle"):
            action.doAction(i)
            return node
    action.doAction(0)
    return node


def send_in_composer(scenario, app, text, limit_s=20):
    """Clicks into the open chat's composer, puts `text` in and sends it with Enter."""
    field = press(scenario, app, "composer")
    field.queryEditableText().setTextContents(text)
    wait_until(scenario, "the composer does not hold the text", lambda: field.queryText().getText(0, -1) == text,
               app, limit_s)
    press_key(scenario, Gdk.KEY_Return)
    # Enter takes the text out of the field as it goes.
    wait_until(scenario, "Enter did not send the composer's text", lambda: field.queryText().getText(0, -1) != text,
               app, limit_s)


def requests(origin, path):
    """The requests the service double logged for `path` (without its query)."""
    with urllib.request.urlopen(origin + "/_control/log", timeout=5) as answer:
        log = json.load(answer)["requests"]
    return [r for r in log if r["path"].split("?")[0] == path]


def expect_home(scenario, app, name, limit_s=LIMIT_S):
    """The home screen of the account named `name`, and no sign-in page beside it."""
    page = wait_for_id(scenario, "home-screen", app, limit_s)
    # The account button tells whose account it opens.
    button = wait_for_id(scenario, "account-menu", app, limit_s)
    if button.description != name:
        fail(scenario, "the home screen does not name the account: %r" % button.description)
    if find_id("auth-screen") is not None:
        fail(scenario, "the sign-in page shows with a stored session")
    return page


def sign_in_demo(scenario, app):
    """Signs in as the double's demo account from the sign-in page and waits for its home screen."""
    wait_shown(scenario, app, "auth-screen")
    type_into(scenario, app, "username", "demo")
    type_into(scenario, app, "password", "demo1234")
    press(scenario, app, "submit")
    return expect_home(scenario, app, "Người dùng thử")


def screenshot(shots, name):
    if not shots:
        return
    os.makedirs(shots, exist_ok=True)
    root = Gdk.get_default_root_window()
    # The whole screen: the window (1180 x 780 by default) is wider than a 1024 x 768 cut.
    shot = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
    shot.savev(os.path.join(shots, name), "png", [], [])


# The users' locale: every scenario's plimochat runs under it.
USERS_LOCALE = "vi_VN.UTF-8"


def _users_locale_installed():
    saved = locale.setlocale(locale.LC_ALL)
    try:
        locale.setlocale(locale.LC_ALL, USERS_LOCALE)
        return True
    except locale.Error:
        return False
    finally:
        locale.setlocale(locale.LC_ALL, saved)


def run_app(build, home, origin, stderr=None, args=()):
    """plimochat on `home` against `origin`, with the command-line arguments `args`."""
    # Without the locale, the C library would quietly run the application in C: numbers with a full
    # stop, English collation.
    if not _users_locale_installed():
        fail(os.path.splitext(os.path.basename(sys.argv[0]))[0], "the %s locale is not installed" % USERS_LOCALE)
    env = {name: value for name, value in os.environ.items() if not name.startswith("LC_")}
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
        "PLIMOCHAT_ORIGIN": origin,
        "LANG": USERS_LOCALE,
    })
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    return subprocess.Popen([os.path.join(build, "plimochat"), *args], env=env, stdout=subprocess.DEVNULL,
                            stderr=stderr, text=True)


def stop_app(app):
    app.terminate()
    try:
        app.wait(5)
    except subprocess.TimeoutExpired:
        app.kill()
        app.wait()


@contextlib.contextmanager
def service_double(build, *args):
    """The service double on a free port of 127.0.0.1, started with `args`: (process, origin). It ends
    with the block."""
    service, origin = start_service(build, "--port", "0", *args)
    try:
        yield service, origin
    finally:
        stop_service(service)


@contextlib.contextmanager
def room_media_server(scenario, build, origin):
    """The room media test server on a free port of 127.0.0.1, named to the double as the media
    server of its join answers; it ends with the block (its standard input closes). Without it, a
    room joined never connects. The scenario is skipped where it was not built (no Go)."""
    program = os.path.join(build, "room_media_double", "plimo_room_media_double")
    if not os.access(program, os.X_OK):
        print(scenario + ": skipped, the room media test server was not built (no Go)")
        sys.exit(0)
    # It tells the double when participants leave, as the media service's webhooks do.
    events = origin + "/_control/media/events"
    server = subprocess.Popen([program, "--port", "0", "--exit-with-stdin", "--webhook", events],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        line = server.stdout.readline().strip()
        if not line.startswith("listening http://"):
            fail(scenario, "the room media test server said %r" % line)
        control(origin, "/_control/settings", {"room_media_url": "ws://" + line[len("listening http://"):]})
        yield
    finally:
        # Closing its input ends it; the same stop as the application's if it does not go.
        server.stdin.close()
        stop_app(server)


def default_handler(home, name, script, field, mime_types):
    """Makes the shell script `script` the desktop's default application for `mime_types` in the
    private `home`: a launcher entry plimo-<name>.desktop whose Exec hands the script `field` (%f a
    file, %u an address)."""
    path = os.path.join(home, name)
    with open(path, "w") as f:
        f.write(script)
    os.chmod(path, 0o700)
    entry = "plimo-%s.desktop" % name
    applications = os.path.join(home, "data", "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, entry), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=%s\nExec=%s %s\nMimeType=%s;\nNoDisplay=true\n"
                % (name, path, field, ";".join(mime_types)))
    config = os.path.join(home, "config")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "".join("%s=%s\n" % (mime, entry) for mime in mime_types))


@contextlib.contextmanager
def private_home():
    """A temporary folder that stands for the user's home, removed with everything in it after the
    block."""
    home = tempfile.mkdtemp(prefix="plimo-e2e-")
    try:
        yield home
    finally:
        shutil.rmtree(home, ignore_errors=True)


class _XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessage), ("pad", ctypes.c_long * 24)]


def close_window(scenario, app):
    """Asks the app's shown windows to close, as a window manager's close button does (WM_DELETE_WINDOW)."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.pid)], capture_output=True,
                           text=True).stdout.split()
    if not found:
        fail(scenario, "the app shows no window to close")
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    protocols = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    delete = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    for window in found:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(window)
        event.xclient.message_type = protocols
        event.xclient.format = 32
        event.xclient.data[0] = delete
        x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


@contextlib.contextmanager
def app_on(build, home, origin, stderr=None, args=()):
    """plimochat on `home` against `origin` (with the command-line arguments `args`), ended after the block
    (also when a check failed); its standard error goes to `stderr` when given."""
    app = run_app(build, home, origin, stderr, args)
    try:
        yield app
    finally:
        stop_app(app)


@contextlib.contextmanager
def signed_in_app(build, scenario, *service_args):
    """The double's demo world (started with "--demo" and `service_args`), plimochat on a private home
    against it, signed in as the demo account from the sign-in page. Yields the run: its `service`,
    `origin`, `home` and `app`. The app, the home and the service go after the block, in that order."""
    with service_double(build, "--demo", *service_args) as (service, origin), private_home() as home, \
            app_on(build, home, origin) as app:
        sign_in_demo(scenario, app)
        yield types.SimpleNamespace(service=service, origin=origin, home=home, app=app)


def resize_window(scenario, app, width, height=780):
    """The application's window takes that size directly (no window manager here), as a corner drag
    would."""
    windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.pid)], capture_output=True,
                             text=True).stdout.split()
    if not windows:
        fail(scenario, "no window of plimochat")
    for window in windows:
        subprocess.run(["xdotool", "windowsize", "--sync", window, str(width), str(height)], check=True,
                       capture_output=True)


def centre(node):
    """The middle of a node on the screen, for pointer events."""
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x + box.width // 2, box.y + box.height // 2


def colour_count(box, rgb, tolerance=24):
    """How many pixels of the screen inside `box` (an extents rectangle) are within `tolerance` of the
    colour `rgb` in each channel."""
    root = Gdk.get_default_root_window()
    x0, y0 = max(box.x, 0), max(box.y, 0)
    width = min(box.x + box.width, root.get_width()) - x0
    height = min(box.y + box.height, root.get_height()) - y0
    if width <= 0 or height <= 0:
        return 0
    shot = Gdk.pixbuf_get_from_window(root, x0, y0, width, height)
    data, stride, channels = shot.get_pixels(), shot.get_rowstride(), shot.get_n_channels()
    count = 0
    for y in range(height):
        row = y * stride
        for x in range(width):
            at = row + x * channels
            if all(abs(data[at + i] - rgb[i]) <= tolerance for i in range(3)):
                count += 1
    return count


def keycode(scenario, keysym):
    found, keys = Gdk.Keymap.get_default().get_entries_for_keyval(keysym)
    if not found or not keys:
        fail(scenario, "the keyboard has no key for %#x" % keysym)
    return keys[0].keycode


def press_key(scenario, keysym, with_control=False):
    """A key pressed and released on the focused window, with Control held when asked."""
    held = keycode(scenario, Gdk.KEY_Control_L)
    if with_control:
        pyatspi.Registry.generateKeyboardEvent(held, None, pyatspi.KEY_PRESS)
    pyatspi.Registry.generateKeyboardEvent(keycode(scenario, keysym), None, pyatspi.KEY_PRESSRELEASE)
    if with_control:
        pyatspi.Registry.generateKeyboardEvent(held, None, pyatspi.KEY_RELEASE)
    time.sleep(0.2)


def _chooser_location(chooser):
    """The chooser's location field once it shows (Ctrl+L shows it and gives it the focus), else None."""
    found = showing_under(chooser, lambda node: node.getRole() == pyatspi.ROLE_TEXT)
    return found[0] if found else None


def attach_file(scenario, app, path):
    """Picks the file at `path` with the composer's attach button in the desktop's file chooser."""
    press(scenario, app, "attach")
    # The desktop's chooser (GTK's own dialog without a portal): Ctrl+L asks for a location. Each step
    # waits for what it needs, so a slow machine neither types before the field has the focus nor
    # presses Return before the path is in.
    chooser = wait_until(scenario, "the file chooser did not open",
                         lambda: next(iter(find_all(lambda n: n.getRole() == pyatspi.ROLE_FILE_CHOOSER
                                                    and showing(n))), None), limit_s=20)

    def location():
        field = _chooser_location(chooser)
        if field is None:
            press_key(scenario, Gdk.KEY_l, with_control=True)
            time.sleep(0.3)
        return field
    field = wait_until(scenario, "the chooser's location field never showed", location, limit_s=20)
    pyatspi.Registry.generateKeyboardEvent(0, path, pyatspi.KEY_STRING)
    wait_until(scenario, "the location field does not hold the path",
               lambda: field.queryText().getText(0, -1) == path, limit_s=20)
    # The chooser completes what is typed as it goes; Return is taken once that has settled.
    time.sleep(0.5)
    press_key(scenario, Gdk.KEY_Return)
    wait_until(scenario, "the file chooser stays open", lambda: not showing(chooser), limit_s=20)


class PrivatePulse:
    """A private PulseAudio server, as tests/support/pulse_server starts one: its own runtime folder
    and native socket, anonymous access, null sinks, and a test microphone remapped from the monitor of
    a feed sink, so what plays into the feed is what the microphone hears."""

    def __init__(self, folder):
        self.folder = folder
        self.address = "unix:" + os.path.join(folder, "native")
        with open(os.path.join(folder, "server.pa"), "w") as pa:
            pa.write("load-module module-native-protocol-unix socket=%s auth-anonymous=1\n"
                     % os.path.join(folder, "native"))
        env = dict(os.environ, XDG_RUNTIME_DIR=folder, HOME=folder)
        self._log = open(os.path.join(folder, "server.log"), "w")
        self.server = subprocess.Popen(
            ["pulseaudio", "-n", "-F", os.path.join(folder, "server.pa"), "--daemonize=no", "--exit-idle-time=-1",
             "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr"], env=env, stdout=subprocess.DEVNULL,
            stderr=self._log)
        self.players = []
        deadline = time.monotonic() + 10
        while True:
            if subprocess.run(["pactl", "--server=" + self.address, "info"], capture_output=True).returncode == 0:
                break
            if time.monotonic() > deadline:
                raise RuntimeError("pulse: the server did not start")
            time.sleep(0.05)

    def pactl(self, *args):
        return subprocess.run(["pactl", "--server=" + self.address, *args], capture_output=True, text=True,
                              check=True).stdout

    def load_sink(self, name, description):
        return int(self.pactl("load-module", "module-null-sink", "sink_name=" + name,
                              "sink_properties=device.description=" + description, "norewinds=1"))

    def load_microphone(self, name, description):
        self.load_sink(name + "_feed", name + "_feed")
        return int(self.pactl("load-module", "module-remap-source", "source_name=" + name,
                              "master=%s_feed.monitor" % name,
                              "source_properties='device.description=\"%s\"'" % description))

    def feed_microphone(self, name, sound_file):
        """Plays `sound_file` into the microphone's feed over and over until the server goes."""
        loop = "while true; do paplay --server=%s --device=%s_feed %s || exit 0; done" % (
            self.address, name, sound_file)
        self.players.append(subprocess.Popen(["sh", "-c", loop], stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL, start_new_session=True))

    def sink_inputs(self):
        """The sink names that hold a stream now."""
        sinks = {s["index"]: s["name"] for s in json.loads(self.pactl("--format=json", "list", "sinks"))}
        return [sinks.get(i["sink"], "") for i in json.loads(self.pactl("--format=json", "list", "sink-inputs"))]

    def record_monitor(self, sink, seconds, path):
        """What plays on `sink` for `seconds`, as a WAV file at `path`."""
        recorder = subprocess.Popen(["parecord", "--server=" + self.address, "--device=%s.monitor" % sink,
                                     "--file-format=wav", path], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        time.sleep(seconds)
        recorder.terminate()
        recorder.wait(5)

    def close(self):
        for player in self.players:
            try:
                os.killpg(player.pid, 15)
            except ProcessLookupError:
                pass
            player.wait(5)
        self.server.terminate()
        try:
            self.server.wait(5)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()
        self._log.close()


@contextlib.contextmanager
def private_pulse():
    """A PrivatePulse with the sinks "alpha" and "beta" and the microphone "testmic" (the defaults),
    named in PULSE_SERVER for every application started in the block."""
    folder = tempfile.mkdtemp(prefix="plimo-pulse-")
    pulse = PrivatePulse(folder)
    saved = os.environ.get("PULSE_SERVER")
    os.environ["PULSE_SERVER"] = pulse.address
    try:
        pulse.load_sink("alpha", "Alpha")
        pulse.load_sink("beta", "Beta")
        pulse.load_microphone("testmic", "Test Mic")
        pulse.pactl("set-default-sink", "alpha")
        pulse.pactl("set-default-source", "testmic")
        yield pulse
    finally:
        if saved is None:
            os.environ.pop("PULSE_SERVER", None)
        else:
            os.environ["PULSE_SERVER"] = saved
        pulse.close()
        shutil.rmtree(folder, ignore_errors=True)


def speech_wav(path, words="Xin chào, đây là tin nhắn thoại thử nghiệm của PLIMO Chat."):
    """Speech from espeak-ng as a WAV file at `path`."""
    subprocess.run(["espeak-ng", "-v", "vi", "-w", path, words], check=True, capture_output=True)
    return path


def sound_level(path):
    """The RMS amplitude of a sound file (0 for silence), as sox measures it."""
    out = subprocess.run(["sox", path, "-n", "stat"], capture_output=True, text=True).stderr
    for line in out.splitlines():
        if line.startswith("RMS     amplitude"):
            return float(line.split(":")[1])
    return 0.0


def drag(points):
    """A primary-button drag through `points`, moving in small steps as a hand would."""
    x, y = points[0]
    pyatspi.Registry.generateMouseEvent(x, y, "abs")
    time.sleep(0.1)
    pyatspi.Registry.generateMouseEvent(x, y, "b1p")
    time.sleep(0.1)
    for tx, ty in points[1:]:
        for step in range(1, 9):
            pyatspi.Registry.generateMouseEvent(x + (tx - x) * step // 8, y + (ty - y) * step // 8, "abs")
            time.sleep(0.03)
        x, y = tx, ty
        time.sleep(0.1)
    pyatspi.Registry.generateMouseEvent(x, y, "b1r")
    time.sleep(0.2)
