/*
 * Answers questions about the monitor and the size the main window asks for on it. Each call picks
 * the monitor anew and reads its area, so a monitor plugged in or moved between calls shows in the
 * next answer; no state is kept.
 */
#include "plugins/screen_geometry/screen_geometry_plugin.h"

#include <gtk/gtk.h>

#include <optional>

#include "app/desktop/window_measures.h"
#include "embed/method_channel.h"

namespace {

using plimo::embed::EncodableMap;
using plimo::embed::EncodableValue;
using plimo::embed::MethodCall;
using plimo::embed::MethodResult;

GdkMonitor* primaryMonitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return nullptr;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // GDK may name no primary monitor even with monitors attached; the first one then stands in, and
  // null is left for no display or no monitors.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

void handle(const MethodCall& call, MethodResult result) {
  GdkMonitor* monitor = primaryMonitor();
  GdkRectangle area{};
  if (monitor != nullptr) gdk_monitor_get_geometry(monitor, &area);
  if (call.method == "primaryDisplay") {
    if (monitor == nullptr) return result.success();
    result.success(EncodableMap{{"x", int32_t{area.x}},
                                {"y", int32_t{area.y}},
                                {"width", int32_t{area.width}},
                                {"height", int32_t{area.height}},
                                {"scaleFactor", int32_t{gdk_monitor_get_scale_factor(monitor)}}});
  } else if (call.method == "windowSize") {
    // Left empty without a monitor, so that fitWindowSize is told there is no screen instead of
    // being given the zeroed 0 by 0 area.
    std::optional<plimo::desktop::WindowSize> screen;
    if (monitor != nullptr) screen = plimo::desktop::WindowSize{area.width, area.height};
    const plimo::desktop::WindowSize size = plimo::desktop::fitWindowSize(screen);
    result.success(EncodableMap{{"width", int32_t{size.width}}, {"height", int32_t{size.height}}});
  } else {
    result.notImplemented();
  }
}

}  // namespace

void plimo_screen_geometry_plugin_register_with_registrar(plimo::embed::PluginRegistrar* registrar) {
  plimo::embed::MethodChannel channel(registrar->messenger(), "com.brastell.plimochat/screen_geometry");
  channel.setMethodCallHandler(handle);
}
