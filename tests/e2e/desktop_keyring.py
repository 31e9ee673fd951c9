# An unlocked desktop keyring on the scenario's session bus, as a signed-in desktop has one: without
# it the keyring daemon the bus starts on demand waits on a password prompt that no one answers.
# The keyring's files live under the scenario's private home; the daemon ends with the block.

import contextlib
import os
import subprocess
import time

import e2e_kit as kit

DAEMON = "/usr/bin/gnome-keyring-daemon"
SECRETS = "org.freedesktop.secrets"


def _owned(name):
    """Whether `name` has an owner on the session bus."""
    answer = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                            capture_output=True, text=True, timeout=5)
    return "boolean true" in answer.stdout


@contextlib.contextmanager
def unlocked_keyring(scenario, home):
    env = dict(os.environ)
    env.update({"HOME": home, "XDG_DATA_HOME": os.path.join(home, "data"),
                "XDG_RUNTIME_DIR": os.path.join(home, "runtime")})
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    daemon = subprocess.Popen([DAEMON, "--foreground", "--unlock", "--components=secrets"], env=env,
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # The login keyring's password; the daemon reads it up to the end of its input.
        daemon.stdin.write(b"plimo-e2e")
        daemon.stdin.close()
        deadline = time.monotonic() + kit.LIMIT_S
        while not _owned(SECRETS):
            if daemon.poll() is not None or time.monotonic() > deadline:
                kit.fail(scenario, "the desktop keyring did not come up")
            time.sleep(0.1)
        yield
    finally:
        kit.stop_app(daemon)
