#pragma once

// Who has seen a group message: the readers as the server lists them (never the user, never a
// blocked person), reloaded once for each burst of group-seen events, and the receipts-off view when
// the user's own read receipts are off (switched off here or elsewhere, or answered "receipts_off").
// A sign-out, another session, the group features gone or the chat gone leave it showing that the
// message is gone, and no later answer changes that.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "app/async/change_watch.h"
#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/controls/avatar_view.h"
#include "app/message_list/seen_by_rules.h"
#include "app/records/seen_by.h"

namespace plimo {
class AppState;
}

namespace plimo::chat {

class SeenBySheet : public Gtk::Box {
 public:
  struct Hooks {
    std::function<void()> close;
    // Shows the privacy settings; `back` runs when they are closed.
    std::function<void(std::function<void()> back)> openPrivacy;
  };
  // `state` and `clock` outlive the sheet.
  SeenBySheet(AppState& state, async::Clock& clock, int64_t chat, int64_t messageId, Hooks hooks,
              AvatarSources avatars = {});
  ~SeenBySheet() override;
  int64_t wakes() const { return _wakes; }  // test seam

  message_list::SeenBody body() const;
  // The readers listed now.
  const std::vector<SeenEntry>& listed() const { return _listed; }

 private:
  bool _current() const;
  void _load();
  async::Task<void> _run(int number);
  void _changed();
  void _groupSeen(int64_t chat, int64_t upTo);
  void _privacy();
  void _rebuild();

  AppState& _state;
  int64_t _chat;
  int64_t _messageId;
  Hooks _hooks;
  AvatarSources _avatars;
  std::optional<int64_t> _owner;
  uint64_t _generation = 0;
  bool _receipts = true;
  bool _off = false;
  std::optional<SeenBy> _readers;
  std::optional<std::string> _error;
  int _loadNumber = 0;
  std::vector<SeenEntry> _listed;
  std::string _shownStamp;  // what the body shows now, to rebuild only on a change
  message_list::SeenReloads _reloads;
  Gtk::Label _count;
  Gtk::Button _close;
  Gtk::Box _body{Gtk::ORIENTATION_VERTICAL};
  // The core of the state, the groups (one left) and the people (a reader blocked): no other area wakes the sheet.
  async::ChangeWatch _stateChanged;
  int64_t _wakes = 0;
  sigc::connection _seenMarks;
  async::TaskGroup _tasks{"seen by"};
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Whether the chat offers the seen-by list now (the message menu's entry): a group of the server's
// group features whose member list is complete and holds at most 50 people.
bool canShowSeenBy(const AppState& state, int64_t chat);

// Windows at least this wide show the sheet as a dialog; narrower ones along the bottom.
inline constexpr int kSeenByDialogFromWidth = 640;

// Shows the sheet over the navigator of `context`: a 420 × 460 dialog in a wide window, else a sheet
// of 65 % of the window's height along its bottom. Completes when it is closed, at once (showing
// nothing) when the chat does not offer the list. `openPrivacy` as in SeenBySheet::Hooks.
async::Task<void> showSeenBy(Gtk::Widget& context, AppState& state, async::Clock& clock, int64_t chat,
                             int64_t messageId, std::function<void(std::function<void()>)> openPrivacy = {},
                             AvatarSources avatars = {});

}  // namespace plimo::chat
