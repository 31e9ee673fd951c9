#pragma once

// The folder editor: a new folder's or an existing folder's title, emoji and chats. It works on its own
// copy; nothing reaches the state before Save, and it closes only when the write succeeded. While the
// copy differs from what it opened with, every way out asks "Bỏ thay đổi?" first; while a write runs
// nothing closes it.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/controls/app_text_field.h"
#include "app/controls/avatar_view.h"
#include "app/controls/rune_limit.h"
#include "app/records/chat_folder.h"
#include "toolkit/route.h"

namespace plimo {

class AppState;

// The emoji a folder may carry, in the grid's order.
extern const std::array<std::string_view, 40> kFolderEmoji;

// Drops every carriage return, line feed and tab; the caret keeps its place in what is left.
class LineBreakFilter final : public TextInputFormatter {
 public:
  TextEditingValue formatEditUpdate(const TextEditingValue& oldValue, const TextEditingValue& newValue) const override;
};

// Chooses the chats of a folder from those given: none when the person backed out.
using FolderChatPicker = std::function<async::Task<std::optional<std::vector<int64_t>>>(std::vector<int64_t> chosen)>;

class FolderEditScreen : public Gtk::Box, private toolkit::PopEntry {
 public:
  struct Inputs {
    std::optional<ChatFolder> folder;  // none for a new folder
    std::vector<int64_t> preselect;    // a new folder's first chats
    AvatarSources avatars;
    // The chat picker; none opens the house one near the editor.
    FolderChatPicker picker;  // test seam
  };

  FolderEditScreen(AppState& state, Inputs inputs);
  ~FolderEditScreen() override;

  // Something differs from what the editor opened with: the title as typed, the emoji, or the set of
  // chosen chats (their order aside).
  bool dirty() const;
  // A trimmed title and at least one chat, and no write under way.
  bool canSave() const;
  bool busy() const { return _busy; }
  const std::vector<int64_t>& chosen() const { return _chosen; }
  const std::string& emoji() const { return _emoji; }
  AppTextField& titleField() { return _title; }
  Gtk::Label& counter() { return _counter; }
  Gtk::Label& chatCount() { return *_chatLabel.trailingLabel; }
  Gtk::Button& saveButton() { return _save; }
  // The close button's way out.
  void close();

 private:
  struct ChatLabel {
    Gtk::Label* trailingLabel = nullptr;
  };

  bool canPop() const override;
  void popInvoked(bool didPop) override;
  void _followRoute();
  void _refresh();
  void _rebuildChats();
  void _buildGrid();
  void _toggleEmoji();
  void _setEmoji(const std::string& emoji);
  async::Task<void> _pick();
  async::Task<void> _saveStep();
  async::Task<void> _deleteStep();
  async::Task<void> _closeStep();
  void _leave();

  AppState& _state;
  Inputs _in;
  std::vector<int64_t> _opened;
  std::vector<int64_t> _chosen;
  std::string _emoji;
  bool _busy = false;
  bool _emojiOpen = false;
  bool _leaving = false;

  Gtk::Box _bar{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _close;
  Gtk::Label _heading;
  Gtk::Button _save;
  Gtk::ScrolledWindow _scroll;
  Gtk::Box _list{Gtk::ORIENTATION_VERTICAL, 0};
  AppTextField _title;
  Gtk::Label _counter;
  Gtk::Button _emojiButton;
  Gtk::Label _emojiFace;
  ChatLabel _chatLabel;
  Gtk::Box _chats{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box _grid{Gtk::ORIENTATION_VERTICAL, 0};
  std::vector<Gtk::Button*> _cells;
  Gtk::Button _delete;
  async::TaskGroup _steps{"folders"};
};

// Opens the editor as a panel near `context`; settles when it is gone.
void openFolderEditor(Gtk::Widget& context, AppState& state, FolderEditScreen::Inputs inputs);

}  // namespace plimo
