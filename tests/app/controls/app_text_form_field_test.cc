// The sign-in form's field in a real window: the validator's error under it, and the submit key.
#include "app/controls/app_text_form_field.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "tests/app/controls/controls_gtk.h"

namespace plimo {
namespace {

TEST(AppTextFormField, ShowsTheValidatorsErrorUntilTheTextIsFine) {
  testing::ThemeOnScreen theme;
  std::vector<std::string> submitted;
  // The validator returns the message to show, or no value when the text is fine. The submit
  // callback refers to the vector above, which is declared first and so outlives the field.
  AppTextFormField field({.key = "username",
                          .hint = "Tên đăng nhập",
                          .autofillHints = {"username"},
                          .validator = [](const std::string& text) -> std::optional<std::string> {
                            if (text.empty()) return "Nhập tên đăng nhập";
                            return std::nullopt;
                          },
                          .onFieldSubmitted = [&](const std::string& text) { submitted.push_back(text); }});
  Gtk::Window window;
  // The width is fixed and -1 leaves the height to the content.
  window.set_default_size(320, -1);
  field.set_border_width(16);
  window.add(field);
  window.show_all();
  testing::settle();

  auto errorShown = [&] {
    for (Gtk::Widget* child : field.get_children()) {
      // Only a mapped label counts, so an error label that exists but is hidden reads as no error.
      // With none on screen the result is empty.
      if (auto* label = dynamic_cast<Gtk::Label*>(child); label && label->get_mapped()) return label->get_text();
    }
    return Glib::ustring();
  };
  EXPECT_EQ(errorShown(), "");  // nothing before the first check
  // The field is still empty, so the check fails and brings up the message, which nothing has
  // shown until now.
  EXPECT_FALSE(field.validate());
  testing::settle();
  EXPECT_EQ(errorShown(), "Nhập tên đăng nhập");
  testing::savePicture(testing::snapshot(window), "text_form_field_error_dark");
  // The error is also the accessible description, so assistive tools can read it from the field
  // itself.
  EXPECT_EQ(field.field().get_accessible()->get_description(), "Nhập tên đăng nhập");

  field.field().grab_focus();
  testing::typeCharacter(field.field(), U'a');
  // The old message goes away with this successful check; the test does not claim that typing
  // alone removes it.
  EXPECT_TRUE(field.validate());
  testing::settle();
  EXPECT_EQ(errorShown(), "");
  // Activating the entry, as Enter does, passes the current text "a" to onFieldSubmitted.
  field.field().activate();
  EXPECT_EQ(submitted, std::vector<std::string>{"a"});
  EXPECT_EQ(field.field().get_name(), "username");
}

TEST(AppTextFormField, APasswordFieldHidesItsTextAndSaysWhatItHolds) {
  AppTextFormField field({.key = "password", .hint = "Mật khẩu", .obscureText = true, .autofillHints = {"password"}});
  // The entry's visibility concerns its characters, not the widget: false means that they are
  // drawn as the bullet checked next.
  EXPECT_FALSE(field.field().get_visibility());
  EXPECT_EQ(field.field().get_invisible_char(), U'\u2022');
  EXPECT_EQ(field.field().get_input_purpose(), Gtk::INPUT_PURPOSE_PASSWORD);
  EXPECT_TRUE(field.validate());  // no validator: always fine
}

}  // namespace
}  // namespace plimo
