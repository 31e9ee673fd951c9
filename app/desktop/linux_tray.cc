/*
 * Puts a tray icon and its menu on D-Bus: exports one object for each, announces the icon to the
 * desktop's watcher and answers what hosts ask. The setters store new state and emit a change
 * signal that carries none of it; hosts then read the state back through the property and layout
 * calls. Clicks travel the other way, from the GDBus callbacks to onActivate or onClicked. Those
 * callbacks hold a raw pointer to the tray, so close and the destructor cancel running tasks and
 * drop the registrations before the connection goes.
 */
#include "app/desktop/linux_tray.h"

#include <unistd.h>

#include <functional>
#include <stdexcept>

#include "app/async/gio_call.h"
#include "app/async/sleep.h"
#include "app/desktop/bus_call.h"

namespace plimo::desktop {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// The header starts _tooltip with this same text, and the ToolTip property compares the two, so
// change both together.
constexpr const char* kTitle = "PLIMO Chat";

// GDBus checks method names and argument types against this description before _onItemCall runs. A
// property added here also needs an entry in kItemProperties and a branch in _itemProperty.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg type="s"/></signal>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
  </interface>
</node>)xml";

// The g_variant_get formats in _onMenuCall rely on these signatures: GDBus turns away a call whose
// arguments differ, so the handler unpacks without checking. Change an argument here together with
// its format string there.
constexpr const char* kMenuXml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
      <arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" direction="in"/><arg type="as" direction="in"/><arg type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="u" direction="in"/>
    </method>
    <method name="EventGroup"><arg type="a(isvu)" direction="in"/><arg type="ai" direction="out"/></method>
    <method name="AboutToShow"><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
    <method name="AboutToShowGroup">
      <arg type="ai" direction="in"/><arg type="ai" direction="out"/><arg type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
    <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
    <signal name="ItemActivationRequested"><arg type="i"/><arg type="u"/></signal>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
  </interface>
</node>)xml";

// Answered by the objects themselves rather than by the bus library, so that a write and an unknown
// name get the error names hosts expect.
constexpr const char* kPropertiesXml = R"xml(<node>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
    <method name="Set">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/>
    </method>
  </interface>
</node>)xml";

// GetAll walks this list and packs whatever the reader returns, so _itemProperty must give a value
// for each name; a null cannot be packed into a variant.
constexpr const char* kItemProperties[] = {"Category",          "Id",
                                           "Title",             "Status",
                                           "WindowId",          "IconName",
                                           "IconPixmap",        "OverlayIconName",
                                           "OverlayIconPixmap", "AttentionIconName",
                                           "AttentionIconPixmap", "AttentionMovieName",
                                           "ToolTip",           "ItemIsMenu",
                                           "Menu"};
// Tied to menuProperty in the same way: a name added here needs a branch there.
constexpr const char* kMenuProperties[] = {"Version", "TextDirection", "Status", "IconThemePath"};

// Get, GetAll and Set of one object: `read` gives a property's value (floating) or null.
template <size_t N>
void answerProperties(GDBusMethodInvocation* invocation, const char* method, GVariant* args, const char* interface,
                      const char* const (&names)[N], const std::function<GVariant*(const std::string&)>& read) {
  std::string_view name = method;
  const char* asked = nullptr;
  // Get, GetAll and Set share the interface name as first argument, so it can be read before
  // telling them apart. The "&s" format borrows the text from args, so there is nothing to free.
  g_variant_get_child(args, 0, "&s", &asked);
  // The declared properties are read-only, so a write is refused whatever interface or name it
  // gives.
  if (name == "Set") {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownProperty", "");
    return;
  }
  if (std::string_view(asked) != interface) {
    // For a foreign interface, Get complains about the property and GetAll about the interface,
    // since GetAll names no property.
    const char* error = name == "Get" ? "org.freedesktop.DBus.Error.UnknownProperty"
                                      : "org.freedesktop.DBus.Error.UnknownInterface";
    g_dbus_method_invocation_return_dbus_error(invocation, error, "");
    return;
  }
  if (name == "GetAll") {
    GVariantBuilder all;
    g_variant_builder_init(&all, G_VARIANT_TYPE("a{sv}"));
    // The builder takes over the floating value from read, so no unref is needed here.
    for (const char* property : names) g_variant_builder_add(&all, "{sv}", property, read(property));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sv})", &all));
    return;
  }
  const char* property = nullptr;
  // The second argument exists only for Get and Set, and Set has already returned; reading it
  // earlier would fail for GetAll.
  g_variant_get_child(args, 1, "&s", &property);
  GVariant* value = read(property);
  if (!value) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownProperty", "");
    return;
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

