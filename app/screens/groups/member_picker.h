#pragma once

// MemberPicker: finds accounts (people and bots) by text and collects the ones the user picks. The
// picked list belongs to the screen that shows the picker: the picker changes it in place and then
// calls the screen back, so the screen can rebuild (its confirm button, its lead bot choice).

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/label.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/controls/app_text_field.h"
#include "app/controls/avatar_view.h"
#include "app/records/member.h"

namespace plimo {

class AppState;

// Whether a query of this text (already trimmed) goes to the server: with its first "@" removed it
// still has at least two characters.
bool memberQuerySearched(const std::string& trimmed);

class MemberPicker : public Gtk::Box {
 public:
  // `picked` must outlive the picker; `changed` runs after every change of it.
  MemberPicker(AppState& state, std::vector<Member>& picked, std::function<void()> changed,
               std::set<int64_t> excluded = {}, AvatarSources avatars = {});

  AppTextField& field() { return _field; }
  // The results shown now, after leaving out the user, the excluded and the picked ones.
  std::vector<Member> shownResults() const;
  bool searching() const { return _searching; }
  // Adds `member` unless it is picked or excluded already.
  void pick(const Member& member);
  // Removes every picked member with `accountId`.
  void unpick(int64_t accountId);

 private:
  void _onQuery(const std::string& text);
  async::Task<void> _search(std::string text, uint64_t generation);
  void _rebuild();
  void _rebuildChips();

  AppState& _state;
  std::vector<Member>& _picked;
  std::function<void()> _changed;
  std::set<int64_t> _excluded;
  AvatarSources _avatars;

  std::vector<Member> _results;
  std::string _lastQuery;
  uint64_t _generation = 0;
  bool _searching = false;
  bool _searched = false;
  std::optional<std::string> _error;
  // Set while the picker clears the field itself, so the clearing is not taken as a query.
  bool _clearing = false;

  Gtk::Label _heading;
  Gtk::FlowBox _chips;
  AppTextField _field;
  Gtk::Label _status;
  Gtk::Button _retry;
  Gtk::Box _rows{Gtk::ORIENTATION_VERTICAL, 0};
  async::TaskGroup _steps{"groups"};
};

}  // namespace plimo
