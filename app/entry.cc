// The application library's entry: the runner's engine view calls it once, on the main loop.

#include <glib.h>
#include <gtkmm/main.h>

#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/net/network_changes.h"
#include "app/plimo_chat_app.h"
#include "embed/engine.h"
#include "embed/entry_point.h"

namespace plimo {
namespace {

// Tests read back the arguments the library received: when PLIMOCHAT_TEST_ARGS_FILE names a
// file, the arguments are written there as a JSON array.
void writeArgumentsForTests(const std::vector<std::string>& arguments) {
  const char* path = g_getenv("PLIMOCHAT_TEST_ARGS_FILE");
  if (path == nullptr || *path == '\0') return;
  // Arguments need not be valid UTF-8; such bytes are written as U+FFFD.
  std::string text = nlohmann::json(arguments).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  g_autoptr(GError) error = nullptr;
  if (!g_file_set_contents(path, text.c_str(), static_cast<gssize>(text.size()), &error)) {
    g_warning("plimochat: entry: cannot write arguments: %s", error->message);
  }
}

}  // namespace

// `arguments` are the command-line arguments after the program name, unchanged.
void main(const std::vector<std::string>& arguments, embed::Engine& engine) {
  writeArgumentsForTests(arguments);
  installNetworkChanges(engine.messenger());
  auto* root = Gtk::manage(new PlimoChatApp());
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
