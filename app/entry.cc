// The application library's entry: the runner's engine view calls it once, on the main loop.

#include <glib.h>
#include <gtkmm/main.h>

#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/appearance/theme_store.h"
#include "app/localisation.h"
#include "app/net/network_changes.h"
#include "app/plimo_chat_app.h"
#include "app/theme_bootstrap.h"
#include "embed/engine.h"
#include "embed/entry_point.h"

namespace plimo {
namespace {

// The arguments the library received, as one JSON list on a debug line (G_MESSAGES_DEBUG=plimochat).
void logArguments(const std::vector<std::string>& arguments) {
  if (!g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, "plimochat")) {
    // Arguments need not be valid UTF-8; such bytes are written as U+FFFD.
    const std::string text =
        nlohmann::json(arguments).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    g_log("plimochat", G_LOG_LEVEL_DEBUG, "arguments %s", text.c_str());
  }
}

// Every text is looked up in the language of the system locale until the account's settings say
// otherwise. The locale is the one GLib reports for messages (g_get_language_names(): LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG, first one set wins), the same order GTK's own translations follow.
void adoptSystemLanguage() {
  const std::string_view language = languageForLocale(systemLanguageCode());
  setDeviceLanguage(language);
  setCurrentLanguage(language);
}

// The theme lives for the whole run and is started once per process, however many views ask: the
// stored choice is read once, before the first frame, and there is one style sheet on the screen.
// Never torn down, like the engine the library runs in.
ThemeController& runThemes() {
  static Themes* themes = [] {
    auto started = startThemes(themeStore());
    // Attached last: a change of the desktop's preference may swap the palette from here on, and
    // everything a swap touches (palette, style sheet) is in place.
    started->controller().attach();
    return started.release();
  }();
  return themes->controller();
}

}  // namespace

// `arguments` are the command-line arguments after the program name, unchanged.
void main(const std::vector<std::string>& arguments, embed::Engine& engine) {
  logArguments(arguments);
  adoptSystemLanguage();
  ThemeController& themes = runThemes();
  installNetworkChanges(engine.messenger());
  auto* root = Gtk::manage(new PlimoChatApp(themes));
  engine.setRootWidget(GTK_WIDGET(root->gobj()));
}

}  // namespace plimo

extern "C" int plimo_appcore_main(plimo::embed::Engine* engine) {
  if (engine == nullptr) return 1;
  try {
    // GTK is already running in the runner; only gtkmm's wrappers need setting up.
    Gtk::Main::init_gtkmm_internals();
    plimo::main(engine->entryArguments(), *engine);
    return 0;
  } catch (const std::exception& e) {
    g_warning("plimochat: entry: %s", e.what());
  } catch (...) {
    g_warning("plimochat: entry: start failed");
  }
  return 1;
}
