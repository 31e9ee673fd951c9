# A random walk through the real application against the double's demo world, signed in as the demo
# account: at each step one of the controls that show is clicked or right-clicked with the pointer, or
# a key is pressed (Escape, Tab, Return, the Menu key), or text is typed where the focus is, or the
# window is resized between narrow and wide. The walk fails when the program dies, when its standard
# error carries a sanitizer report, or a GTK or GLib critical or warning of the toolkit. The controls
# that end the session or the program (sign out, quit, delete the account) are left out.
#
# The walk is seeded: the seed is printed first, and the same seed walks the same way again as far as
# the program answers the same way. Run by the sanitizer build (GLib's slice allocator off, so a use
# after free of a toolkit object is the sanitizer's to see).
# Usage: random_walk.py <build dir> [screenshot folder]
#   PLIMO_WALK_STEPS (60 unless given), PLIMO_WALK_SEED (from the clock unless given; the test suite
#   walks seed 1). With G_DEBUG=fatal-criticals and ASAN_OPTIONS=handle_sigtrap=1 the program stops at
#   its first critical and the report carries the stack that printed it.

import os
import random
import re
import subprocess
import sys
import tempfile
import time

import pyatspi

from e2e_kit import (_pointer_point, _visible_part, fail, private_home, run_app, screenshot, service_double,
                     showing, sign_in_demo, stop_app)

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "random_walk"
STEPS = int(os.environ.get("PLIMO_WALK_STEPS", "60"))
SEED = int(os.environ.get("PLIMO_WALK_SEED", str(int(time.time()))))

CLICKABLE = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON,
             pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_RADIO_MENU_ITEM, pyatspi.ROLE_LIST_ITEM,
             pyatspi.ROLE_PAGE_TAB, pyatspi.ROLE_LINK, pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY,
             pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_SLIDER, pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_LABEL)
# The controls that end the session or the program: the walk would stop there.
LEAVES = {"Đăng xuất", "Thoát PLIMO Chat", "Xoá tài khoản", "Xoá tài khoản vĩnh viễn?"}
# What the program may not print: a sanitizer's report, a toolkit's critical or warning.
BAD = re.compile(r"ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer|-CRITICAL \*\*|Gtk-WARNING \*\*"
                 r"|GLib-GObject-WARNING \*\*|invalid unclassed pointer")
WIDTHS = (480, 720, 1180, 1440)
WORDS = ("xin chào", "Hẹn gặp lại", "12,5", "ok", "😀", "@", "/")


def our_windows(app):
    desktop = pyatspi.Registry.getDesktop(0)
    for program in desktop:
        try:
            if program is not None and program.get_process_id() == app.pid:
                return [window for window in program if showing(window)]
        except Exception:  # noqa: BLE001 (a program that went while read)
            continue
    return []


def candidates(app):
    """Every control of the program that shows, takes input and has a part in view."""
    found = []

    def walk(node, depth):
        if depth > 60:
            return
        try:
            state = node.getState()
            if not state.contains(pyatspi.STATE_SHOWING):
                return
            role = node.getRole()
            if role in CLICKABLE and state.contains(pyatspi.STATE_SENSITIVE) and node.name not in LEAVES:
                if role != pyatspi.ROLE_LABEL or (node.get_accessible_id() or ""):
                    part = _visible_part(node)
                    if part is not None:
                        found.append((node, part))
            children = list(node)
        except Exception:  # noqa: BLE001 (a node that went while read)
            return
        for child in children:
            walk(child, depth + 1)

    for window in our_windows(app):
        walk(window, 0)
    return found


def described(node):
    try:
        return "%s %r (%s)" % (node.getRoleName(), node.name, node.get_accessible_id() or "-")
    except Exception:  # noqa: BLE001
        return "a control that went"


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def file_chooser_open(app):
    """The toolkit's own file chooser dialog is open (the attach and save choosers)."""
    for window in our_windows(app):
        try:
            if window.getRole() == pyatspi.ROLE_FILE_CHOOSER or any(
                    child.getRole() == pyatspi.ROLE_FILE_CHOOSER for child in window):
                return True
        except Exception:  # noqa: BLE001 (a window that went while read)
            continue
    return False


