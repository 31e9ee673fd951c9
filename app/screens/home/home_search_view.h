#pragma once

// The search of a home chat section on screen: the rounded field at the top of the list (key
// "search") with its clear button and progress line, and the results shown in place of the chat
// pages while a query is entered: the saved messages, the matching chats, the bots, people and public
// groups found by name, and the messages found on every server. HomeSearch does the searching; this
// view draws it and hands taps back.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/controls/app_text_field.h"
#include "app/controls/avatar_view.h"
#include "app/records/home_tab.h"
#include "app/screens/home/chat_tile.h"
#include "app/screens/home/home_search.h"
#include "app/screens/search/search_field.h"
#include "toolkit/visible_list_view.h"

namespace plimo {

class AppState;
class MenuGuard;

// Lets the home screen put the focus into a section's search field ("Tìm bot").
class SearchFocusLink {
 public:
  // Asks the attached field for the focus; nothing without one.
  void focus() {
    if (_focus) _focus();
  }
  void attach(const void* owner, std::function<void()> focus) {
    _owner = owner;
    _focus = std::move(focus);
  }
  // Clears the link when `owner` is the one attached.
  void detach(const void* owner) {
    if (_owner != owner) return;
    _owner = nullptr;
    _focus = {};
  }
  bool attached() const { return bool(_focus); }

 private:
  const void* _owner = nullptr;
  std::function<void()> _focus;
};

class HomeSearchView {
 public:
  struct Hooks {
    // Opens a chat of the results (a found chat or a chat tile).
    std::function<void(int64_t chatId)> openChat;
    // Previews a public group; the result opens when it gives a chat.
    std::function<void(const GroupPreview&)> previewGroup;
    // Opens the folder editor with this found chat picked ("Thư mục mới…" of a tile's menu).
    std::function<void(int64_t chatId)> newFolder;
  };

  // Everything must outlive the view.
  HomeSearchView(AppState& state, AvatarSources avatars, MenuGuard& guard, HomeTab tab, Hooks hooks);
  ~HomeSearchView();

  // The field with its clear button and progress line, for the top of the list; managed by the view.
  Gtk::Widget& header() { return *_header; }
  // The results list, shown in place of the pages while a query is entered.
  Gtk::Widget& results() { return *_list; }
  bool active() const { return !_search.query().empty(); }
  // Puts the focus into the field; nothing while a menu is open.
  void focusField();
  void clear();
  // The chat open beside the list: the opened hit is marked only then.
  void setSelectedChat(std::optional<int64_t> chatId);
  HomeSearch& search() { return _search; }
  AppTextField& field() { return _field; }
  toolkit::VisibleListView& list() { return *_list; }
  // Told when the results start or stop replacing the pages.
  sigc::signal<void()>& signalActiveChanged() { return _activeChanged; }

 private:
  struct Row {
    std::string key;  // list key: the control key and what the row shows
    std::function<Gtk::Widget*()> build;
    bool focusable = false;
  };

  void _changed();
  void _rebuildRows();
  void _addHeader(const std::string& title);
  void _addNote(const std::string& key, const std::string& text);
  void _openFound(int64_t chatId);
  void _openFoundNow(int64_t chatId);
  void _later(std::function<void()> step);
  std::optional<BotInfo> _chatOf(int64_t chatId) const;
  struct NameForms {
    std::string lower;
    std::string folded;
  };
  const NameForms& _formsOf(const std::string& name);
  bool _arrowDown();
  void _maybeMore();
  std::string _hint() const;

  AppState& _state;
  AvatarSources _avatars;
  MenuGuard& _guard;
  HomeTab _tab;
  Hooks _hooks;
  HomeSearch _search;
  std::optional<int64_t> _selectedChat;
  bool _wasActive = false;

  TileContext _tiles;
  std::map<int64_t, std::unique_ptr<toolkit::MenuController>> _tileMenus;
  std::vector<ChatSummary> _chatRows;
  std::vector<Row> _rows;
  std::map<std::string, int> _index;
  std::string _shownHint;
  std::unordered_map<std::string, NameForms> _forms;

  SearchField _fieldRow;
  AppTextField& _field = _fieldRow.entry();
  Gtk::Button& _clear = _fieldRow.clearButton();
  Gtk::Box _progress;
  Gtk::Box _headerBox{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Widget* _header = nullptr;
  std::unique_ptr<toolkit::VisibleListView> _list;
  sigc::signal<void()> _activeChanged;
  sigc::connection _listening;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace plimo