// Constant answers that need no tray, shared by _onMenuGet and _onMenuProperties. Null means an
// unknown name, and both callers turn it into an error.
GVariant* menuProperty(const std::string& name) {
  if (name == "Version") return g_variant_new_uint32(3);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

// Runs on the bus library's worker thread and reads only the message: a call on one of the two
// objects through an interface they do not have is answered with UnknownInterface here, before the
// library would answer it with UnknownMethod.
GDBusMessage* refuseOtherInterfaces(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer) {
  // Filters see outgoing traffic as well as signals and replies; returning the message hands it on
  // unchanged.
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  const char* path = g_dbus_message_get_path(message);
  const char* interface = g_dbus_message_get_interface(message);
  // D-Bus lets a method call leave out its interface, so such a call is passed on for GDBus to
  // resolve by method name.
  if (!path || !interface) return message;
  std::string_view at = path;
  if (at != kItemPath && at != kMenuPath) return message;
  std::string_view name = interface;
  // The allowed interface depends on the path: a com.canonical.dbusmenu call sent to
  // /StatusNotifierItem is refused, while the same call to /MenuBar passes.
  std::string_view own = at == kItemPath ? kItemInterface : kMenuInterface;
  // The standard interfaces must get through too: without Properties, the calls would not reach
  // _onItemProperties and _onMenuProperties.
  if (name == own || name == "org.freedesktop.DBus.Properties" || name == "org.freedesktop.DBus.Introspectable" ||
      name == "org.freedesktop.DBus.Peer") {
    return message;
  }
  GDBusMessage* reply = g_dbus_message_new_method_error_literal(message, "org.freedesktop.DBus.Error.UnknownInterface", "");
  g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(reply);
  // Returning null tells GDBus the message was consumed, which makes the filter responsible for
  // releasing it.
  g_object_unref(message);
  return nullptr;
}

// Gives a floating a(iiay). Because the builder is told its type up front, an empty list still
// yields a correctly typed empty array, which the overlay, attention and tooltip icons use.
GVariant* pixmapArray(const std::vector<TrayPixmap>& pixmaps) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  for (const TrayPixmap& p : pixmaps) g_variant_builder_add_value(&b, p.toDBus());
  return g_variant_builder_end(&b);
}

// In a dbusmenu label a single underscore marks the access key and a double one shows as an
// underscore, so "my_file" is sent as "my__file".
std::string doubledUnderscores(const std::string& label) {
  std::string out;
  for (char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// Exports the first interface in the XML and no other, which is why the Properties interface is
// registered separately on both paths. The XML must be well formed, as the parse result is used
// directly.
unsigned exportObject(GDBusConnection* connection, const char* xml, const char* path,
                      const GDBusInterfaceVTable* vtable, gpointer self) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  GError* error = nullptr;
  unsigned id = g_dbus_connection_register_object(connection, path, node->interfaces[0], vtable, self, nullptr, &error);
  // The registration keeps its own reference to the interface description, so the parsed node can
  // be released whether or not the export worked.
  g_dbus_node_info_unref(node);
  // GDBus returns 0 for failure and so never as a real id, which lets _unsubscribe read 0 as
  // nothing to undo.
  if (id == 0) {
    // The text is copied first because g_error_free releases it together with the error.
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error(std::string("export ") + path + ": " + message);
  }
  return id;
}

}  // namespace

// The process id keeps names of different processes apart: process 4242 asks for
// "org.kde.StatusNotifierItem-4242-1". The suffix is fixed, so two trays in one process would ask
// for the same name.
LinuxTray::LinuxTray(async::GObjectPtr<GDBusConnection> connection, async::Clock& clock)
    : _connection(std::move(connection)),
      _clock(clock),
      _busName("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1") {}

LinuxTray::~LinuxTray() {
  // Pending registrations use this object and its connection, so they are stopped before anything
  // they touch is taken down.
  _events.cancelAll();
  _unsubscribe();
}

