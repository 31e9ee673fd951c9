# A tray host on the session bus for the scenarios: a status notifier watcher that says a host is
# there and keeps the items that register, served from a thread of its own, and a click on an entry
# of a registered item's menu, as a panel's tray would send it.

import threading
import time

from gi.repository import Gio, GLib

WATCHER_XML = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <signal name="StatusNotifierHostRegistered"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  </interface>
</node>"""


class TrayHost:
    """The watcher, once it holds its name; `items` are the bus names of the registered items."""

    def __init__(self):
        self.items = []
        self._context = None
        self._loop = None
        self._owner = 0

    def stop(self):
        """Lets go of the watcher's name and waits until the bus says it has no owner: from here on no
        tray host answers."""
        def end():
            Gio.bus_unown_name(self._owner)
            self._loop.quit()
            return False

        self._context.invoke_full(GLib.PRIORITY_DEFAULT, end)
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            owned, = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", GLib.Variant("(s)", ("org.kde.StatusNotifierWatcher",)),
                                   GLib.VariantType("(b)"), Gio.DBusCallFlags.NONE, 5000, None).unpack()
            if not owned:
                return True
        return False

    def click(self, label):
        """Clicks the entry labelled `label` in the menu of the last registered item; False when no
        item registered or its menu has no such entry."""
        if not self.items:
            return False
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        menu = Gio.DBusProxy.new_sync(bus, Gio.DBusProxyFlags.DO_NOT_LOAD_PROPERTIES, None, self.items[-1],
                                      "/MenuBar", "com.canonical.dbusmenu", None)
        _revision, (_root, _props, children) = menu.call_sync(
            "GetLayout", GLib.Variant("(iias)", (0, -1, [])), Gio.DBusCallFlags.NONE, 5000, None).unpack()
        for child_id, props, _children in children:
            if props.get("label") == label:
                menu.call_sync("Event", GLib.Variant("(isvu)", (child_id, "clicked", GLib.Variant("s", ""), 0)),
                               Gio.DBusCallFlags.NONE, 5000, None)
                return True
        return False


def start_tray_host():
    """A TrayHost served on the session bus; None when it could not take its name within 10 s."""
    host = TrayHost()
    ready = threading.Event()

    def serve():
        context = GLib.MainContext()
        context.push_thread_default()
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]

        def on_call(connection, sender, path, interface, method, args, invocation):
            if method == "RegisterStatusNotifierItem":
                host.items.append(args.unpack()[0])
            invocation.return_value(None)

        def on_get(connection, sender, path, interface, prop):
            if prop == "IsStatusNotifierHostRegistered":
                return GLib.Variant("b", True)
            if prop == "ProtocolVersion":
                return GLib.Variant("i", 0)
            return GLib.Variant("as", host.items)

        bus.register_object("/StatusNotifierWatcher", info, on_call, on_get, None)
        host._context = context
        host._loop = GLib.MainLoop(context)
        host._owner = Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                                       lambda *_: ready.set(), None)
        host._loop.run()

    threading.Thread(target=serve, daemon=True).start()
    return host if ready.wait(10) else None
