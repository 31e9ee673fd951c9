#pragma once

// The band over a person chat whose person is not in the user's contacts: a line telling that files
// from strangers do not load by themselves, and the add-contact, block and report buttons, which
// share the row in proportion to their labels.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>

namespace plimo::chat {

class StrangerBar : public Gtk::Box {
 public:
  struct Actions {
    std::function<void()> addContact;
    std::function<void()> block;
    std::function<void()> report;
  };
  explicit StrangerBar(Actions actions);

  Gtk::Button& addButton() { return _add; }
  Gtk::Button& blockButton() { return _block; }
  Gtk::Button& reportButton() { return _report; }

 private:
  class Row;
  Actions _actions;
  Gtk::Label _note;
  Gtk::Button _add;
  Gtk::Button _block;
  Gtk::Button _report;
};

// Each label's share of the row: its user-perceived characters plus 6, over the sum of all.
std::vector<double> strangerShares(const std::vector<std::string>& labels);

}  // namespace plimo::chat
