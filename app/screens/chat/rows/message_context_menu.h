#pragma once

// The context menu of a message row, opened at the pointer: the entries that apply to the row in
// their fixed order. The menu only shows and answers: the chosen value goes to the caller, which runs
// the action. While it is open it watches the state: when one of the row's messages is deleted or
// the chat goes away, it closes by itself and answers nothing. So it does when the bubble it points
// at is destroyed (a rebuilt row); it holds its own popover, whoever holds it may keep it longer.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <sigc++/connection.h>

#include "app/message_list/message_menu.h"
#include "toolkit/anchored_popover.h"

namespace plimo {
class AppState;
}

namespace plimo::chat {

class MessageContextMenu : public toolkit::AnchoredPopover {
 public:
  // Runs after the menu closed, on a later turn of the loop, and only while the menu still exists
  // (the row that owns it is on screen).
  using Chosen = std::function<void(const std::string& value)>;

  // `state` outlives the menu; `row` is the view it points into, and may go first.
  MessageContextMenu(AppState& state, Gtk::Widget& row, int64_t chat, std::vector<int64_t> rowIds,
                     const std::vector<message_list::MenuEntry>& entries, Chosen chosen);
  ~MessageContextMenu() override;

  // Opens at (x, y) in the row's coordinates.
  void openAt(int x, int y);
  bool isOpen() const { return _open; }
  // The entry keyed `key`, or null.
  Gtk::Button* entry(const std::string& key) const;
  // The keys of the entries, in their order.
  std::vector<std::string> keys() const;

 private:
  void _choose(const std::string& value);
  void _closeQuietly();
  void _stopListening();

  AppState& _state;
  int64_t _chat;
  std::vector<int64_t> _rowIds;
  Chosen _chosen;
  bool _open = false;
  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL};
  std::vector<std::pair<std::string, Gtk::Button*>> _entries;
  sigc::connection _deleted;
  sigc::connection _gone;
};

}  // namespace plimo::chat
