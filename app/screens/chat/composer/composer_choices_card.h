#pragma once

// The card above the composer's input row that lists two or more picked options, one line each (the
// text that will be sent for that pick), with a button that removes one pick and one that removes them
// all. The card holds no state: the composer hands it the rows and runs the actions.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace plimo::chat {

class ComposerChoicesCard : public Gtk::Box {
 public:
  struct Row {
    int64_t messageId = 0;
    std::string line;  // from choiceLines
    bool operator==(const Row&) const = default;
  };

  ComposerChoicesCard(std::function<void(int64_t)> onUnpick, std::function<void()> onClearAll);

  // `roomHeight`: the height the window leaves; the list of picks takes about a quarter of it at most.
  void set(std::vector<Row> rows, double roomHeight);

  std::string title() const { return _title.get_text(); }
  const std::vector<Row>& rows() const { return _rows; }
  Gtk::Button& clearAllButton() { return _clearAll; }
  Gtk::ScrolledWindow& list() { return _scroll; }

 private:
  Gtk::Widget* _rowView(const Row& row);

  std::function<void(int64_t)> _onUnpick;
  std::function<void()> _onClearAll;
  std::vector<Row> _rows;
  Gtk::Box _accent;
  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Box _header{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Label _title;
  Gtk::Button _clearAll;
  Gtk::ScrolledWindow _scroll;
  Gtk::Box _list{Gtk::ORIENTATION_VERTICAL, 0};
};

}  // namespace plimo::chat
