#pragma once

// The list of chats that may receive forwarded messages, with a local filter: the saved-messages
// chat (when allowed), the person chats of the chat list, and the groups the user is still in when
// the server lets groups take files.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/async/task.h"
#include "app/controls/app_text_field.h"
#include "app/controls/avatar_view.h"
#include "app/records/bot_info.h"

namespace plimo {

class AppState;

// The filter of a typed text: trimmed, its first "@" dropped, lower case.
std::string forwardFilter(const std::string& text);

class ForwardPickerScreen : public Gtk::Box {
 public:
  // `asPanel`: shown as a dialog, with a close icon rather than a back arrow.
  ForwardPickerScreen(AppState& state, bool asPanel, bool allowSaved, std::function<void(int64_t)> picked,
                      AvatarSources avatars = {});

 private:
  void _rebuild();
  bool _matches(const BotInfo& chat, const std::string& filter) const;
  void _row(Gtk::Widget* face, const std::string& title, const std::string& subtitle, const std::string& key,
            int64_t chat);
  void _pick(int64_t chat);

  AppState& _state;
  bool _asPanel;
  bool _allowSaved;
  std::function<void(int64_t)> _picked;
  AvatarSources _avatars;
  bool _done = false;

  Gtk::Box _bar{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _back;
  Gtk::Label _title;
  AppTextField _search;
  Gtk::ScrolledWindow _scroll;
  Gtk::Box _list{Gtk::ORIENTATION_VERTICAL, 0};
};

// Shows the picker with showPanel; the picked chat id, none when it closed without a pick.
async::Task<std::optional<int64_t>> pickForwardTarget(Gtk::Widget& context, AppState& state, bool allowSaved,
                                                      AvatarSources avatars = {});

}  // namespace plimo
