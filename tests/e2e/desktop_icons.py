# The pictures the desktop shows of the real application, with a panel's tray and a notification server
# on the private session bus, the application icon installed in the user's icon theme and a cache
# folder nothing can be written to: the tray item still carries a picture (the installed icon's), and a
# message notification names the installed icon rather than a file.
# Usage: desktop_icons.py <build dir> [screenshot folder]

import os
import shutil
import sys

from gi.repository import Gio, GLib

import tray_host
from desktop_notifications import Notices
from e2e_kit import (account_id, app_on, control, fail, get_control, person_chat, plant_demo_session, private_home,
                     screenshot, service_double, wait_until)

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "desktop_icons"
APP_ID = "com.brastell.plimochat"
ICON = os.path.join("icons", "hicolor", "128x128", "apps", APP_ID + ".png")
MINH = "Trần Văn Minh"
TEXT = "Ảnh đại diện mới đẹp đấy"
# A hidden start waits for its tray; everything it loads comes after the first frame.
START_S = 30


def tray_pictures(host):
    """The pictures of the last registered tray item, as (width, height, bytes); [] before one
    registered."""
    if not host.items:
        return []
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = bus.call_sync(host.items[-1], "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "IconPixmap")),
                          GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 5000, None)
    return reply.unpack()[0]


def main():
    host = tray_host.start_tray_host()
    if host is None:
        fail(NAME, "the tray host did not take its bus name")
    notices = Notices()
    try:
        with service_double(BUILD, "--demo") as (_, origin), private_home() as home:
            account = plant_demo_session(home, origin)
            # The icon as the package installs it, here in the user's own icon theme.
            installed = os.path.join(home, "data", ICON)
            os.makedirs(os.path.dirname(installed))
            shutil.copyfile(os.path.join(BUILD, "packaging", ICON), installed)
            # Where the cache folder should be lies a file: no picture can be written there.
            with open(os.path.join(home, "cache"), "w") as f:
                f.write("not a folder\n")

            with app_on(BUILD, home, origin, args=("--hidden",)) as app:
                me = account["id"]
                wait_until(NAME, "the application never opened its live socket",
                           lambda: [s for s in get_control(origin, "/_control/sockets")["sockets"]
                                    if s["account"] == me and s["open"]], app, START_S)
                pictures = wait_until(NAME, "the tray item carries no picture",
                                      lambda: [p for p in tray_pictures(host) if any(p[2])], app)
                sizes = sorted(p[0] for p in pictures)
                if sizes != [22, 32, 48, 64]:
                    fail(NAME, "the tray item's pictures are %r wide" % sizes)

                minh = account_id(origin, "minh")
                control(origin, "/_control/messages", {"chat": person_chat(origin, me, minh)["id"], "from": minh,
                                                       "text": TEXT})
                call = notices.next_call("the message from %s" % MINH)
                if call["call"] != "Notify" or call["summary"] != MINH:
                    fail(NAME, "the notification server got %r" % call)
                if call["icon"] != APP_ID:
                    fail(NAME, "the notification's icon is %r, not the installed icon's name" % call["icon"])
                screenshot(SHOTS, "desktop_icons.png")
    finally:
        notices.stop()
    print(NAME + ": passed")


if __name__ == "__main__":
    main()
