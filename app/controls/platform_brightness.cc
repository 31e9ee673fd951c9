/*
 * Answers whether the desktop is light or dark and tells listeners when that may have changed. Two
 * sources feed it: the GTK theme name, watched from construction, and the portal's setting,
 * fetched by a coroutine and then followed through the proxy's signal. Both the fetched and the
 * signalled value pass through _takeScheme, which stores the preference in _portal and announces a
 * difference. brightness() works out its answer at each call, so a listener calls it again after a
 * change.
 */
#include "app/controls/platform_brightness.h"

#include <glib.h>

#include <exception>
#include <string>

#include "app/async/gio_call.h"
#include "app/async/gobject_ptr.h"
#include "app/kit/log.h"

namespace plimo {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";

// Older portals wrap the value in one more variant ("Read" answers v inside v).
GVariant* unwrap(GVariant* value) {
  // Takes its own reference, so the loop can release each level alike; the caller unrefs the
  // result. A ReadOne reply's uint32 passes straight through, while a Read reply holds it one
  // variant deeper and the loop runs once.
  GVariant* current = g_variant_ref(value);
  while (g_variant_is_of_type(current, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(current);
    g_variant_unref(current);
    current = inner;
  }
  return current;
}

}  // namespace

GtkPlatformBrightness::GtkPlatformBrightness(Glib::RefPtr<Gtk::Settings> settings, bool askPortal)
    : _settings(settings ? std::move(settings) : Gtk::Settings::get_default()) {
  if (_settings) {
    _themeName = _settings->property_gtk_theme_name().signal_changed().connect([this] { _announce(); });
  }
  if (askPortal) _portalSteps.add(_askPortal());
}

GtkPlatformBrightness::~GtkPlatformBrightness() {
  _themeName.disconnect();
  // A portal call still pending is cancelled, and its late answer dropped, before the proxy goes.
  _portalSteps.cancelAll();
  if (_proxy) {
    // The handler carries a raw this, and another holder could keep the proxy alive past the
    // unref, so it is disconnected first.
    if (_signalId) g_signal_handler_disconnect(_proxy, _signalId);
    g_object_unref(_proxy);
  }
}

Brightness GtkPlatformBrightness::brightness() const {
  // A stored portal preference outranks the theme name. Without settings there is no name to read,
  // and the answer is dark.
  if (_portal) return *_portal;
  if (!_settings) return Brightness::dark;
  return fromThemeName(std::string(_settings->property_gtk_theme_name().get_value()));
}

Brightness GtkPlatformBrightness::fromThemeName(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = g_ascii_tolower(c);
  return lower.find("dark") != std::string::npos ? Brightness::dark : Brightness::light;
}

std::optional<Brightness> GtkPlatformBrightness::fromColorScheme(uint32_t scheme) {
  if (scheme == 1) return Brightness::dark;
  if (scheme == 2) return Brightness::light;
  return std::nullopt;
}

async::Task<void> GtkPlatformBrightness::_askPortal() {
  async::GioStart connect = [](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, nullptr, kPortalName,
                             kPortalPath, kSettings, cancellable, done, data);
  };
  async::GObjectPtr<GAsyncResult> made = co_await async::awaitGio(std::move(connect));
  async::ErrorHolder error;
  GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(made.get(), error.out());
  if (proxy == nullptr) {
    // No session bus, or no portal: the theme name stays the answer.
    logLine("platform brightness", std::string("no desktop portal: ") + error.get()->message);
    co_return;
  }
  _proxy = proxy;
  // Connected before the first read, so a change made while that read is under way still reaches
  // _takeScheme.
  _signalId = g_signal_connect(proxy, "g-signal", G_CALLBACK(&GtkPlatformBrightness::_signal), this);
  bool unknownMethod = false;
  GVariant* reply = co_await _read("ReadOne", unknownMethod);
  // Portals before version 2 only have "Read".
  if (reply == nullptr && unknownMethod) reply = co_await _read("Read", unknownMethod);
  if (reply == nullptr) co_return;
  GVariant* value = nullptr;
  // The v format hands out a new reference, so value and reply are each released below.
  g_variant_get(reply, "(v)", &value);
  _takeScheme(value);
  g_variant_unref(value);
  g_variant_unref(reply);
}

async::Task<GVariant*> GtkPlatformBrightness::_read(const char* method, bool& unknownMethod) {
  GDBusProxy* proxy = _proxy;
  async::GioStart call = [proxy, method](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    g_dbus_proxy_call(proxy, method, g_variant_new("(ss)", kAppearance, kColorScheme), G_DBUS_CALL_FLAGS_NONE, 5000,
                      cancellable, done, data);
  };
  async::GObjectPtr<GAsyncResult> answered = co_await async::awaitGio(std::move(call));
  async::ErrorHolder error;
  GVariant* reply = g_dbus_proxy_call_finish(proxy, answered.get(), error.out());
  // Written only on failure, so the flag has a meaning only beside a null reply. A timeout after
  // 5000 ms sets it false, and the caller then does not try the older method.
  if (reply == nullptr) unknownMethod = g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
  co_return reply;
}

void GtkPlatformBrightness::_signal(GDBusProxy*, const gchar*, const gchar* name, GVariant* parameters,
                                    gpointer data) {
  // g_variant_get needs a value of the matching type, so other shapes are dropped before
  // unpacking.
  if (g_strcmp0(name, "SettingChanged") != 0 || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // The & strings are borrowed from parameters; only value is a reference to release.
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  if (g_strcmp0(space, kAppearance) == 0 && g_strcmp0(key, kColorScheme) == 0) {
    static_cast<GtkPlatformBrightness*>(data)->_takeScheme(value);
  }
  g_variant_unref(value);
}

void GtkPlatformBrightness::_takeScheme(GVariant* value) {
  GVariant* inner = unwrap(value);
  std::optional<Brightness> preference;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) preference = fromColorScheme(g_variant_get_uint32(inner));
  g_variant_unref(inner);
  // An equal preference stops here, so a repeated 1 announces nothing. A 0, or a value that is not
  // a uint32, turns a stored dark into no preference, and brightness() goes back to the theme
  // name.
  if (preference == _portal) return;
  _portal = preference;
  _announce();
}

void GtkPlatformBrightness::_announce() {
  // Called from GLib's signal dispatch: nothing may unwind through it.
  try {
    _changed.emit();
  } catch (const std::exception& e) {
    logError("platform brightness", e);
  } catch (...) {
    logLine("platform brightness", "unknown error");
  }
}

}  // namespace plimo
