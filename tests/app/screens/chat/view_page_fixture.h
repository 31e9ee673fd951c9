#pragma once

// A chat view's own page over the real state against the service double: a navigator in a real window
// with a home page under the page, so the view's popups and Back have somewhere to go.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <functional>
#include <memory>

#include "app/localisation/localisation.h"
#include "tests/app/state/app_state_history_fixture.h"
#include "tests/support/gtk/widget_probe.h"
#include "toolkit/navigator.h"
#include "toolkit/page_route.h"

namespace plimo::testing {

class ViewPageTest : public HistoryTest {
 protected:
  static void SetUpTestSuite() { initGtk(); }

  // The window at that size with the home page and, over it, the empty page the test fills.
  void openPage(int width, int height) {
    using namespace std::chrono_literals;
    setCurrentLanguage("vi");
    window.set_default_size(width, height);
    window.add(navigator);
    window.show_all();
    navigator.push(std::make_unique<toolkit::PageRoute>(std::make_unique<Gtk::Label>("home")), false);
    auto owned = std::make_unique<Gtk::Box>();
    page = owned.get();
    navigator.push(std::make_unique<toolkit::PageRoute>(std::move(owned)), false);
    settle([] { return false; }, 0ms, 50ms);
  }
  void TearDown() override { window.remove(); }

  bool settle(const std::function<bool()>& done, async::Millis maxVirtual = async::Millis{0},
              async::Millis realLimit = async::Millis{10000}) {
    return clock.runUntil([&] {
      pump();
      return done();
    }, maxVirtual, realLimit);
  }

  Gtk::Window window;
  toolkit::Navigator navigator{clock};
  Gtk::Box* page = nullptr;
};

}  // namespace plimo::testing
