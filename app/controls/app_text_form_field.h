#pragma once

// The sign-in form's fields: an AppTextField with an error line under it. The form asks each field to
// validate when it is submitted; the validator's text shows under the field until the next check.

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/controls/app_text_field.h"

namespace plimo {

struct AppTextFormFieldOptions {
  std::string key;
  std::string hint;
  bool obscureText = false;
  std::vector<std::string> autofillHints;  // "username", "password", "email"...
  // The error text for the current text, or none when it is fine.
  std::function<std::optional<std::string>(const std::string&)> validator;
  std::function<void(const std::string&)> onFieldSubmitted;
};

class AppTextFormField : public Gtk::Box {
 public:
  explicit AppTextFormField(AppTextFormFieldOptions options);

  // Runs the validator over the current text and shows its error (or clears it); true when none.
  bool validate();
  std::optional<std::string> errorText() const { return _error; }

  AppTextField& field() { return _field; }
  std::string text() const { return _field.text(); }

 private:
  static AppTextFieldOptions _fieldOptions(const AppTextFormFieldOptions& options);

  AppTextFormFieldOptions _options;
  AppTextField _field;
  Gtk::Label _errorLine;
  std::optional<std::string> _error;
};

}  // namespace plimo
