#pragma once

// The group screens in a real window over a real state signed in against the service double: a
// navigator whose first page stands for the page the screens open from, and helpers to find, press
// and type by control key.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>

#include "tests/app/screens/home/home_list_fixture.h"
#include "tests/support/gtk/top_notice_text.h"
#include "toolkit/navigator.h"
#include "toolkit/page_route.h"

namespace plimo::testing {

class GroupScreensTest : public HomeListTest {
 protected:
  GroupScreensTest() { window.set_default_size(720, 900); }
  ~GroupScreensTest() override {
    if (window.get_child() != nullptr) window.remove();
    host.reset();
    navigator.reset();
  }
  // Signed in live, with a navigator whose first page is a plain label.
  void start() {
    signInLive();
    navigator = std::make_unique<toolkit::Navigator>(clock);
    auto home = std::make_unique<Gtk::Label>("home");
    homePage = home.get();
    navigator->replaceAll(std::make_unique<toolkit::PageRoute>(std::move(home), /*swipeBack=*/false));
    show(*navigator);
  }
  void settle() { frames(std::chrono::milliseconds(400)); }
  Gtk::Widget* key(const std::string& name) { return findKey(host.get(), name); }
  template <class W>
  W* keyed(const std::string& name) {
    return dynamic_cast<W*>(key(name));
  }
  bool has(const std::string& name) { return shown(key(name)); }
  void click(const std::string& name) {
    auto* button = keyed<Gtk::Button>(name);
    ASSERT_NE(button, nullptr) << name;
    ASSERT_TRUE(shown(button)) << name;
    button->clicked();
    idle();
    settle();
  }
  template <class W>
  W* top() {
    toolkit::Route* route = navigator->top();
    if (route == nullptr) return nullptr;
    return dynamic_cast<W*>(findWidget(route->page(), [](Gtk::Widget& w) { return dynamic_cast<W*>(&w) != nullptr; }));
  }
  // Waits (real time, both loops running) until `done` holds.
  bool waitFor(const std::function<bool()>& done) { return pump(done, std::chrono::seconds(10)); }
  // The text of the top notice, "<none>" when none shows.
  std::string notice() {
    const std::string text = host ? topNoticeText(*host) : "";
    return text.empty() ? "<none>" : text;
  }
  // An Escape press delivered as the keyboard would: to the focus widget, then up its parents.
  void pressEscape() {
    pressWindowKey(window, GDK_KEY_Escape, Gdk::ModifierType(0), /*release=*/false);
  }
  std::string auth(const DevService::Account& account) { return "Bearer " + account.token; }

  std::unique_ptr<toolkit::Navigator> navigator;
  Gtk::Label* homePage = nullptr;
};

}  // namespace plimo::testing
