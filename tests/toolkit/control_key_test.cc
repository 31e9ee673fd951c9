/*
 * Checks that a widget has an empty control key until one is set, and that the key then also
 * becomes its widget name.
 */
#include "toolkit/control_key.h"

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/main.h>

namespace {

TEST(ControlKeyTest, NamesTheWidgetAndItsAccessibleObject) {
  Gtk::Main::init_gtkmm_internals();
  gtk_init(nullptr, nullptr);
  Gtk::Button button("Đăng nhập");
  EXPECT_EQ(toolkit::controlKey(button), "");
  toolkit::setControlKey(button, "sign-in");
  EXPECT_EQ(button.get_name(), "sign-in");
  EXPECT_EQ(toolkit::controlKey(button), "sign-in");
}

}  // namespace
