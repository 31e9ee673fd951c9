#pragma once

// The chat picker: every chat of the user, ticked and unticked up to 200, the ticked ones as removable
// chips, filtered by a search text. It hands back the chosen ids in the order they were chosen, or
// nothing when the person backs out; it changes nothing in the state itself. Ids of chats no longer in
// the chat list are kept: they count towards the 200 and go back with the rest.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/controls/app_text_field.h"
#include "app/controls/avatar_view.h"

namespace plimo {

class AppState;

// The search text as the picker matches it: trimmed, its first "@" dropped wherever it stands, then in
// lower case (blanks the removal leaves at either end stay).
std::string pickerQuery(std::string_view text);

class ChatPicker : public Gtk::Box {
 public:
  // `done` gets the chosen ids ("Xong"); `back` runs for the back button.
  ChatPicker(AppState& state, std::vector<int64_t> chosen, AvatarSources avatars,
             std::function<void(std::vector<int64_t>)> done, std::function<void()> back);

  const std::vector<int64_t>& chosen() const { return _chosen; }
  bool full() const;
  // The chats of the rows shown, in order.
  std::vector<int64_t> shownRows() const { return _rows; }
  // A chat's row, when shown.
  Gtk::Button* rowOf(int64_t chatId);  // test seam
  AppTextField& search() { return _search; }
  Gtk::Label& fullNote() { return _full; }
  Gtk::Label& count() { return _count; }

 private:
  void _toggle(int64_t chatId);
  void _rebuild();

  AppState& _state;
  std::vector<int64_t> _chosen;
  AvatarSources _avatars;
  std::string _query;
  std::vector<int64_t> _rows;
  std::function<void(std::vector<int64_t>)> _done;
  std::function<void()> _back;

  Gtk::Box _bar{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _backButton;
  Gtk::Box _titles{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Label _title;
  Gtk::Label _count;
  Gtk::Button _doneButton;
  Gtk::ScrolledWindow _chipScroll;
  Gtk::FlowBox _chips;
  AppTextField _search;
  Gtk::Label _full;
  Gtk::ScrolledWindow _scroll;
  Gtk::Box _list{Gtk::ORIENTATION_VERTICAL, 0};
};

// Opens the picker near `context`: a 440 by 620 dialog on a window at least 640 wide, else a full
// page. The chosen ids on "Xong"; none when closed any other way.
async::Task<std::optional<std::vector<int64_t>>> pickChats(Gtk::Widget& context, AppState& state,
                                                           std::vector<int64_t> chosen, AvatarSources avatars = {});

}  // namespace plimo
