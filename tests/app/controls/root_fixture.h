#pragma once

// The real root view (splash as its first page) in a window under Xvfb, on a virtual clock, with the
// theme's style sheet installed: what the navigation controls are tested in.

#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <memory>

#include "app/appearance/theme_store.h"
#include "app/async/virtual_clock.h"
#include "app/controls/paced_loop.h"
#include "app/controls/theme_bootstrap.h"
#include "app/plimo_chat_app.h"
#include "tests/support/gtk/widget_probe.h"
#include "toolkit/page_route.h"

namespace plimo::testing {

class RootFixture : public ::testing::Test {
 protected:
  static constexpr int kWidth = 800;
  static constexpr int kHeight = 560;

  static void SetUpTestSuite() { initGtk(); }

  RootFixture()
      : themes(startThemes(std::make_unique<MemoryThemeStore>(),
                           std::make_unique<FixedPlatformBrightness>(Brightness::dark))),
        root(std::make_unique<PlimoChatApp>(themes->controller(), beat)) {
    window.set_default_size(kWidth, kHeight);
    window.add(*root);
    window.show_all();
    EXPECT_TRUE(waitFor([&] { return window.get_mapped() && root->get_allocated_width() == kWidth; }));
  }
  ~RootFixture() override {
    window.remove();
    root.reset();
    pump();
  }

  toolkit::Navigator& navigator() { return root->navigator(); }
  // Pushes `page` (shown at once) and gives it back.
  template <class Page>
  Page& pushPage(std::unique_ptr<Page> page) {
    Page& raw = *page;
    navigator().push(std::make_unique<toolkit::PageRoute>(std::move(page)), false);
    pump();
    return raw;
  }
  // One turn of the loop on the virtual clock: zero-delay timers run.
  void turn() {
    clock.drain();
    pump();
  }

  async::VirtualClock clock;
  PacedBeat beat{clock};
  std::unique_ptr<Themes> themes;
  std::unique_ptr<PlimoChatApp> root;
  Gtk::Window window;
};

}  // namespace plimo::testing
