#pragma once

// The settings screens' window: a real state against the service double, and a navigator inside an
// overlay host (where top notices and popups go) whose first page is a plain label, as the home page
// stands under the settings panel.

#include <gtkmm.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/controls/top_notice.h"
#include "app/localisation/localisation.h"
#include "tests/app/screens/state_window.h"
#include "tests/support/gtk/top_notice_text.h"
#include "toolkit/navigator.h"
#include "toolkit/overlay_host.h"
#include "toolkit/page_route.h"

namespace plimo::testing {

class SettingsWindowTest : public StateWindowTest {
 protected:
  // `values`: the device key-value store (null: one in memory).
  explicit SettingsWindowTest(std::unique_ptr<LocalStore> values = nullptr) : StateWindowTest(std::move(values)) {
    setCurrentLanguage("vi");
    auto home = std::make_unique<Gtk::Label>("home");
    homePage = home.get();
    navigator.replaceAll(std::make_unique<toolkit::PageRoute>(std::move(home), /*swipeBack=*/false));
    window.add(host);
  }
  ~SettingsWindowTest() override {
    TopNotice::clear();
    window.remove();
    setCurrentLanguage("vi");
  }

  // The window at that size, mapped and laid out.
  void showWindow(int width, int height) {
    window.set_default_size(width, height);
    window.resize(width, height);
    window.show_all();
    EXPECT_TRUE(pump([&] { return window.get_mapped() && host.get_allocated_width() == width; }));
    idle();
  }
  // Lets a route's transition end (the navigator runs on the virtual clock).
  void settle() {
    clock.advance(std::chrono::milliseconds(400));
    idle();
  }
  Gtk::Widget* key(const std::string& name) { return findKey(&host, name); }
  template <class W>
  W& keyed(const std::string& name) {
    auto* found = dynamic_cast<W*>(key(name));
    EXPECT_NE(found, nullptr) << name;
    if (found == nullptr) throw std::runtime_error("no " + name);
    return *found;
  }
  bool showsKey(const std::string& name) { return shown(key(name)); }
  void click(const std::string& name) {
    auto& button = keyed<Gtk::Button>(name);
    ASSERT_TRUE(shown(&button)) << name;
    button.clicked();
    idle();
  }
  // The text of the top notice on screen, "" when none.
  std::string noticeText() { return topNoticeText(host); }
  void picture(const std::string& name) { StateWindowTest::picture(window, name); }

  Gtk::Window window;
  toolkit::Navigator navigator{clock};
  // After the navigator it holds, so it goes first.
  toolkit::OverlayHost host{clock, navigator};
  Gtk::Label* homePage = nullptr;
};

}  // namespace plimo::testing
