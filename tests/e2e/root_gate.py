# The root gate of the real application, seen through the accessibility tree as a person would see
# it: with nothing stored the sign-in page shows; with a stored session (planted the way the
# application stores it) the home page of that account shows.
# Usage: root_gate.py <build dir> [screenshot folder]

import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.request

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402
import pyatspi  # noqa: E402

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
LIMIT_S = 10


def fail(text):
    print("root_gate: " + text, file=sys.stderr)
    sys.exit(1)


def start_service():
    service = subprocess.Popen([os.path.join(BUILD, "plimo_dev_service"), "--port", "0", "--exit-with-stdin"],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = service.stdout.readline().strip()
    if not line.startswith("listening "):
        fail("the service double did not start")
    return service, line[len("listening "):]


def control(origin, path, body):
    request = urllib.request.Request(origin + path, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=5) as answer:
        return json.load(answer)


def key_file(config, key):
    # The device key-value store's file name of a key: anything but letters, digits, ".", "_" and "-"
    # becomes "_".
    name = "".join(c if c.isascii() and (c.isalnum() or c in "._-") else "_" for c in key)
    return os.path.join(config, name)


def find_id(wanted):
    # Depth-first over every application on the accessibility desktop.
    def walk(node, depth):
        if node is None or depth > 40:
            return None
        try:
            if node.get_accessible_id() == wanted:
                return node
            children = list(node)
        except Exception:
            return None
        for child in children:
            found = walk(child, depth + 1)
            if found is not None:
                return found
        return None

    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        found = walk(app, 0)
        if found is not None:
            return found
    return None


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


def wait_for_id(wanted, app):
    deadline = time.monotonic() + LIMIT_S
    while time.monotonic() < deadline:
        if app.poll() is not None:
            fail("plimochat ended early with %s" % app.returncode)
        found = find_id(wanted)
        if found is not None and found.getState().contains(pyatspi.STATE_SHOWING):
            return found
        time.sleep(0.2)
    fail("nothing with the accessible id %r showed" % wanted)


def screenshot(name):
    if not SHOTS:
        return
    os.makedirs(SHOTS, exist_ok=True)
    root = Gdk.get_default_root_window()
    # The whole screen: the window (1180 x 780 by default) is wider than a 1024 x 768 cut.
    shot = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
    shot.savev(os.path.join(SHOTS, name), "png", [], [])


def run_app(home, origin):
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
        "PLIMOCHAT_ORIGIN": origin,
        "LANG": "vi_VN.UTF-8",
    })
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    return subprocess.Popen([os.path.join(BUILD, "plimochat")], env=env,
                            stdout=subprocess.DEVNULL, text=True)


def stop_app(app):
    app.terminate()
    try:
        app.wait(5)
    except subprocess.TimeoutExpired:
        app.kill()
        app.wait()


def main():
    service, origin = start_service()
    home = tempfile.mkdtemp(prefix="plimo-e2e-")
    try:
        # Nothing stored: the sign-in page.
        app = run_app(home, origin)
        try:
            wait_for_id("sign-in-placeholder", app)
            if find_id("home-placeholder") is not None:
                fail("the home page shows without a session")
            screenshot("root_gate_sign_in.png")
        finally:
            stop_app(app)

        # A stored session of a known account: its home page, named after the account.
        account = control(origin, "/_control/accounts",
                          {"username": "anna", "name": "Anna Demo", "password": "secret123"})
        config = os.path.join(home, "config", "plimochat")
        os.makedirs(config, mode=0o700, exist_ok=True)
        with open(os.open(os.path.join(config, "session"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            f.write(account["token"])
        with open(key_file(config, "plimochat.signed_in." + origin), "w") as f:
            json.dump({"id": account["id"], "username": "anna", "name": "Anna Demo"}, f)
        app = run_app(home, origin)
        try:
            page = wait_for_id("home-placeholder", app)
            if "Anna Demo" not in texts_under(page):
                fail("the home page does not name the account: %r" % texts_under(page))
            if find_id("sign-in-placeholder") is not None:
                fail("the sign-in page shows with a stored session")
            screenshot("root_gate_home.png")
        finally:
            stop_app(app)
    finally:
        service.stdin.close()
        service.wait(5)
        subprocess.run(["rm", "-rf", home])
    print("root_gate: passed")


main()
