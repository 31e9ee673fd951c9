#include "app/controls/platform_brightness.h"

#include <glib.h>

#include <exception>
#include <string>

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
  GVariant* current = g_variant_ref(value);
  while (g_variant_is_of_type(current, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(current);
    g_variant_unref(current);
    current = inner;
  }
  return current;
}

// One outstanding read: which object asked and with which method.
struct PortalRead {
  GtkPlatformBrightness* self;
  std::string method;
};

}  // namespace

GtkPlatformBrightness::GtkPlatformBrightness(Glib::RefPtr<Gtk::Settings> settings, bool askPortal)
    : _settings(settings ? std::move(settings) : Gtk::Settings::get_default()) {
  if (_settings) {
    _themeName = _settings->property_gtk_theme_name().signal_changed().connect([this] { _announce(); });
  }
  if (askPortal) {
    _cancellable = g_cancellable_new();
    g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, nullptr, kPortalName,
                             kPortalPath, kSettings, _cancellable, &GtkPlatformBrightness::_proxyReady, this);
  }
}

GtkPlatformBrightness::~GtkPlatformBrightness() {
  _themeName.disconnect();
  if (_cancellable) {
    // Pending callbacks see the cancellation and leave this object alone.
    g_cancellable_cancel(_cancellable);
    g_object_unref(_cancellable);
  }
  if (_proxy) {
    if (_signalId) g_signal_handler_disconnect(_proxy, _signalId);
    g_object_unref(_proxy);
  }
}

Brightness GtkPlatformBrightness::brightness() const {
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

void GtkPlatformBrightness::_proxyReady(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, &error);
  if (proxy == nullptr) {
    // Cancelled means the object is gone; any other failure (no session bus) leaves the theme name.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      logLine("platform brightness", std::string("no desktop portal: ") + error->message);
    }
    g_error_free(error);
    return;
  }
  auto* self = static_cast<GtkPlatformBrightness*>(data);
  self->_proxy = proxy;
  self->_signalId = g_signal_connect(proxy, "g-signal", G_CALLBACK(&GtkPlatformBrightness::_signal), self);
  self->_read("ReadOne");
}

void GtkPlatformBrightness::_read(const char* method) {
  g_dbus_proxy_call(_proxy, method, g_variant_new("(ss)", kAppearance, kColorScheme), G_DBUS_CALL_FLAGS_NONE, 5000,
                    _cancellable, &GtkPlatformBrightness::_readDone, new PortalRead{this, method});
}

void GtkPlatformBrightness::_readDone(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PortalRead*>(data);
  const std::string method = std::move(pending->method);
  GtkPlatformBrightness* self = pending->self;  // only touched when the call was not cancelled
  delete pending;

  GError* error = nullptr;
  GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &error);
  if (reply == nullptr) {
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    const bool noReadOne = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    g_error_free(error);
    // Portals before version 2 only have "Read".
    if (!cancelled && noReadOne && method == "ReadOne") self->_read("Read");
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  self->_takeScheme(value);
  g_variant_unref(value);
  g_variant_unref(reply);
}

void GtkPlatformBrightness::_signal(GDBusProxy*, const gchar*, const gchar* name, GVariant* parameters,
                                    gpointer data) {
  if (g_strcmp0(name, "SettingChanged") != 0 || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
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
