#include "runner/generated_plugin_registrant.h"

#include <array>

#include "app/async/clock.h"
#include "plugins/clipboard/clipboard_plugin.h"
#include "plugins/file_chooser/file_chooser_plugin.h"
#include "plugins/file_drop/file_drop_plugin.h"
#include "plugins/local_notifier/local_notifier_plugin.h"
#include "plugins/screen_geometry/screen_geometry_plugin.h"
#include "plugins/secondary_windows/secondary_windows_plugin.h"
#include "plugins/secure_storage/secure_storage_plugin.h"
#include "plugins/tray/tray_plugin.h"
#include "plugins/url_launcher/url_launcher_plugin.h"
#include "plugins/window_manager/window_manager_plugin.h"

namespace {

struct PluginEntry {
  const char* name;
  // Null while the slot's plugin is not built: the slot keeps its place and registers nothing.
  void (*registerWithRegistrar)(plimo::embed::PluginRegistrar* registrar);
};

// The runner is the process's entry: it hands the real clock to the plugins that keep time.
void registerTray(plimo::embed::PluginRegistrar* registrar) {
  plimo_tray_plugin_register_with_registrar(registrar, plimo::async::Clock::real());
}

// The plugins in their registration order, one slot each.
constexpr std::array<PluginEntry, 15> kPlugins = {{
    {"file_drop", plimo_file_drop_plugin_register_with_registrar},                  // 1. file drag and drop onto the window
    {"secondary_windows", plimo_secondary_windows_plugin_register_with_registrar},  // 2. secondary windows
    {"file_chooser", plimo_file_chooser_plugin_register_with_registrar},            // 3. file choosers
    {"secure_storage", plimo_secure_storage_plugin_register_with_registrar},        // 4. secure storage in the keyring
    {"webrtc", nullptr},                                                            // 5. WebRTC
    {"room_media", nullptr},                                                        // 6. the room media service client
    {"local_notifier", plimo_local_notifier_plugin_register_with_registrar},        // 7. the fallback notifier
    {"media_playback", nullptr},                                                    // 8. the media playback libraries
    {"video_output", nullptr},                                                      // 9. video output
    {"clipboard", plimo_clipboard_plugin_register_with_registrar},                  // 10. clipboard with pictures and files
    {"audio_recorder", nullptr},                                                    // 11. audio recording
    {"screen_geometry", plimo_screen_geometry_plugin_register_with_registrar},      // 12. screen geometry
    {"tray", registerTray},                                                         // 13. the tray icon
    {"url_launcher", plimo_url_launcher_plugin_register_with_registrar},            // 14. the URL launcher
    {"window_manager", plimo_window_manager_plugin_register_with_registrar},        // 15. window management
}};

}  // namespace

void fl_register_plugins(plimo::embed::PluginRegistry* registry) {
  for (const PluginEntry& plugin : kPlugins) {
    if (plugin.registerWithRegistrar == nullptr) continue;
    auto registrar = registry->registrarForPlugin(plugin.name);
    plugin.registerWithRegistrar(registrar.get());
  }
}
