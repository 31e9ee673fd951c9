# Self-update as a user meets it, on this machine itself: release 0.0.86 installed from its Debian
# package runs from /opt/plimochat/ against the double, whose manifest offers 0.0.87 (a second package
# made with `scripts/package --version 0.0.87`) with its digest. The update bar offers the restart once
# the package is downloaded and verified in the private update folder; pressing it installs the
# package (dpkg run directly as root here: no polkit agent answers on a test machine), the new program
# starts by itself and runs release 0.0.87, and the downloaded package is gone after that start. Then
# an offered package whose digest is wrong: the download is deleted and the bar says "SHA-256 khác: "
# with the digest it found. The package is removed at the end, leaving the machine as it was.
# Needs root (it installs into the machine); skipped otherwise, and when plimochat is installed here
# already (a user's installation is never touched).
# Usage: self_update.py <build dir> [screenshot folder]

import contextlib
import glob
import hashlib
import os
import shlex
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

import e2e_kit as kit

NAME = "self_update"
BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PROGRAM = "/opt/plimochat/plimochat"
DESKTOP_ENTRY = "/usr/share/applications/com.brastell.plimochat.desktop"
SKIP = 77


def skip(text):
    print(NAME + ": skipped: " + text)
    sys.exit(SKIP)


def run(*command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        kit.fail(NAME, "%s failed (%d):\n%s" % (" ".join(command), done.returncode, done.stdout))
    return done.stdout


def installed_version():
    done = subprocess.run(["dpkg-query", "-W", "-f=${Status} ${Version}", "plimochat"], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True)
    if done.returncode != 0 or not done.stdout.startswith("install ok installed"):
        return None
    return done.stdout.split()[-1]


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(1 << 20), b""):
            digest.update(piece)
    return digest.hexdigest()


