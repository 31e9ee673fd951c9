#pragma once

// What the folders screen, the folder editor and the chat picker share: the grouped card, the label
// over a block, the one question asked before a folder is deleted, and the limits on folders.

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <cstddef>
#include <functional>
#include <string>

#include "app/async/task.h"
#include "app/records/chat_folder.h"

namespace plimo {

class AppState;
struct BotInfo;

// The most folders an account has, and the most chats a folder holds.
inline constexpr size_t kMostFolders = 20;
inline constexpr size_t kMostFolderChats = 200;
// The longest folder title, in code points.
inline constexpr size_t kFolderTitleRunes = 20;

// One card of a grouped block: cards stacked without gaps read as one rounded block with a single
// hairline between neighbours. The top corners are rounded on the `first` card, the bottom ones and
// the bottom border belong to the `last` one.
class FolderCard : public Gtk::Box {
 public:
  FolderCard(Gtk::Widget& child, bool first, bool last);

  bool first() const { return _first; }
  bool last() const { return _last; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  bool _first;
  bool _last;
};

// The label over a block: its text in upper case, the trailing text (as given) at the right end.
class FolderSectionLabel : public Gtk::Box {
 public:
  explicit FolderSectionLabel(const std::string& text, const std::string& trailing = "");

  Gtk::Label& text() { return _text; }
  Gtk::Label& trailing() { return _trailing; }

 private:
  Gtk::Label _text;
  Gtk::Label _trailing;
};

// A glyph of the icon font (managed), with an extra style class when given, at `size` px when given
// (else the style's size).
Gtk::Label* folderGlyph(const char* name, const char* style = nullptr, int size = 0);

// The kind of a chat in the folder screens: "Nhóm" for a group, "Tin nhắn đã lưu" for the saved
// messages, none for a person (the name says it all), "Bot" for a bot.
std::string folderChatKind(const BotInfo& chat);
// The line under a chat's name in the folder screens: its kind and, when asked and known, its
// "@" username, joined by " · ".
std::string folderChatLine(const BotInfo& chat, bool withUsername);

// Asks before deleting `folder`; true once the folder is gone, false when the answer was no or the
// write failed (the state has then posted its notice). `sending` runs after a yes, before the write.
async::Task<bool> confirmDeleteFolder(Gtk::Widget& context, AppState& state, ChatFolder folder,
                                      std::function<void()> sending = {});

// Installs the style sheet of the folder screens once.
void installFolderStyles();

}  // namespace plimo
