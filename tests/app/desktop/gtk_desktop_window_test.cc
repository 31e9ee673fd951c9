// The main window as the tray drives it, in a real window under a window manager: a close request
// goes to the tray only while the tray holds the window open, and the window's state reads as the
// tray needs it (shown, minimised, focused).

#include "app/desktop/gtk/gtk_desktop_window.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <memory>

#include "app/async/virtual_clock.h"
#include "runner/window_control.h"
#include "tests/support/gtk/widget_probe.h"

namespace plimo::desktop {
namespace {

using plimo::testing::waitFor;

struct GtkFirst {
  GtkFirst() { plimo::testing::initGtk(); }
};

class GtkDesktopWindowTest : public ::testing::Test, private GtkFirst {
 protected:
  GtkDesktopWindowTest() {
    window = std::make_unique<Gtk::Window>();
    content.set_text("PLIMO Chat");
    content.show();
    window->add(content);
    runner::WindowControl::attach(window->gobj());
    main = std::make_unique<MainWindow>(window->gobj(), presence, false);
    desktop = std::make_unique<GtkDesktopWindow>(*main, presence);
    desktop->onClose = [this] { ++closes; };
  }

  // What the window manager's close button sends; true when the window handled it (stays open).
  bool requestClose() {
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window->gobj()));
    event->any.window = gdk != nullptr ? GDK_WINDOW(g_object_ref(gdk)) : nullptr;
    gboolean handled = FALSE;
    g_signal_emit_by_name(window->gobj(), "delete-event", event, &handled);
    gdk_event_free(event);
    return handled;
  }

  async::VirtualClock clock;
  DesktopPresence presence{clock};
  Gtk::Label content;
  std::unique_ptr<Gtk::Window> window;
  std::unique_ptr<MainWindow> main;
  std::unique_ptr<GtkDesktopWindow> desktop;
  int closes = 0;
};

TEST_F(GtkDesktopWindowTest, ACloseReachesTheTrayOnlyWhileItHoldsTheWindow) {
  desktop->show();
  ASSERT_TRUE(waitFor([&] { return gtk_widget_get_mapped(GTK_WIDGET(window->gobj())); }));

  EXPECT_FALSE(requestClose()) << "no tray: the window closes as usual";
  EXPECT_EQ(closes, 0);

  desktop->preventClose(true);
  EXPECT_TRUE(requestClose());
  EXPECT_EQ(closes, 1);

  desktop->preventClose(false);
  EXPECT_FALSE(requestClose());
  EXPECT_EQ(closes, 1);
}

TEST_F(GtkDesktopWindowTest, AGoneAdapterLeavesNoCloseHandlerBehind) {
  desktop->preventClose(true);
  desktop.reset();
  EXPECT_FALSE(presence.onCloseRequest);
}

TEST_F(GtkDesktopWindowTest, TheWindowStateReadsAsTheTrayNeedsIt) {
  EXPECT_FALSE(desktop->isVisible());
  desktop->show();
  desktop->focus();
  ASSERT_TRUE(waitFor([&] { return desktop->isFocused(); })) << "the window manager gave the window the focus";
  EXPECT_TRUE(desktop->isVisible());
  EXPECT_FALSE(desktop->isMinimised());

  desktop->minimise();
  ASSERT_TRUE(waitFor([&] { return desktop->isMinimised(); }));
  EXPECT_TRUE(desktop->isVisible()) << "a minimised window is still shown";
  desktop->restore();
  ASSERT_TRUE(waitFor([&] { return !desktop->isMinimised(); }));

  desktop->hide();
  EXPECT_FALSE(desktop->isVisible());
  EXPECT_FALSE(desktop->isFocused());
}

}  // namespace
}  // namespace plimo::desktop