// Each id is reset to zero as it is released, so a repeated call, or one after a start that failed
// halfway, undoes just what is still in place.
void LinuxTray::_unsubscribe() {
  if (!_connection) return;
  GDBusConnection* c = _connection.get();
  if (_filter) g_dbus_connection_remove_filter(c, std::exchange(_filter, 0));
  if (_ownerSub) g_dbus_connection_signal_unsubscribe(c, std::exchange(_ownerSub, 0));
  if (_watcherSub) g_dbus_connection_signal_unsubscribe(c, std::exchange(_watcherSub, 0));
  if (_itemRegistration) g_dbus_connection_unregister_object(c, std::exchange(_itemRegistration, 0));
  if (_menuRegistration) g_dbus_connection_unregister_object(c, std::exchange(_menuRegistration, 0));
  if (_itemPropertiesRegistration) g_dbus_connection_unregister_object(c, std::exchange(_itemPropertiesRegistration, 0));
  if (_menuPropertiesRegistration) g_dbus_connection_unregister_object(c, std::exchange(_menuPropertiesRegistration, 0));
}

async::Task<std::unique_ptr<LinuxTray>> LinuxTray::start(std::string busAddress, async::Clock& clock) {
  async::GObjectPtr<GDBusConnection> connection = co_await openBus(std::move(busAddress));
  // Created before anything is registered, so that if a later step throws, the destructor removes
  // whatever was already set up. The heap address also stays the same when the pointer is
  // returned, which the callbacks' user data depends on.
  std::unique_ptr<LinuxTray> tray(new LinuxTray(std::move(connection), clock));
  GDBusConnection* c = tray->_connection.get();

  // The answer is not examined: a name already held elsewhere still leaves the unique name working.
  try {
    // Flag 4 asks the bus not to queue: if the name is taken, the request is answered at once and
    // does not wait for the owner to leave.
    co_await callBus(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                     g_variant_new("(su)", tray->_busName.c_str(), 4u), G_VARIANT_TYPE("(u)"));
  } catch (const BusError&) {
  }

  // Installed ahead of the exports so that the objects are not reachable without it. It gets no
  // user data, as it runs on another thread and must not touch the tray.
  tray->_filter = g_dbus_connection_add_filter(c, &refuseOtherInterfaces, nullptr, nullptr);
  static const GDBusInterfaceVTable itemTable = {&_onItemCall, &_onItemGet, nullptr, {}};
  static const GDBusInterfaceVTable menuTable = {&_onMenuCall, &_onMenuGet, nullptr, {}};
  // The objects must be in place before _register, because a host may read them as soon as it
  // hears of the item.
  tray->_itemRegistration = exportObject(c, kItemXml, kItemPath, &itemTable, tray.get());
  tray->_menuRegistration = exportObject(c, kMenuXml, kMenuPath, &menuTable, tray.get());
  static const GDBusInterfaceVTable itemProperties = {&_onItemProperties, nullptr, nullptr, {}};
  static const GDBusInterfaceVTable menuProperties = {&_onMenuProperties, nullptr, nullptr, {}};
  tray->_itemPropertiesRegistration = exportObject(c, kPropertiesXml, kItemPath, &itemProperties, tray.get());
  tray->_menuPropertiesRegistration = exportObject(c, kPropertiesXml, kMenuPath, &menuProperties, tray.get());

  // Matching on the first argument limits this to ownership changes of the watcher's name.
  // Subscribing before the first registration means a watcher that appears during that call is
  // still noticed.
  tray->_ownerSub = g_dbus_connection_signal_subscribe(c, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                       "NameOwnerChanged", "/org/freedesktop/DBus", kWatcher,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, &_onWatcherOwner, tray.get(), nullptr);
  // No member is given, so the watcher interface's signals arrive together and _onWatcherSignal
  // picks out the two that matter.
  tray->_watcherSub = g_dbus_connection_signal_subscribe(c, nullptr, kWatcher, nullptr, nullptr, nullptr,
                                                         G_DBUS_SIGNAL_FLAGS_NONE, &_onWatcherSignal, tray.get(),
                                                         nullptr);
  co_await tray->_register();
  co_return tray;
}

// Announces the item, then asks whether a host is there to show it. It is run again when a new
// watcher or host appears. A BusError here comes from the registration call, since
// _hostRegisteredNow handles its own.
async::Task<void> LinuxTray::_register() {
  try {
    co_await callBus(_connection.get(), kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
                     g_variant_new("(s)", _busName.c_str()), G_VARIANT_TYPE("()"));
    _hostRegistered = co_await _hostRegisteredNow();
  } catch (const BusError&) {
    _hostRegistered = false;
  }
}

