#pragma once

// What an empty chat with a person or a bot shows in place of its message list once its history has
// loaded: for a person a line that invites a first hello, for a bot its introduction card (picture,
// name and handle, description, commands, the start button and what the bot receives).

#include <functional>
#include <memory>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>

#include "app/appearance/plimo_palette.h"
#include "app/async/clock.h"
#include "app/controls/avatar_view.h"
#include "app/records/bot_info.h"

namespace plimo::chat {

// The card's colours, a light and a dark set after the theme's brightness.
struct StartColors {
  Argb cardFill = 0;
  Argb pictureFill = 0;
  Argb border = 0;
  Argb titleText = 0;
  Argb mutedText = 0;
  Argb accentText = 0;
  Argb buttonFill = 0;
  Argb buttonHover = 0;
  static const StartColors& of(Brightness brightness);
};

// At most this many commands show until the reader asks for the rest.
inline constexpr size_t kIntroCommands = 4;
// At most this many lines of the description show until the reader asks for the rest.
inline constexpr int kIntroDescriptionLines = 6;

class BotIntroCard : public Gtk::ScrolledWindow {
 public:
  struct Actions {
    std::function<void()> start;
    // Given "/" + the command word + one blank.
    std::function<void(const std::string& command)> command;
    std::function<void()> avatar;
  };
  // `clock` times the handle chip's confirmation; it outlives the card.
  // Made managed: the container it goes into owns it.
  BotIntroCard(async::Clock& clock, AvatarSources avatars, const BotInfo& bot, bool sending, Actions actions);

  // While a start is being sent the button waits with a spinner and takes no taps.
  void setSending(bool sending);
  Gtk::Button& startButton() { return _start; }
  // The commands shown now, in order ("/word").
  std::vector<std::string> shownCommands() const;
  bool descriptionCut() const { return _more != nullptr && _more->get_visible(); }

 private:
  void _description(Gtk::Box& column, const std::string& text);
  void _commands(Gtk::Box& column);
  void _fillCommands();

  BotInfo _bot;
  Actions _actions;
  StartColors _colors;
  Gtk::Box* _commandRows = nullptr;
  Gtk::Button* _moreCommands = nullptr;
  bool _allCommands = false;
  int _commandColumn = 64;
  Gtk::Label* _descriptionText = nullptr;
  Gtk::Button* _more = nullptr;
  Gtk::Button _start;
  Gtk::Label* _startArrow = nullptr;
  Gtk::Spinner _startSpinner;
};

// The person's line: "Chưa có tin nhắn nào với {name}. Gửi lời chào nhé!", centred, muted; keyed
// "person-empty". Managed: its container owns it.
Gtk::Widget* personIntro(const BotInfo& person);

}  // namespace plimo::chat
