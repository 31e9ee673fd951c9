#pragma once

// The sections' search field, one look for every home section: a one-line field without a face of
// its own on a fully rounded row of the field colour, a 22 px search icon before the text, and a
// clear button (a 20 px close icon, "Xoá tìm kiếm", key "search-clear") after it, hidden until its
// owner shows it. 12 px from the sides, 4 above and 8 below.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "app/controls/app_text_field.h"

namespace plimo {

class SearchField : public Gtk::Box {
 public:
  explicit SearchField(AppTextFieldOptions options);

  AppTextField& entry() { return _entry; }
  // The owner shows it (while there is something to clear) and connects it.
  Gtk::Button& clearButton() { return _clear; }

 private:
  Gtk::Label _icon;
  AppTextField _entry;
  Gtk::Button _clear;
};

}  // namespace plimo