async::Task<bool> LinuxTray::_hostRegisteredNow() {
  try {
    VariantPtr reply = co_await callBus(_connection.get(), kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties",
                                        "Get", g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"),
                                        G_VARIANT_TYPE("(v)"));
    // Unpacking "v" gives a new reference to the inner value, hence the unref below.
    GVariant* inner = nullptr;
    g_variant_get(reply.get(), "(v)", &inner);
    // An answer of another type counts as yes, the same as a failed call.
    bool answer = true;
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN)) answer = g_variant_get_boolean(inner);
    g_variant_unref(inner);
    co_return answer;
  } catch (const BusError&) {
    // A watcher that cannot say is taken to have a host: showing the icon is the safer guess.
    co_return true;
  }
}

void LinuxTray::_onWatcherOwner(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* args,
                                gpointer data) {
  auto* self = static_cast<LinuxTray*>(data);
  const char* newOwner = nullptr;
  g_variant_get(args, "(&s&s&s)", nullptr, nullptr, &newOwner);
  // NameOwnerChanged carries the name, the old owner and the new one; an empty new owner means the
  // watcher has left the bus. A direct handover has a new owner too and so registers again,
  // because the new watcher does not know this item.
  if (!newOwner || !*newOwner) {
    self->_hostRegistered = false;
  } else {
    self->_events.add(self->_register());
  }
}

void LinuxTray::_onWatcherSignal(GDBusConnection*, const char*, const char*, const char*, const char* member,
                                 GVariant*, gpointer data) {
  auto* self = static_cast<LinuxTray*>(data);
  std::string_view name = member;
  if (name == "StatusNotifierHostRegistered") {
    self->_events.add(self->_register());
  } else if (name == "StatusNotifierHostUnregistered") {
    // One host leaving does not mean none remain, so the watcher is asked again instead of storing
    // false. The tray is passed as a parameter and not captured: parameters are kept in the
    // coroutine's frame, while the temporary lambda and its captures would be gone by the time the
    // task resumes.
    self->_events.add([](LinuxTray* tray) -> async::Task<void> {
      tray->_hostRegistered = co_await tray->_hostRegisteredNow();
    }(self));
  }
}

async::Task<bool> LinuxTray::waitForHost(async::Millis limit) {
  // The pause is not shortened to fit the deadline. With a limit of 600 ms and no host, the checks
  // fall at about 0, 250, 500 and 750 ms, and the last one ends the wait. A limit of zero returns
  // the current state without sleeping.
  const int64_t deadline = _clock.monotonicMs() + limit.count();
  while (!_hostRegistered && _clock.monotonicMs() < deadline) co_await async::sleepFor(_clock, async::Millis(250));
  co_return _hostRegistered;
}

async::Task<void> LinuxTray::close() {
  _events.cancelAll();
  // Needs the connection, so it must come before the move below.
  _unsubscribe();
  if (!_connection) co_return;
  // Taken out of the member before the wait, so that a setter called meanwhile finds no connection
  // in _emit and just stores its value. The local keeps the connection alive until the close has
  // finished.
  async::GObjectPtr<GDBusConnection> connection = std::move(_connection);
  // Captures the local by reference, which holds because this coroutine's frame outlasts the
  // awaited call.
  async::GioStart closing = [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    g_dbus_connection_close(connection.get(), cancellable, done, data);
  };
  try {
    async::GObjectPtr<GAsyncResult> result = co_await async::awaitGio(std::move(closing));
    // The null error argument ignores a failed close; there is nothing left to undo by then.
    g_dbus_connection_close_finish(connection.get(), result.get(), nullptr);
  } catch (const async::AbortedError&) {
  }
}

// Broadcasts a signal and takes over a floating args, which may be null for a signal without
// arguments.
void LinuxTray::_emit(const char* path, const char* interface, const char* member, GVariant* args) {
  if (!_connection) {
    // With no signal to consume it, the floating value is sunk and released here; otherwise it
    // would leak.
    if (args) g_variant_unref(g_variant_ref_sink(args));
    return;
  }
  g_dbus_connection_emit_signal(_connection.get(), nullptr, path, interface, member, args, nullptr);
}