def step(rng, app, log):
    choice = rng.random()
    if file_chooser_open(app):
        # The file chooser is GTK's dialog, not this program's: the walk closes it rather than walk
        # through it (keys typed into its file list make GTK 3.24 report a critical of its own).
        log.append("close the file chooser")
        xdotool("key", "Escape")
        return
    if choice < 0.74:
        found = candidates(app)
        if not found:
            log.append("nothing to click")
            xdotool("key", "Escape")
            return
        node, part = rng.choice(found)
        x, y = _pointer_point(app, node, part)
        button = "1" if choice < 0.62 else "3"
        log.append("%s click on %s" % ("right" if button == "3" else "left", described(node)))
        xdotool("mousemove", "--sync", str(x), str(y))
        xdotool("click", button)
    elif choice < 0.82:
        key = rng.choice(("Escape", "Escape", "Tab", "shift+Tab", "Return", "Menu", "ctrl+f"))
        log.append("key " + key)
        xdotool("key", key)
    elif choice < 0.92:
        text = rng.choice(WORDS)
        log.append("type %r" % text)
        xdotool("type", "--delay", "20", text)
    else:
        width = rng.choice(WIDTHS)
        log.append("window width %d" % width)
        windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.pid)], capture_output=True,
                                 text=True).stdout.split()
        for window in windows:
            xdotool("windowsize", window, str(width), "780")


def keep_steps(log):
    """Every step of the walk so far, one a line, beside the screenshots: the way back to a report."""
    if SHOTS:
        os.makedirs(SHOTS, exist_ok=True)
        with open(os.path.join(SHOTS, "random_walk_steps.txt"), "w", encoding="utf-8") as f:
            f.write("\n".join("%d %s" % (at + 1, line) for at, line in enumerate(log)) + "\n")


def reports(path, after=40):
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    for at, line in enumerate(lines):
        if BAD.search(line):
            return "\n".join(lines[max(0, at - 3):at + after])
    return None


def main():
    print("%s: seed %d, %d steps" % (NAME, SEED, STEPS))
    rng = random.Random(SEED)
    os.environ["G_SLICE"] = "always-malloc"
    os.environ.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    log = []
    with service_double(BUILD, "--demo") as (service, origin), private_home() as home, \
            tempfile.NamedTemporaryFile("w+", prefix="plimo-walk-", suffix=".log") as errors:
        app = run_app(BUILD, home, origin, stderr=errors)
        try:
            sign_in_demo(NAME, app)
            for number in range(STEPS):
                if app.poll() is not None:
                    keep_steps(log)
                    fail(NAME, "plimochat ended with %s after: %s" % (app.returncode, "; ".join(log[-8:])))
                step(rng, app, log)
                # A moment for the program to answer the step before the next is chosen: the pace of
                # a quick hand, not a wait for a result.
                time.sleep(0.25)
                errors.flush()
                found = reports(errors.name)
                if found:
                    screenshot(SHOTS, "random_walk_report.png")
                    # A program made to stop at its first critical (G_DEBUG=fatal-criticals) is left
                    # to write its sanitizer's stack before the report is read again.
                    if "fatal-criticals" in os.environ.get("G_DEBUG", ""):
                        try:
                            app.wait(10)
                        except subprocess.TimeoutExpired:
                            pass
                        errors.flush()
                        found = reports(errors.name, 120)
                    keep_steps(log)
                    fail(NAME, "step %d (seed %d) after: %s\n%s" % (number + 1, SEED, "; ".join(log[-8:]), found))
            screenshot(SHOTS, "random_walk_end.png")
        finally:
            stop_app(app)
        found = reports(errors.name)
        if found:
            keep_steps(log)
            fail(NAME, "at the end (seed %d) after: %s\n%s" % (SEED, "; ".join(log[-8:]), found))
        if app.returncode not in (0, -15):
            fail(NAME, "plimochat ended with %s at the end (seed %d)" % (app.returncode, SEED))
    print("%s: %d steps without a report" % (NAME, STEPS))


if __name__ == "__main__":
    main()
