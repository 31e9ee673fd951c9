#pragma once

// A real application state against the service double, with a real window on the private display:
// the loop helpers drive the state's own context and GTK's together, and controls are found by their
// keys as a person would see them (the shown one first).

#include <gtkmm.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "app/async/microtask.h"
#include "tests/app/controls/controls_gtk.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {

// The widget and every parent up to its top are visible.
inline bool shown(Gtk::Widget* widget) {
  for (Gtk::Widget* w = widget; w != nullptr; w = w->get_parent()) {
    if (!w->get_visible()) return false;
  }
  return widget != nullptr;
}

// The shown widget named `key` under `root`, else the first hidden one, else null.
inline Gtk::Widget* findKey(Gtk::Widget* root, const std::string& key) {
  Gtk::Widget* any = nullptr;
  std::function<Gtk::Widget*(Gtk::Widget*)> walk = [&](Gtk::Widget* w) -> Gtk::Widget* {
    if (w->get_name() == key) {
      if (shown(w)) return w;
      if (any == nullptr) any = w;
    }
    if (auto* c = dynamic_cast<Gtk::Container*>(w)) {
      for (auto* child : c->get_children()) {
        if (auto* found = walk(child)) return found;
      }
    }
    return nullptr;
  };
  Gtk::Widget* found = walk(root);
  return found != nullptr ? found : any;
}

// An idle callback of the default idle priority on `context`: GLib runs idle callbacks of one
// priority in the order they were queued, so once this one has run, every one queued before it has.
class IdleMark {
 public:
  explicit IdleMark(GMainContext* context) : _source(g_idle_source_new()) {
    g_source_set_callback(
        _source,
        [](gpointer reached) {
          *static_cast<bool*>(reached) = true;
          return G_SOURCE_REMOVE;
        },
        &_reached, nullptr);
    g_source_attach(_source, context);
  }
  ~IdleMark() {
    g_source_destroy(_source);
    g_source_unref(_source);
  }
  IdleMark(const IdleMark&) = delete;
  IdleMark& operator=(const IdleMark&) = delete;
  bool reached() const { return _reached; }

 private:
  GSource* _source;
  bool _reached = false;
};

class StateWindowTest : public StateTest {
 protected:
  using StateTest::StateTest;

  // Runs the state's loop and GTK's until `done` holds (real time only; no virtual time passes).
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      async::drainMicrotasks();
      const bool mine = g_main_context_iteration(scope.context(), FALSE);
      const bool gtk = g_main_context_iteration(nullptr, FALSE);
      if (!mine && !gtk) g_usleep(1000);
    }
    return true;
  }
  // Lets both loops run for a moment: layouts, idle callbacks, late answers. The idle callbacks
  // queued before the call have run when it returns, however slowly a busy machine gets to them.
  void idle() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    IdleMark mine(scope.context());
    IdleMark gtk(g_main_context_default());
    EXPECT_TRUE(pump([&] { return mine.reached() && gtk.reached() && std::chrono::steady_clock::now() > until; }))
        << "idle callbacks queued before did not run";
  }
  // Saves a picture of `widget` as <build>/screenshots/screens/<name>.png.
  void picture(Gtk::Widget& widget, const std::string& name) {
    idle();
    auto shot = snapshot(widget);
    const auto folder = std::filesystem::path(PLIMO_BUILD_DIR) / "screenshots" / "screens";
    std::filesystem::create_directories(folder);
    shot->write_to_png((folder / (name + ".png")).string());
  }

  ThemeOnScreen theme;
};

}  // namespace plimo::testing