void LinuxTray::setTooltip(std::string text) {
  // Kept even without a connection, and stored before the signal because hosts respond to it by
  // reading ToolTip again.
  _tooltip = std::move(text);
  _emit(kItemPath, kItemInterface, "NewToolTip", nullptr);
}

void LinuxTray::setIcon(std::vector<TrayPixmap> pixmaps) {
  _pixmaps = std::move(pixmaps);
  _emit(kItemPath, kItemInterface, "NewIcon", nullptr);
}

void LinuxTray::setItems(std::vector<TrayItem> items) {
  _items = std::move(items);
  // The count starts at 1, so the first call announces revision 2. GetLayout returns the same
  // number, which lets a host tell whether its copy is current.
  ++_revision;
  // Parent 0 is the root, so the whole menu is declared changed. That is needed because entry ids
  // are positions and may now stand for other entries.
  _emit(kMenuPath, kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", _revision, 0));
}

// Builds a floating value for one property of the icon, or null for an unknown name. It serves
// both _onItemGet and _onItemProperties.
GVariant* LinuxTray::_itemProperty(const std::string& name) const {
  if (name == "Category") return g_variant_new_string("Communications");
  if (name == "Id") return g_variant_new_string("plimochat");
  if (name == "Title") return g_variant_new_string(kTitle);
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return pixmapArray(_pixmaps);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return pixmapArray({});
  if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (name == "ToolTip") {
    // The tooltip's title is fixed, so text equal to it is dropped to avoid showing it twice:
    // "PLIMO Chat" gives an empty description, while "2 unread" is shown beneath the title.
    std::string description = _tooltip == kTitle ? "" : _tooltip;
    return g_variant_new("(s@a(iiay)ss)", "", pixmapArray({}), kTitle, description.c_str());
  }
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  return nullptr;
}

// Menu ids are 0 for the root and position plus one for entries, so id 3 is _items[2]. An id out
// of range gives an empty dictionary and not an error.
GVariant* LinuxTray::_propertiesOf(int id) const {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  if (id == 0) {
    g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else if (id >= 1 && id <= static_cast<int>(_items.size())) {
    const TrayItem& item = _items[static_cast<size_t>(id - 1)];
    if (item.separator) {
      g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
    } else {
      g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(doubledUnderscores(item.label).c_str()));
      g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(TRUE));
      g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
      // The toggle keys are left out for an entry without a check mark; sending state 0 would show
      // it as an unticked box.
      if (item.toggled) {
        g_variant_builder_add(&b, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
        g_variant_builder_add(&b, "{sv}", "toggle-state", g_variant_new_int32(*item.toggled ? 1 : 0));
      }
    }
  }
  return g_variant_builder_end(&b);
}

// Builds a node as id, properties and children. The menu is flat, so only the root has children
// and the recursion goes one level down.
GVariant* LinuxTray::_layout(int id, int depth) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // Depth 0 asks for the node alone and a negative depth for the full tree. With three entries, id
  // 0 and depth -1 give the root with children 1 to 3; id 2 gives that entry alone at whatever
  // depth.
  if (id == 0 && depth != 0) {
    for (int child = 1; child <= static_cast<int>(_items.size()); ++child) {
      g_variant_builder_add(&children, "v", _layout(child, depth - 1));
    }
  }
  return g_variant_new("(i@a{sv}av)", id, _propertiesOf(id), &children);
}

void LinuxTray::_event(int id, const std::string& eventId) {
  // Hosts also report events such as hovering or opening, which are dropped here, as are the root
  // and ids beyond the current list.
  if (eventId != "clicked" || id < 1 || id > static_cast<int>(_items.size())) return;
  // A copy, because the handler may call setItems and replace the list while the key is still in
  // use.
  const TrayItem item = _items[static_cast<size_t>(id - 1)];
  if (!item.separator && onClicked) onClicked(item.key);
}

// Answers the icon's four methods with an empty reply; ContextMenu and Scroll have no further
// effect.
void LinuxTray::_onItemCall(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                            GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<LinuxTray*>(data);
  std::string_view name = method;
  // Replied first: the handler may hide or show the window, or even close the tray.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // Nothing may use self after this call, as the handler could have destroyed the tray.
  if ((name == "Activate" || name == "SecondaryActivate") && self->onActivate) self->onActivate();
}

