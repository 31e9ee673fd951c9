#!/usr/bin/python3
# A notification server for the end-to-end scenarios, on the session bus of the environment. It owns
# "org.freedesktop.Notifications", advertises "actions", "body" and "body-markup", and writes one
# JSON line to standard output per call it receives:
#   {"call": "Notify", "id": N, "app_name": ..., "replaces_id": ..., "icon": ..., "summary": ...,
#    "body": ..., "actions": [...], "hints": [[name, D-Bus type, value], ...], "timeout": ...}
#   {"call": "CloseNotification", "id": N}
# Commands on standard input, one a line:
#   invoke <id> <key>        ActionInvoked from the owner of the name
#   invoke-other <id> <key>  the same signal from another connection, which owns nothing
# Prints "ready" first, once the name is owned.
import json
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


def out(record):
    print(json.dumps(record, ensure_ascii=False), flush=True)


def typed(value):
    # The D-Bus type each hint arrived with: the urgency must come as a byte.
    for kind, code in ((dbus.Boolean, "b"), (dbus.Byte, "y"), (dbus.Int32, "i"), (dbus.String, "s")):
        if isinstance(value, kind):
            return code, (bool(value) if code == "b" else int(value) if code in "yi" else str(value))
    return type(value).__name__, str(value)


class Server(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.next_id = 1

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body", "body-markup"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return "fake", "plimochat tests", "1", "1.2"

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, icon, summary, body, actions, hints, timeout):
        nid = int(replaces_id) if replaces_id else self.next_id
        if not replaces_id:
            self.next_id += 1
        out({"call": "Notify", "id": nid, "app_name": str(app_name), "replaces_id": int(replaces_id),
             "icon": str(icon), "summary": str(summary), "body": str(body), "actions": [str(a) for a in actions],
             "hints": [[str(k), *typed(v)] for k, v in hints.items()], "timeout": int(timeout)})
        return dbus.UInt32(nid)

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        out({"call": "CloseNotification", "id": int(nid)})

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, nid, key):
        pass


class Other(dbus.service.Object):
    # The same path and interface on a connection that does not own the name.
    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, nid, key):
        pass


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    address = os.environ["DBUS_SESSION_BUS_ADDRESS"]
    owner = dbus.bus.BusConnection(address)
    other = dbus.bus.BusConnection(address)
    server = Server(owner)
    stranger = Other(other, PATH)
    owner.request_name(NAME)

    def command(source, _condition):
        line = source.readline()
        if not line:
            GLib.MainLoop().quit()
            sys.exit(0)
        words = line.split()
        if len(words) == 3 and words[0] in ("invoke", "invoke-other"):
            sender = server if words[0] == "invoke" else stranger
            sender.ActionInvoked(dbus.UInt32(int(words[1])), words[2])
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
