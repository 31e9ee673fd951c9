#pragma once

// The home screen as the application shows it: the real root view (overlay host, navigator and the
// gate) in a real window on the private display, over a real application state signed in to the
// service double's demo world (chats with unread messages, a pinned chat and a folder).

#include <gtkmm.h>

#include <memory>
#include <string>

#include "app/controls/paced_loop.h"
#include "app/localisation/localisation.h"
#include "app/plimo_chat_app.h"
#include "app/screens/home/home_screen.h"
#include "app/state/account/prefs_load.h"
#include "app/state/chats/chats_state.h"
#include "app/state/people/people_state.h"
#include "app/state/refresh/refresh_running.h"
#include "tests/app/screens/state_window.h"

namespace plimo::testing {

class HomeFixture : public StateWindowTest {
 protected:
  static constexpr int kHeight = 720;

  // The double starts with its demo world.
  HomeFixture() : StateWindowTest(nullptr, DevService::Options{.demo = true}) { setCurrentLanguage("vi"); }
  ~HomeFixture() override {
    if (_root) _window.remove();
    _root.reset();
    setCurrentLanguage("vi");
  }

  // Signs the demo user in and shows the root view `width` px wide; the gate puts the home screen
  // in it.
  void open(int width) {
    runStep(state->boot());
    signInDemo();
    showRoot(width);
  }
  void signInDemo() {
    runStep(state->signIn("demo", "demo1234"))->get();
    ASSERT_TRUE(clock.runUntil([&] { return !refreshRunning(*state); })) << "the entry's refresh did not end";
    runStep(prefsLoadEnded(state->accountPrefs()));
  }
  void showRoot(int width) {
    if (_root) _window.remove();
    _root =
        std::make_unique<PlimoChatApp>(*state, theme.controller, beat, AvatarSources{&state->people().avatarBook(), nullptr});
    _window.set_default_size(width, kHeight);
    _window.resize(width, kHeight);
    _window.add(*_root);
    _window.show_all();
    ASSERT_TRUE(pump([&] { return home() != nullptr && home()->get_mapped(); }));
    settleWidth(width);
  }
  // Resizes the window and waits until the home screen has laid itself out at that width.
  void resize(int width) {
    _window.resize(width, kHeight);
    settleWidth(width);
  }
  void settleWidth(int width) {
    ASSERT_TRUE(pump([&] {
      return home() != nullptr && home()->get_allocated_width() == width && home()->wide() == (width >= 900);
    })) << "the home screen did not reach "
        << width << " px";
    idle();
  }

  HomeScreen* home() { return _root ? dynamic_cast<HomeScreen*>(findKey(_root.get(), "home-screen")) : nullptr; }
  toolkit::Navigator& navigator() { return _root->navigator(); }
  Gtk::Widget* key(const std::string& name) { return findKey(_root.get(), name); }
  bool showsKey(const std::string& name) { return shown(key(name)); }
  void click(const std::string& name) {
    auto* button = dynamic_cast<Gtk::Button*>(key(name));
    ASSERT_TRUE(shown(button)) << name;
    button->clicked();
    idle();
  }
  // Lets a page transition run to its end on the virtual clock.
  void settleRoutes() {
    clock.advance(std::chrono::milliseconds(400));
    idle();
  }
  // The visible chat id the demo world gives a chat of that name.
  int64_t chatNamed(const std::string& name) {
    for (const ChatSummary& row : state->chatsState().chats()) {
      if (row.info.name() == name) return row.info.id;
    }
    ADD_FAILURE() << "no chat " << name;
    return 0;
  }
  void picture(const std::string& name) { StateWindowTest::picture(_window, name); }
  // A key press on the window as the keyboard delivers it (the window first, then the focus);
  // without `release` the key stays down, so the next press of it is a repeat.
  void pressKey(guint keyval, Gdk::ModifierType modifiers = Gdk::ModifierType(0), bool release = true) {
    pressWindowKey(_window, keyval, modifiers, release);
    idle();
  }
  // The first shown widget under the root that `match` accepts.
  Gtk::Widget* findShown(const std::function<bool(Gtk::Widget&)>& match) {
    std::function<Gtk::Widget*(Gtk::Widget&)> walk = [&](Gtk::Widget& w) -> Gtk::Widget* {
      if (match(w) && shown(&w)) return &w;
      if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
        for (auto* child : c->get_children()) {
          if (Gtk::Widget* found = walk(*child)) return found;
        }
      }
      return nullptr;
    };
    return walk(*_root);
  }

  PacedBeat beat{clock};
  Gtk::Window _window;
  std::unique_ptr<PlimoChatApp> _root;
};

}  // namespace plimo::testing
