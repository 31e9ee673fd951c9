# Back on the first page of the real application, as a person would press it: Escape and the mouse's
# Back button on the sign-in page leave it in place (the first page is never popped) and the
# application keeps running.
# Usage: back_on_first_page.py <build dir> [screenshot folder]

import os
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402
import pyatspi  # noqa: E402

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
LIMIT_S = 10
ESCAPE_KEYSYM = 0xFF1B
MOUSE_BACK = 8


def fail(text):
    print("back_on_first_page: " + text, file=sys.stderr)
    sys.exit(1)


def start_service():
    service = subprocess.Popen([os.path.join(BUILD, "plimo_dev_service"), "--port", "0", "--exit-with-stdin"],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = service.stdout.readline().strip()
    if not line.startswith("listening "):
        fail("the service double did not start")
    return service, line[len("listening "):]


def find_id(wanted):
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

    for app in pyatspi.Registry.getDesktop(0):
        found = walk(app, 0)
        if found is not None:
            return found
    return None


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
    shot = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
    shot.savev(os.path.join(SHOTS, name), "png", [], [])


def middle_of(node):
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return extents.x + extents.width // 2, extents.y + extents.height // 2


def main():
    service, origin = start_service()
    home = tempfile.mkdtemp(prefix="plimo-e2e-")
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
    app = subprocess.Popen([os.path.join(BUILD, "plimochat")], env=env, stdout=subprocess.DEVNULL, text=True)
    try:
        page = wait_for_id("auth-screen", app)
        x, y = middle_of(page)
        # The pointer on the page: the keys go to the window under it.
        pyatspi.Registry.generateMouseEvent(x, y, pyatspi.MOUSE_ABS)
        time.sleep(0.3)
        for _ in range(2):
            pyatspi.Registry.generateKeyboardEvent(ESCAPE_KEYSYM, None, pyatspi.KEY_SYM)
            time.sleep(0.3)
        pyatspi.Registry.generateMouseEvent(x, y, "b%dc" % MOUSE_BACK)
        time.sleep(0.5)
        if app.poll() is not None:
            fail("plimochat ended after Back with %s" % app.returncode)
        page = wait_for_id("auth-screen", app)
        screenshot("back_on_first_page.png")
    finally:
        app.terminate()
        try:
            app.wait(5)
        except subprocess.TimeoutExpired:
            app.kill()
            app.wait()
        service.stdin.close()
        service.wait(5)
        subprocess.run(["rm", "-rf", home])
    print("back_on_first_page: passed")


main()
