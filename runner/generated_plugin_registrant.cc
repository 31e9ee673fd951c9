#include "runner/generated_plugin_registrant.h"

#include <array>

namespace {

struct PluginEntry {
  const char* name;
  void (*registerWithRegistrar)(plimo::embed::PluginRegistrar* registrar);
};

// The plugins in their registration order. A plugin takes its slot when it is built; the slots,
// in order:
//   1. file drag and drop onto the window
//   2. secondary windows
//   3. file choosers
//   4. secure storage in the desktop keyring
//   5. WebRTC
//   6. the room media service client
//   7. desktop notifications (the fallback notifier)
//   8. the media playback libraries
//   9. video output
//  10. the clipboard with pictures and files
//  11. audio recording
//  12. screen geometry
//  13. the tray icon
//  14. the URL launcher
//  15. window management
constexpr std::array<PluginEntry, 0> kPlugins = {};

}  // namespace

void fl_register_plugins(plimo::embed::PluginRegistry* registry) {
  for (const PluginEntry& plugin : kPlugins) {
    auto registrar = registry->registrarForPlugin(plugin.name);
    plugin.registerWithRegistrar(registrar.get());
  }
}
