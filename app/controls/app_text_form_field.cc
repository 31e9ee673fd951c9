/*
 * Stacks a text field over an error label in a vertical box. The constructor keeps the full option
 * set, passes the plain part of it to the field through _fieldOptions and turns autofill hints
 * into GTK input settings. validate() puts the validator's answer into _error, the label and the
 * accessible description together, so the three agree after each check.
 */
#include "app/controls/app_text_form_field.h"

#include <algorithm>

namespace plimo {
namespace {

bool hinted(const std::vector<std::string>& hints, const std::string& hint) {
  return std::find(hints.begin(), hints.end(), hint) != hints.end();
}

}  // namespace

AppTextFieldOptions AppTextFormField::_fieldOptions(const AppTextFormFieldOptions& options) {
  AppTextFieldOptions field;
  field.key = options.key;
  field.hint = options.hint;
  field.obscureText = options.obscureText;
  field.onSubmitted = options.onFieldSubmitted;
  return field;
}

// _field is built from _options, so _options has to stay declared before _field in the class:
// members are constructed in that order.
AppTextFormField::AppTextFormField(AppTextFormFieldOptions options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4), _options(std::move(options)), _field(_fieldOptions(_options)) {
  // What the input method and password managers are told the field holds.
  if (hinted(_options.autofillHints, "email")) _field.set_input_purpose(Gtk::INPUT_PURPOSE_EMAIL);
  if (hinted(_options.autofillHints, "password")) _field.set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
  if (hinted(_options.autofillHints, "username")) {
    _field.set_input_hints(_field.get_input_hints() | Gtk::INPUT_HINT_NO_SPELLCHECK);
  }
  _errorLine.get_style_context()->add_class("plimo-fg-rose");
  _errorLine.set_xalign(0);
  _errorLine.set_line_wrap(true);
  // Keeps a show_all on a parent from revealing the empty label; validate() alone decides when it
  // is visible.
  _errorLine.set_no_show_all(true);
  pack_start(_field, Gtk::PACK_SHRINK);
  pack_start(_errorLine, Gtk::PACK_SHRINK);
}

bool AppTextFormField::validate() {
  // A field without a validator passes each check.
  _error = _options.validator ? _options.validator(_field.text()) : std::nullopt;
  _errorLine.set_text(_error.value_or(""));
  _errorLine.set_visible(_error.has_value());
  // Assistive tools read the error with the field.
  _field.get_accessible()->set_description(_error.value_or(""));
  return !_error;
}

}  // namespace plimo
