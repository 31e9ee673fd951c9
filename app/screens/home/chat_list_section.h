#pragma once

// The chats of one home section (bots or chats): in the narrow layout one page per chat folder of the
// section, side by side, with the folder strip above them and horizontal swipes between them; in the
// wide layout (and without folders) the page of the selected folder alone, the folder rail picking
// the folder. A section without any chat shows its note instead. Rows are chat tiles in virtualised
// lists that keep their tiles by chat id, so a moved row keeps its state (an open menu).
//
// The section listens to the state; while another section is shown it only notes that it missed a
// change and catches up when its section comes back.

#include <gtkmm/bin.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/stack.h>
#include <sigc++/sigc++.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/async/change_watch.h"
#include "app/async/task.h"
#include "app/controls/avatar_view.h"
#include "app/records/group_preview.h"
#include "app/records/home_tab.h"
#include "app/screens/home/chat_tile.h"
#include "toolkit/gesture_drag.h"
#include "toolkit/route_motion.h"
#include "toolkit/visible_list_view.h"

namespace plimo {

class AppState;
class ClearOnBack;
class FolderPages;
class HomeSearchView;
class SearchFocusLink;
class FolderTabStrip;
class MenuGuard;
class PacedBeat;

// One folder's page: its chat tiles, or the empty-folder view when it lists none.
class FolderPage : public Gtk::Bin {
 public:
  FolderPage(TileContext& context, HomeTab tab, std::optional<int64_t> folderId, toolkit::ListOffsets& offsets,
             std::function<std::unique_ptr<Gtk::Widget>()> emptyView);
  ~FolderPage() override;

  // Takes the page's rows again (the state's, or `rows` when the caller already holds them) and brings
  // the live tiles whose rows changed up to date.
  void refresh(const std::vector<const ChatSummary*>* rows = nullptr);
  // The list, or null while the page shows the empty-folder view.
  toolkit::VisibleListView* list() const { return _list.get(); }
  const std::vector<int64_t>& chatIds() const { return _ids; }
  const std::string& listKey() const { return _listKey; }

 private:
  TileContext& _context;
  HomeTab _tab;
  std::optional<int64_t> _folder;
  std::string _listKey;
  toolkit::ListOffsets& _offsets;
  std::function<std::unique_ptr<Gtk::Widget>()> _emptyView;
  // The copy of a row a tile is built from, brought up to date first when a notification came since.
  const ChatSummary& _rowAt(int index);
  // Brings every copy up to date with the state's rows.
  void _catchUp();

  std::vector<int64_t> _ids;
  // Copies of the rows, in the order of the ids: the state's rows move when they change, and a tile
  // is built later, while scrolling. A notification brings only the copies of live tiles up to date;
  // the others wait for the next tile built (`_copiesCurrent` false).
  std::vector<ChatSummary> _rows;
  bool _copiesCurrent = true;
  std::unordered_map<int64_t, int> _index;
  // The chats whose tiles were built; a tile the list has dropped since is forgotten at the next look.
  std::unordered_set<int64_t> _built;
  std::unique_ptr<toolkit::VisibleListView> _list;
  std::unique_ptr<Gtk::Widget> _empty;
};

class ChatListSection : public Gtk::Bin {
 public:
  // Picks chats for a folder, given the folder's chats: none when the picker was dismissed.
  using ChatPicker = std::function<async::Task<std::optional<std::vector<int64_t>>>(std::vector<int64_t> current)>;

  // Everything must outlive the section. Without a guard the section keeps its own (the home screen
  // hands its own, so that at most one of its menus is open).
  ChatListSection(AppState& state, AvatarSources avatars, PacedBeat& beat, HomeTab tab = HomeTab::people,
                  MenuGuard* guard = nullptr, SearchFocusLink* searchLink = nullptr);
  ~ChatListSection() override;
  // How many state changes reached the list.
  int64_t wakes() const { return _wakes; }  // test seam

  // A tapped tile's chat.
  sigc::signal<void(int64_t)>& signal_open_chat() { return _openChat; }
  // A public group found by the search was tapped: the owner previews it.
  sigc::signal<void(const GroupPreview&)>& signal_preview_group() { return _previewGroup; }
  // "Thư mục mới…" of a tile menu, with the chat to put into the new folder.
  sigc::signal<void(int64_t)>& signal_new_folder() { return _newFolder; }
  // "Sửa thư mục" of the empty-folder view.
  sigc::signal<void(int64_t)>& signal_edit_folder() { return _editFolder; }
  // "Xoá thư mục" and "Sửa thư mục chat" of the folder strip's menus and sheet.
  sigc::signal<void(int64_t)>& signal_delete_folder() { return _deleteFolder; }
  sigc::signal<void()>& signal_manage_folders() { return _manageFolders; }
  // "Thêm chat" runs the add-to-folder flow with this picker; without one it does nothing.
  void setChatPicker(ChatPicker picker) { _picker = std::move(picker); }

