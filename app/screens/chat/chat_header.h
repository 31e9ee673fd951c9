#pragma once

// The chat screen's header bar: the back button of a page, the title area (avatar, title and the
// subtitle line) that opens the chat's info, and the action buttons. It shows a HeaderModel and
// touches only the widgets whose part of the model changed; the person's status line follows the
// typing tick on its own, without the screen.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/controls/avatar_view.h"
#include "app/message_list/unread_labels.h"
#include "app/screens/chat/panel/chat_header_model.h"
#include "app/screens/chat/rows/typing_rows.h"
#include "app/state/app_state.h"
#include "toolkit/anchored_popover.h"

namespace plimo::chat {

class ChatHeaderBar : public Gtk::Box {
 public:
  struct Actions {
    std::function<void()> back;
    std::function<void()> openInfo;
    std::function<void()> openFind;
    std::function<void()> openPins;
    std::function<void()> clearHistory;
    std::function<void()> startVoiceChat;
  };
  // `state` outlives the bar.
  ChatHeaderBar(AppState& state, int64_t chatId, AvatarSources avatars, Actions actions);
  ~ChatHeaderBar() override;

  // Shows the model; `inputs` gives the profile and the flags it was made from.
  void show(const HeaderModel& model, const HeaderInputs& inputs, bool canGoBack);

  const Gtk::Label& title() const { return _title; }
  const Gtk::Label& subtitle() const { return _subtitle; }
  Gtk::Button* action(const std::string& key);

 private:
  void _personLine();
  // Shows the typing line (with its dots for a bot or group), or takes the dots away for none.
  void _typingLine(const std::optional<message_list::TypingLine>& line);
  void _describe();
  void _placeActions(const std::vector<std::string>& keys);
  std::unique_ptr<Gtk::Widget> _makeAction(const std::string& key);
  void _run(const std::function<void()>& action, const char* what);

  AppState& _state;
  int64_t _chat;
  AvatarSources _avatars;
  Actions _actions;
  HeaderModel _model;
  HeaderInputs _inputs;
  bool _shown = false;
  Gtk::Button _back;
  Gtk::Button _titleArea;
  Gtk::Box _titleRow{Gtk::ORIENTATION_HORIZONTAL, 10};
  Gtk::Box _avatarSlot{Gtk::ORIENTATION_HORIZONTAL, 0};
  std::unique_ptr<Gtk::Widget> _avatar;
  std::string _avatarFor;
  Gtk::Box _texts{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Label _title;
  Gtk::Box _subtitleRow{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Label _subtitle;
  std::unique_ptr<TypingDots> _dots;
  std::string _spoken;  // what the typing line is announced as; "" while nobody types
  Gtk::Box _actionRow{Gtk::ORIENTATION_HORIZONTAL, 2};
  std::vector<std::string> _actionKeys;
  std::map<std::string, std::unique_ptr<Gtk::Widget>> _actionViews;
  sigc::connection _typing;
  std::unique_ptr<toolkit::AnchoredPopover> _menu;  // the open menu of the menu button
};

}  // namespace plimo::chat
