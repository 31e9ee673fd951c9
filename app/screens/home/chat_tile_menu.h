#pragma once

// The menu of a home chat tile: pin or unpin, mute (always or at night) or unmute, mark all as read,
// and the folders the chat is filed in. Its entries are read again from the state on every update,
// so an open menu shows the current pin, mute and folder state. The saved-messages chat has none.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/revealer.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace plimo {

class AppState;

// A folder holding this many chats takes no more.
inline constexpr size_t kFolderChatLimit = 200;
// With this many folders no new one can be made.
inline constexpr size_t kFolderLimit = 20;

class ChatTileMenu : public Gtk::Box {
 public:
  struct Actions {
    // Closes the menu after an entry ran.
    std::function<void()> close;
    // Opens the folder editor for a new folder holding the chat.
    std::function<void(int64_t chatId)> newFolder;
  };

  // `state` must outlive the menu.
  ChatTileMenu(AppState& state, int64_t chatId, Actions actions);

  // Reads the pin, mute, unread and folder state again.
  void update();
  // Folds the mute and folder choices away, as a fresh opening shows the menu.
  void collapse();

 private:
  // `checked`: a checkable entry and whether it is checked; none for a plain one.
  Gtk::Button& _entry(Gtk::Box& into, const std::string& key, const char* icon, const std::string& text,
                      std::function<void()> action, std::optional<bool> checked = std::nullopt);
  void _run(std::function<void()> action);
  void _fillFolders();

  AppState& _state;
  int64_t _chat;
  Actions _actions;
  Gtk::Box _main{Gtk::ORIENTATION_VERTICAL};
  Gtk::Button* _pin = nullptr;
  Gtk::Button* _unmute = nullptr;
  Gtk::Button* _mute = nullptr;
  Gtk::Revealer _muteChoices;
  Gtk::Box _muteBox{Gtk::ORIENTATION_VERTICAL};
  Gtk::Button* _night = nullptr;
  Gtk::Button* _readAll = nullptr;
  Gtk::Revealer _folderChoices;
  Gtk::Box _folderBox{Gtk::ORIENTATION_VERTICAL};
};

}  // namespace plimo
