#pragma once

// The dialog that asks once for the password when the service wants it before quick sign-in is
// turned on: a hidden field with the error line of a refused password, "Huỷ" and "Tiếp tục". The
// typed text lives only in the field, which goes with the dialog.

#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "app/async/deferred.h"
#include "app/controls/app_text_form_field.h"

namespace plimo {

class QuickPasswordDialog : public Gtk::Box {
 public:
  // `name`: the quick sign-in method's name; `wrong`: the password given before was refused.
  QuickPasswordDialog(const std::string& name, bool wrong);

  // "Tiếp tục" and the field's submit: closes with the text, only when there is one.
  void submit();
  void cancel();
  AppTextFormField& field() { return _field; }

 private:
  void _close(std::optional<std::string> password);

  bool _wrong;
  Gtk::Label _title;
  Gtk::Label _text;
  AppTextFormField _field;
  Gtk::Box _actions{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _cancel;
  Gtk::Button _continue;
};

// Shows the dialog on the navigator near `context`: the typed password, or none when it was
// cancelled (also at once without a navigator).
async::Deferred<std::optional<std::string>> askQuickPassword(Gtk::Widget& context, const std::string& name, bool wrong);

}  // namespace plimo