GVariant* LinuxTray::_onItemGet(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                GError** error, gpointer data) {
  GVariant* value = static_cast<LinuxTray*>(data)->_itemProperty(property);
  // GDBus requires an error to be set when a property getter returns null.
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property %s", property);
  return value;
}

void LinuxTray::_onMenuCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                            GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<LinuxTray*>(data);
  std::string_view name = method;
  if (name == "GetLayout") {
    gint32 parent = 0, depth = 0;
    g_variant_get(args, "(ii@as)", &parent, &depth, nullptr);
    // The revision and the layout are read in the same call, so the reply pairs the two correctly.
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(u@(ia{sv}av))", self->_revision, self->_layout(parent, depth)));
  } else if (name == "GetGroupProperties") {
    std::vector<int> ids;
    GVariantIter* iter = nullptr;
    g_variant_get(args, "(ai@as)", &iter, nullptr);
    gint32 id = 0;
    while (g_variant_iter_next(iter, "i", &id)) ids.push_back(id);
    g_variant_iter_free(iter);
    // An empty list asks for the whole menu, root included: with three entries the ids become 0,
    // 1, 2 and 3.
    if (ids.empty()) {
      for (int i = 0; i <= static_cast<int>(self->_items.size()); ++i) ids.push_back(i);
    }
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    for (int i : ids) g_variant_builder_add(&b, "(i@a{sv})", i, self->_propertiesOf(i));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &b));
  } else if (name == "GetProperty") {
    gint32 id = 0;
    const char* property = nullptr;
    g_variant_get(args, "(i&s)", &id, &property);
    // The lookup does not take over the dictionary, so its floating reference is sunk here and
    // released by hand. The value found has its own reference and outlives it.
    GVariant* props = g_variant_ref_sink(self->_propertiesOf(id));
    GVariant* value = g_variant_lookup_value(props, property, nullptr);
    g_variant_unref(props);
    // Also reached for a key the entry does not carry, such as "toggle-state" on one without a
    // check mark.
    if (!value) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs", "");
    } else {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      g_variant_unref(value);
    }
  } else if (name == "Event") {
    gint32 id = 0;
    const char* eventId = nullptr;
    g_variant_get(args, "(i&svu)", &id, &eventId, nullptr, nullptr);
    // Copied because replying gives up the invocation, and the borrowed text belongs to its
    // arguments.
    std::string event = eventId;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    self->_event(id, event);
  } else if (name == "EventGroup") {
    // The events are collected in full before the reply for the same reason, then handled in the
    // order they were sent.
    std::vector<std::pair<int, std::string>> events;
    GVariantIter* iter = nullptr;
    g_variant_get(args, "(a(isvu))", &iter);
    gint32 id = 0;
    const char* eventId = nullptr;
    while (g_variant_iter_next(iter, "(i&svu)", &id, &eventId, nullptr, nullptr)) events.emplace_back(id, eventId);
    g_variant_iter_free(iter);
    // The array lists ids that were not found. It is sent empty, so unknown ids are skipped
    // without being reported; with no elements, the type has to be given explicitly.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    for (const auto& [eid, event] : events) self->_event(eid, event);
  } else if (name == "AboutToShow") {
    // False means the host need not fetch the menu again before showing it, since setItems
    // announces changes as they happen.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (name == "AboutToShowGroup") {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else {
    // Catches a method declared in kMenuXml that has no branch above, so that its caller still
    // gets an answer.
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "");
  }
}

GVariant* LinuxTray::_onMenuGet(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                GError** error, gpointer) {
  GVariant* value = menuProperty(property);
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property %s", property);
  return value;
}

void LinuxTray::_onItemProperties(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                  GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<LinuxTray*>(data);
  // The reader's pointer to the tray is used only during this call, as answerProperties does not
  // keep the function.
  answerProperties(invocation, method, args, kItemInterface, kItemProperties,
                   [self](const std::string& name) { return self->_itemProperty(name); });
}

void LinuxTray::_onMenuProperties(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                  GVariant* args, GDBusMethodInvocation* invocation, gpointer) {
  // The menu's properties are constants, so the tray pointer goes unused and menuProperty is
  // passed directly.
  answerProperties(invocation, method, args, kMenuInterface, kMenuProperties, menuProperty);
}

}  // namespace plimo::desktop