  // The wide layout shows the selected folder's page alone.
  void setWide(bool wide);
  // The chat open in the right pane (none in the narrow layout).
  void setSelected(std::optional<int64_t> chatId);
  // A tap on the tab of the section already shown: scrolls the selected folder's list to the top, or,
  // when it is there, selects the next folder with unread messages.
  void toTopOrNext();
  // Adds chats to a folder through the picker: writes only when the choice differs from the folder.
  async::Task<void> addToFolder(int64_t folderId);

  HomeTab tab() const { return _tab; }
  // Expires with the section.
  std::weak_ptr<bool> aliveToken() const { return _alive; }
  // The search at the top of the list; its results replace the pages while a query is entered.
  HomeSearchView& search() { return *_search; }
  bool paged() const { return _paged; }
  bool stale() const { return _stale; }
  MenuGuard& guard() { return *_guard; }
  FolderPages* pages() const { return _pages.get(); }
  FolderTabStrip* strip() const { return _strip.get(); }
  // The page of a folder (none: all chats) as built now, or null.
  FolderPage* pageOf(std::optional<int64_t> folderId) const;
  // The page on screen: the selected folder's.
  FolderPage* shownPage() const;
  // The folder ids of the pages, all chats (none) first.
  std::vector<std::optional<int64_t>> folderIds() const;

 private:
  void _changed();
  void _rebuild();
  void _showBody();
  // `all` is the section's rows, which the page of all chats shows.
  void _showPaged(const std::vector<std::optional<int64_t>>& ids, const std::vector<const ChatSummary*>& all);
  void _showSingle(std::optional<int64_t> folderId, const std::vector<const ChatSummary*>& all);
  void _resetPaged();
  void _followSelection(const std::vector<std::optional<int64_t>>& ids);
  std::unique_ptr<Gtk::Widget> _makePage(std::optional<int64_t> folderId);
  int _indexOf(std::optional<int64_t> folderId) const;
  // A re-tap's scroll to the top: 280 ms on an ease-out cubic curve, a jump without animations.
  void _scrollToTop(toolkit::VisibleListView& list);
  void _toTopStep();
  bool _dragStart(double x, double y);
  void _letGo(double velocity);

  AppState& _state;
  PacedBeat& _beat;
  HomeTab _tab;
  std::unique_ptr<MenuGuard> _ownGuard;
  MenuGuard* _guard;
  // Kept for the life of the list; declared before the tiles that anchor menus on them.
  std::map<std::pair<std::string, int64_t>, std::unique_ptr<toolkit::MenuController>> _tileMenus;
  TileContext _context;
  toolkit::ListOffsets _offsets;
  bool _wide = false;
  bool _paged = false;
  bool _stale = false;
  HomeTab _seenTab;
  std::vector<std::optional<int64_t>> _shownIds;

  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box _stripSlot{Gtk::ORIENTATION_VERTICAL};
  // The now-playing bar, only while no chat is selected: an open chat shows its own.
  Gtk::Box _nowPlayingSlot{Gtk::ORIENTATION_VERTICAL};
  Gtk::Stack _body;
  Gtk::Label _note;
  Gtk::Box _singleSlot{Gtk::ORIENTATION_VERTICAL};
  std::unique_ptr<FolderPages> _pages;
  std::unique_ptr<FolderTabStrip> _strip;
  std::unique_ptr<FolderPage> _single;
  std::unique_ptr<toolkit::DragHelper> _swipes;
  std::unique_ptr<HomeSearchView> _search;
  std::unique_ptr<ClearOnBack> _clearOnBack;
  SearchFocusLink* _searchLink = nullptr;
  std::string _pagesChild = "note";  // the body's child while no query is entered

  // The drag of the pages.
  bool _dragging = false;
  bool _claimed = false;
  std::optional<int64_t> _dragStartFolder;
  std::optional<int64_t> _dragStartSelection;

  toolkit::RouteMotion _toTop;
  toolkit::VisibleListView* _toTopList = nullptr;
  double _toTopFrom = 0;
  guint _toTopTick = 0;

  ChatPicker _picker;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  // The core of the state and what the tiles show of other services: the bots' typing marks, their
  // work (pins) and the folders. Calls, storage, updates and search never wake the list.
  async::ChangeWatch _listening;
  int64_t _wakes = 0;
  sigc::signal<void(int64_t)> _openChat;
  sigc::signal<void(const GroupPreview&)> _previewGroup;
  sigc::signal<void(int64_t)> _newFolder;
  sigc::signal<void(int64_t)> _editFolder;
  sigc::signal<void(int64_t)> _deleteFolder;
  sigc::signal<void()> _manageFolders;
};

}  // namespace plimo