class Program:
    """The restarted program: nobody's child, known by its process id; shaped like a Popen for the kit."""

    def __init__(self, pid):
        self.pid = pid
        self.returncode = None

    def poll(self):
        if os.path.exists("/proc/%d" % self.pid):
            return None
        self.returncode = 0
        return 0

    def terminate(self):
        try:
            os.kill(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass

    def kill(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def wait(self, timeout=None):
        deadline = time.monotonic() + (timeout if timeout is not None else 3600)
        while self.poll() is None:
            if time.monotonic() > deadline:
                raise subprocess.TimeoutExpired(str(self.pid), timeout)
            time.sleep(0.05)
        return 0


def programs_running():
    """Process ids whose program is the installed one."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink("/proc/%s/exe" % entry)
        except OSError:
            continue
        if exe.split(" (deleted)")[0] == PROGRAM:
            found.append(int(entry))
    return found


def update_button(prefix):
    """The showing update bar whose button reads `prefix`..."""
    def reads(node):
        return node.get_accessible_id() == "update-app" and (node.name or "").startswith(prefix) and kit.showing(node)
    found = kit.find_all(reads)
    return found[0] if found else None


def store_writers(home):
    """The versions the device message stores under `home` say last opened them."""
    writers = []
    for path in glob.glob(os.path.join(home, "**", "*.db"), recursive=True) + \
            glob.glob(os.path.join(home, "**", "*.sqlite"), recursive=True):
        try:
            with contextlib.closing(sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=1)) as db:
                writers += [row[0] for row in db.execute("SELECT value FROM meta WHERE key = 'writer'")]
        except sqlite3.Error:
            pass
    return writers


def update_folder(home):
    return os.path.join(home, "cache", "plimochat", "updates")


def downloaded(home, version, name):
    return os.path.join(update_folder(home), version, name)


def check_installed_files():
    # The launcher entry and the AppStream file as installed pass their validators; the runner finds
    # its libraries beside itself.
    run("desktop-file-validate", DESKTOP_ENTRY)
    run("appstreamcli", "validate", "--no-net", "/usr/share/metainfo/com.brastell.plimochat.metainfo.xml")
    for size in ("16x16", "48x48", "256x256"):
        if not os.path.exists("/usr/share/icons/hicolor/%s/apps/com.brastell.plimochat.png" % size):
            kit.fail(NAME, "no %s icon in the hicolor theme" % size)
    env = dict(os.environ)
    env.pop("LD_LIBRARY_PATH", None)
    for binary in [PROGRAM] + glob.glob("/opt/plimochat/*.so"):
        linked = subprocess.run(["ldd", binary], stdout=subprocess.PIPE, text=True, env=env).stdout
        if "not found" in linked:
            kit.fail(NAME, "%s misses libraries:\n%s" % (binary, linked))


def check_package(package):
    # Depends come from the libraries; lintian finds no error but the files in /opt the location causes.
    depends = run("dpkg-deb", "-f", package, "Depends")
    for wanted in ("libgtk-3-0", "libgtkmm-3.0-1v5", "libsoup-3.0-0", "libmpv2", "glib-networking"):
        if wanted not in depends:
            kit.fail(NAME, "the package does not depend on %s: %s" % (wanted, depends))
    # The self-update installs through pkexec.
    recommends = run("dpkg-deb", "-f", package, "Recommends")
    if "pkexec" not in recommends:
        kit.fail(NAME, "the package does not recommend pkexec: %s" % recommends)
    found = subprocess.run(["lintian", "--suppress-tags", "dir-or-file-in-opt", package], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True).stdout
    errors = [line for line in found.splitlines() if line.startswith("E:")]
    if errors:
        kit.fail(NAME, "lintian reports errors:\n" + "\n".join(errors))


def entry_program():
    """The program the installed launcher entry runs, without its field codes."""
    with open(DESKTOP_ENTRY) as f:
        lines = [line.strip() for line in f if line.startswith("Exec=")]
    command = [word for word in shlex.split(lines[0][len("Exec="):]) if not word.startswith("%")]
    if command != [PROGRAM]:
        kit.fail(NAME, "the launcher entry runs %s" % command)
    return command[0]


def check_window(pid):
    # The window's class is the entry's StartupWMClass, and it carries the installed icon.
    with open(DESKTOP_ENTRY) as f:
        wm_class = [line.strip().split("=", 1)[1] for line in f if line.startswith("StartupWMClass=")][0]
    windows = run("xdotool", "search", "--onlyvisible", "--pid", str(pid)).split()
    if not windows:
        kit.fail(NAME, "the program shows no window")
    classes = run("xprop", "-id", windows[0], "WM_CLASS")
    if '"%s"' % wm_class not in classes:
        kit.fail(NAME, "the window's class is not %s: %s" % (wm_class, classes.strip()))
    icon = run("xprop", "-len", "16", "-id", windows[0], "_NET_WM_ICON")
    if "_NET_WM_ICON(CARDINAL) =" not in icon:
        kit.fail(NAME, "the window has no icon: %s" % icon.strip())


def update_to_087(origin, home, new_package):
    kit.control(origin, "/_control/desktop_build", {"version": "0.0.87+25", "file": os.path.basename(new_package),
                                                    "sha256": sha256(new_package), "package": new_package})
    name = os.path.basename(new_package)

    def unoffered():
        seen = [kit.requests(origin, path) for path in ("/api/v1/desktop/linux", "/downloads/" + name)]
        return ("the update bar never offered the restart into 0.0.87 (the double answered %s to the manifest and "
                "%s to the download)" % ([r.get("status") for r in seen[0]], [r.get("status") for r in seen[1]]))

    # Started as the launcher entry starts it.
    with kit.app_on(os.path.dirname(entry_program()), home, origin) as app:
        kit.sign_in_demo(NAME, app)
        check_window(app.pid)
        kit.wait_until(NAME, unoffered, lambda: update_button("Cập nhật lên 0.0.87"), app, limit_s=60)
        package = downloaded(home, "0.0.87+25", name)
        if not os.path.exists(package) or sha256(package) != sha256(new_package):
            kit.fail(NAME, "the verified package is not in the update folder: %s" % package)
        if os.stat(update_folder(home)).st_mode & 0o077:
            kit.fail(NAME, "the update folder is not private")
        kit.screenshot(SHOTS, "self_update_offered.png")
        kit.press(NAME, app, "update-app")
        # The old program ends; the installed one takes its place.
        kit.wait_until(NAME, "the running program did not end for the restart", lambda: app.poll() is not None,
                       limit_s=60)
        if app.returncode != 0:
            kit.fail(NAME, "the program ended with %s for the restart" % app.returncode)
    if installed_version() != "0.0.87":
        kit.fail(NAME, "dpkg has %s installed, not 0.0.87" % installed_version())
    pids = kit.wait_until(NAME, "the new program did not start", programs_running, limit_s=20)
    new = Program(pids[0])
    try:
        # Signed in still: the new program took over the same session.
        kit.expect_home(NAME, new, "Người dùng thử", limit_s=30)
        # The running release is the new one: the device message store names the version that last
        # opened it.
        kit.wait_until(NAME, lambda: "the message store was last opened by %s, not 0.0.87+25" % store_writers(home),
                       lambda: "0.0.87+25" in store_writers(home), new, limit_s=20)
        kit.screenshot(SHOTS, "self_update_restarted.png")
        # The installed package is cleaned up by the start of the release it installed.
        kit.wait_until(NAME, "the installed package is still in the update folder",
                       lambda: not os.path.exists(os.path.dirname(package)), new, limit_s=20)
    finally:
        kit.stop_app(new)


def wrong_digest(origin, home, new_package):
    served = os.path.basename(new_package).replace("0.0.87", "0.0.88")
    kit.control(origin, "/_control/desktop_build", {"version": "0.0.88+25", "file": served, "sha256": "0" * 64,
                                                    "package": new_package})
    expected = "SHA-256 khác: " + sha256(new_package)

    def told():
        return [node for node in kit.find_all(lambda node: node.get_accessible_id() == "update-error")
                if kit.showing(node) and expected in node.queryText().getText(0, -1)]

    with kit.app_on("/opt/plimochat", home, origin) as app:
        kit.wait_until(NAME, "the bar does not say the digest differs", told, app, limit_s=60)
        kit.screenshot(SHOTS, "self_update_wrong_digest.png")
        folder = os.path.join(update_folder(home), "0.0.88+25")
        left = os.listdir(folder) if os.path.isdir(folder) else []
        if left:
            kit.fail(NAME, "the unverified download was kept: %s" % left)


def main():
    if os.geteuid() != 0:
        skip("installs the package into this machine, which needs root")
    if installed_version() is not None or os.path.exists("/opt/plimochat"):
        skip("plimochat is installed on this machine already; its installation is left alone")
    out = tempfile.mkdtemp(prefix="plimo-packages-")
    try:
        package = os.path.join(ROOT, "scripts", "package")
        made = [package, "--no-build", "--build", BUILD, "--output", out]
        old_package = run(*made).strip().splitlines()[-1]
        new_package = run(*made, "--version", "0.0.87").strip().splitlines()[-1]
        check_package(old_package)
        run("dpkg", "-i", old_package)
        try:
            if installed_version() != "0.0.86":
                kit.fail(NAME, "dpkg has %s installed, not 0.0.86" % installed_version())
            check_installed_files()
            os.environ["PLIMOCHAT_INSTALLER"] = "/usr/bin/dpkg -i"
            with kit.service_double(BUILD, "--demo") as (_, origin), kit.private_home() as home:
                update_to_087(origin, home, new_package)
                wrong_digest(origin, home, new_package)
        finally:
            for pid in programs_running():
                Program(pid).kill()
            subprocess.run(["dpkg", "-r", "plimochat"], stdout=subprocess.DEVNULL)
        for left in ("/opt/plimochat", "/usr/share/applications/com.brastell.plimochat.desktop",
                     "/usr/share/metainfo/com.brastell.plimochat.metainfo.xml",
                     "/usr/share/icons/hicolor/48x48/apps/com.brastell.plimochat.png"):
            if os.path.exists(left):
                kit.fail(NAME, "dpkg -r left %s behind" % left)
    finally:
        subprocess.run(["rm", "-rf", out])
    print(NAME + ": passed")


main()
