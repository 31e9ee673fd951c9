#!/usr/bin/python3
# A small Secret Service for tests: one collection ("login", also the "default" alias), items held in
# memory, plain-text sessions only. Usage:
#   fake_secret_service.py <bus address> [<items as a JSON object of key: text>] [--locked]
# Items carry the attribute "key" (and the schema's "xdg:schema"). With --locked every item is locked
# and unlocking fails, as when the user dismisses the keyring's prompt. Prints "ready" once the name
# is owned.
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SERVICE = "org.freedesktop.Secret.Service"
COLLECTION = "org.freedesktop.Secret.Collection"
ITEM = "org.freedesktop.Secret.Item"
ROOT = "/org/freedesktop/secrets"
LOGIN = ROOT + "/collection/login"
SESSION = ROOT + "/session/1"
SCHEMA = "com.brastell.plimochat"


class Item(dbus.service.Object):
    def __init__(self, store, path, attributes, value):
        super().__init__(store.bus, path)
        self.store = store
        self.path = path
        self.attributes = dict(attributes)
        self.value = bytes(value)

    @dbus.service.method(ITEM, in_signature="", out_signature="o")
    def Delete(self):
        self.store.items.remove(self)
        self.remove_from_connection()
        return dbus.ObjectPath("/")


class Collection(dbus.service.Object):
    def __init__(self, store, path):
        super().__init__(store.bus, path)
        self.store = store

    @dbus.service.method(COLLECTION, in_signature="a{sv}(oayays)b", out_signature="oo")
    def CreateItem(self, properties, secret, replace):
        attributes = dict(properties.get(ITEM + ".Attributes", {}))
        if replace:
            for old in [i for i in self.store.items if i.attributes == attributes]:
                old.Delete()
        return dbus.ObjectPath(self.store.add(attributes, bytes(secret[2])).path), dbus.ObjectPath("/")


class Service(dbus.service.Object):
    def __init__(self, bus, locked):
        super().__init__(bus, ROOT)
        self.bus = bus
        self.locked = locked
        self.items = []
        self.next = 1
        # libsecret writes to the alias's path itself and reads the alias only when that fails.
        self.collections = [Collection(self, LOGIN), Collection(self, ROOT + "/aliases/default")]

    def add(self, attributes, value):
        item = Item(self, "%s/%d" % (LOGIN, self.next), attributes, value)
        self.next += 1
        self.items.append(item)
        return item

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, _input):
        if algorithm != "plain":
            raise dbus.exceptions.DBusException("only plain", name="org.freedesktop.DBus.Error.NotSupported")
        return dbus.String("", variant_level=1), dbus.ObjectPath(SESSION)

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        found = [dbus.ObjectPath(i.path) for i in self.items
                 if all(i.attributes.get(k) == v for k, v in attributes.items())]
        if self.locked:
            return dbus.Array([], signature="o"), dbus.Array(found, signature="o")
        return dbus.Array(found, signature="o"), dbus.Array([], signature="o")

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        if self.locked:
            raise dbus.exceptions.DBusException("the keyring stays locked", name="org.freedesktop.Secret.Error.IsLocked")
        return dbus.Array(objects, signature="o"), dbus.ObjectPath("/")

    @dbus.service.method(SERVICE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, paths, _session):
        if self.locked:
            raise dbus.exceptions.DBusException("locked", name="org.freedesktop.Secret.Error.IsLocked")
        out = dbus.Dictionary({}, signature="o(oayays)")
        for item in self.items:
            if item.path in paths:
                out[dbus.ObjectPath(item.path)] = dbus.Struct(
                    (dbus.ObjectPath(SESSION), dbus.ByteArray(b""), dbus.ByteArray(item.value), "text/plain"))
        return out

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        return dbus.ObjectPath(LOGIN if name in ("default", "login") else "/")


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(sys.argv[1])
    args = [a for a in sys.argv[2:] if a != "--locked"]
    service = Service(bus, "--locked" in sys.argv[2:])
    for key, value in (json.loads(args[0]) if args else {}).items():
        service.add({"xdg:schema": SCHEMA, "key": key}, value.encode())
    bus.request_name("org.freedesktop.secrets")
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
