// The main window as the library sets it up, in a real window under a window manager: the size it
// asks for on the 1920x1080 test screen, its minimum, the title with the unread count, and the
// presence following shows, hides, minimising and focus made through the runner's window control.

#include "app/desktop/gtk/main_window.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <memory>
#include <string>

#include "app/async/virtual_clock.h"
#include "app/desktop/gtk/gtk_desktop_window.h"
#include "runner/window_control.h"
#include "tests/support/gtk/gtk_warnings.h"
#include "tests/support/gtk/widget_probe.h"

namespace plimo::desktop {
namespace {

using plimo::testing::waitFor;
using runner::WindowControl;

// GTK first: the widgets of the fixture are made with its members.
struct GtkFirst {
  GtkFirst() { plimo::testing::initGtk(); }
};

class MainWindowTest : public ::testing::Test, private GtkFirst {
 protected:
  MainWindowTest() {
    window = std::make_unique<Gtk::Window>();
    // The runner's window draws its own title bar under GNOME Shell: the title must reach it too.
    bar.set_show_close_button(true);
    bar.show();
    window->set_titlebar(bar);
    content.set_text("PLIMO Chat");
    content.show();
    window->add(content);
    control = WindowControl::attach(window->gobj());
  }

  GtkWindow* raw() { return window->gobj(); }
  bool mapped() { return gtk_widget_get_mapped(GTK_WIDGET(raw())); }

  async::VirtualClock clock;
  DesktopPresence presence{clock};
  Gtk::HeaderBar bar;
  Gtk::Label content;
  std::unique_ptr<Gtk::Window> window;
  WindowControl* control = nullptr;
};

TEST_F(MainWindowTest, TheWindowAsksForTheFittedSizeAndKeepsItsMinimum) {
  MainWindow main(raw(), presence, false);
  int width = 0, height = 0;
  gtk_window_get_default_size(raw(), &width, &height);
  EXPECT_EQ(width, 1180);
  EXPECT_EQ(height, 780);

  control->show();
  ASSERT_TRUE(waitFor([&] { return control->isVisible(); }));
  gtk_window_resize(raw(), 300, 200);
  ASSERT_TRUE(waitFor([&] {
    gtk_window_get_size(raw(), &width, &height);
    return width < 1180;
  }));
  EXPECT_GE(width, 720);
  EXPECT_GE(height, 520);
  plimo::testing::saveScreenshot(*window, "desktop_main_window_minimum");
}

TEST_F(MainWindowTest, TheWindowAndEveryLaterOneTakeTheInstalledIconByTheApplicationId) {
  MainWindow main(raw(), presence, false);
  EXPECT_STREQ(gtk_window_get_icon_name(raw()), "com.brastell.plimochat");
  EXPECT_STREQ(gtk_window_get_default_icon_name(), "com.brastell.plimochat");
}

TEST_F(MainWindowTest, TheTitleCarriesTheUnreadCountOnTheWindowAndItsTitleBar) {
  MainWindow main(raw(), presence, false);
  EXPECT_STREQ(gtk_window_get_title(raw()), "PLIMO Chat");
  const std::pair<int64_t, const char*> cases[] = {
      {7, "(7) PLIMO Chat"}, {99, "(99) PLIMO Chat"}, {100, "(99+) PLIMO Chat"}, {0, "PLIMO Chat"}, {12, "(12) PLIMO Chat"}};
  for (const auto& [count, title] : cases) {
    main.showUnread(count);
    EXPECT_STREQ(gtk_window_get_title(raw()), title) << count;
    EXPECT_EQ(bar.get_title(), title) << count;
  }
  control->show();
  ASSERT_TRUE(waitFor([&] { return control->isVisible(); }));
  plimo::testing::saveScreenshot(*window, "desktop_main_window_unread_title");
}

TEST_F(MainWindowTest, AHiddenStartStaysHiddenUntilTheControlShowsIt) {
  MainWindow main(raw(), presence, true);
  gtk_widget_realize(GTK_WIDGET(raw()));
  plimo::testing::pump();
  EXPECT_FALSE(mapped());
  EXPECT_TRUE(presence.windowHidden());
  EXPECT_FALSE(presence.active());
  EXPECT_FALSE(control->isVisible());

  control->toggle();
  ASSERT_TRUE(waitFor([&] { return control->isVisible() && presence.active(); }));
  EXPECT_FALSE(presence.windowHidden());

  control->toggle();
  ASSERT_TRUE(waitFor([&] { return !mapped(); }));
  EXPECT_TRUE(presence.windowHidden());
  EXPECT_FALSE(presence.active());
  EXPECT_FALSE(presence.wasInFrontJustNow()) << "hiding to the tray forgets the last blur";
}

TEST_F(MainWindowTest, AMinimisedWindowIsNotActiveAndShowingRestoresIt) {
  MainWindow main(raw(), presence, false);
  main.bringToFront();
  ASSERT_TRUE(waitFor([&] { return presence.active(); }));

  gtk_window_iconify(raw());
  ASSERT_TRUE(waitFor([&] { return presence.minimized(); }));
  EXPECT_FALSE(presence.active());
  EXPECT_FALSE(control->isVisible());

  main.bringToFront();
  ASSERT_TRUE(waitFor([&] { return control->isVisible() && presence.active(); }));
  EXPECT_FALSE(presence.minimized());
}

TEST_F(MainWindowTest, AClosedWindowGoesToTheHandlerAndStaysWhenOneIsSet) {
  MainWindow main(raw(), presence, false);
  main.bringToFront();
  ASSERT_TRUE(waitFor([&] { return control->isVisible(); }));
  int closes = 0;
  presence.onCloseRequest = [&] {
    ++closes;
    control->hide();
  };
  gtk_window_close(raw());
  ASSERT_TRUE(waitFor([&] { return closes == 1; }));
  EXPECT_FALSE(mapped());
  EXPECT_TRUE(presence.windowHidden());
  // Still there for the tray's "open".
  control->show();
  EXPECT_TRUE(waitFor([&] { return control->isVisible(); }));
}

// The application outlives its window: what it asks of the window once the window went (an unread
// count that changed while quitting, a call or the tray bringing it up) does nothing, and GTK has
// nothing to complain of.
TEST_F(MainWindowTest, AWindowThatWentIsLeftAlone) {
  MainWindow main(raw(), presence, false);
  GtkDesktopWindow desktop(main, presence);
  control->show();
  ASSERT_TRUE(waitFor([&] { return control->isVisible(); }));
  plimo::testing::GtkWarnings warnings;
  desktop.destroy();
  window.reset();
  plimo::testing::pump();
  EXPECT_EQ(main.window(), nullptr);
  main.showUnread(3);
  main.bringToFront();
  desktop.show();
  desktop.hide();
  desktop.minimise();
  desktop.restore();
  desktop.focus();
  desktop.destroy();
  EXPECT_FALSE(desktop.isVisible());
  EXPECT_FALSE(desktop.isMinimised());
  EXPECT_FALSE(desktop.isFocused());
  EXPECT_EQ(warnings.count(), 0u) << warnings.text();
}

}  // namespace
}  // namespace plimo::desktop
