/*
 * Checks that an accessible object outliving its popover reports the defunct state and that
 * nothing in the exchange logs a GTK warning. The test takes its own reference, reads the state
 * before and after deleting the popover, and then lets go.
 */
#include "toolkit/accessible_mends.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/button.h>
#include <gtkmm/main.h>
#include <gtkmm/popover.h>
#include <gtkmm/window.h>

#include "tests/support/gtk/gtk_warnings.h"

namespace {

TEST(AccessibleMendsTest, APopoverThatWentReportsItselfGoneWithoutACritical) {
  Gtk::Main::init_gtkmm_internals();
  gtk_init(nullptr, nullptr);
  toolkit::mendAccessibles();
  toolkit::mendAccessibles();  // a second call changes nothing
  plimo::testing::GtkWarnings warnings;

  Gtk::Window window;
  Gtk::Button anchor("⋮");
  window.add(anchor);
  window.show_all();
  auto* popover = new Gtk::Popover(anchor);
  // An assistive program holds the popover's accessible object, as a screen reader does.
  AtkObject* held = ATK_OBJECT(g_object_ref(gtk_widget_get_accessible(GTK_WIDGET(popover->gobj()))));
  AtkStateSet* open = atk_object_ref_state_set(held);
  EXPECT_TRUE(atk_state_set_contains_state(open, ATK_STATE_MODAL));
  g_object_unref(open);

  // The extra reference keeps the accessible object valid here, so the second query reaches an
  // object whose widget is gone.
  delete popover;
  AtkStateSet* gone = atk_object_ref_state_set(held);
  ASSERT_NE(gone, nullptr);
  EXPECT_TRUE(atk_state_set_contains_state(gone, ATK_STATE_DEFUNCT));
  g_object_unref(gone);
  g_object_unref(held);
  EXPECT_EQ(warnings.count(), 0u) << warnings.text();
}

}  // namespace
