#pragma once

// A chat screen as a page of a real window (overlay host, navigator, a home page under it) over a real
// state signed in to the service double, with Anna's quiet bot chat of HistoryTest. The loop helpers
// move the virtual clock only as far as a test allows.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "app/localisation/localisation.h"
#include "app/screens/chat/chat_screen.h"
#include "tests/app/screens/avatar/dark_theme.h"
#include "tests/app/screens/state_window.h"
#include "tests/app/state/app_state_history_fixture.h"
#include "tests/support/gtk/top_notice_text.h"
#include "tests/support/gtk/widget_probe.h"
#include "toolkit/navigator.h"
#include "toolkit/overlay_host.h"
#include "toolkit/page_route.h"

namespace plimo::testing {

class ChatPageTest : public HistoryTest {
 protected:
  static void SetUpTestSuite() { initGtk(); }

  void SetUp() override {
    HistoryTest::SetUp();
    setCurrentLanguage("vi");
    window.set_default_size(900, 700);
    window.add(host);
    window.show_all();
    navigator.push(std::make_unique<toolkit::PageRoute>(std::make_unique<Gtk::Label>("home")), false);
  }
  void TearDown() override {
    while (navigator.depth() > 1) navigator.pop();
    // A closing composer hands its draft over; the upload ends before the state goes.
    settle([&] { return state->api().runningRequests() == 0; }, std::chrono::milliseconds(2000));
    settle([] { return false; }, std::chrono::milliseconds(400), std::chrono::milliseconds(100));
    settle([&] { return state->api().runningRequests() == 0; }, std::chrono::milliseconds(2000));
    window.remove();
  }

  // Pushes a screen of `chat` and waits until its history has opened.
  chat::ChatScreen& open(int64_t chat, chat::ChatScreen::Options options = {}) {
    auto owned = std::make_unique<chat::ChatScreen>(*state, chat, std::move(options));
    screen = owned.get();
    navigator.push(std::make_unique<toolkit::PageRoute>(std::move(owned)), false);
    settle([&] { return screen->history() != nullptr && !screen->history()->opening(); });
    settle([] { return false; }, std::chrono::milliseconds(300), std::chrono::milliseconds(150));
    return *screen;
  }
  // Pops the chat screen and lets its exit run to the end, so that nothing of it is found afterwards
  // (a loaded machine can cut a short settle before the exit is over).
  void closeChat() {
    bool gone = false;
    screen->add_destroy_notify_callback(&gone, [](void* data) -> void* {
      *static_cast<bool*>(data) = true;
      return nullptr;
    });
    navigator.pop();
    const bool left = settle([&] { return gone; }, std::chrono::milliseconds(2000), std::chrono::milliseconds(5000));
    if (!left) screen->remove_destroy_notify_callback(&gone);
    screen = nullptr;
    ASSERT_TRUE(left) << "the chat screen stays after its exit";
  }
  bool settle(const std::function<bool()>& done, async::Millis maxVirtual = async::Millis(0),
              async::Millis realLimit = std::chrono::milliseconds(10000)) {
    return clock.runUntil([&] {
      pump();
      return done();
    }, maxVirtual, realLimit);
  }
  // Lets the loops run for `real` time without moving the clock.
  void idleFor(std::chrono::milliseconds real) { settle([] { return false; }, async::Millis(0), real); }
  // Lets route transitions and notices run to their end on the virtual clock (a picture shows them whole).
  void finishMotion() { settle([] { return false; }, std::chrono::milliseconds(1000), std::chrono::milliseconds(800)); }
  Gtk::Widget* key(const std::string& name) { return findKey(&host, name); }
  // The top notice's text, "<none>" when none shows.
  std::string notice() {
    const std::string text = topNoticeText(host);
    return text.empty() ? "<none>" : text;
  }

  DarkTheme theme;
  Gtk::Window window;
  toolkit::Navigator navigator{clock};
  toolkit::OverlayHost host{clock, navigator};
  chat::ChatScreen* screen = nullptr;
};

}  // namespace plimo::testing
