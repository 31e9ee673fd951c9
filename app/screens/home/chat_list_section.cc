/*
 * Shows the chats of one home section as a note, a single folder page or a row of swipeable folder
 * pages, with search results taking their place while a query is entered. Notifications from the
 * watched parts of the state meet in `_changed`, which leads to `_rebuild` when this section is
 * the one shown. `_rebuild` fetches the section's rows and picks the form; the pages copy the rows
 * and build tiles from the copies when their list asks. The selected folder lives in the state: a
 * finished swipe writes it there, and the pages follow it from an idle callback. Tiles, menus and
 * pages refer to members of the section, so both construction and teardown depend on their order.
 */
#include "app/screens/home/chat_list_section.h"

#include "app/screens/voice/now_playing_bar.h"

#include <glibmm/main.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <set>

#include "app/controls/home_list_style.h"
#include "app/controls/menu_guard.h"
#include "app/controls/paced_loop.h"
#include "app/localisation/localisation.h"
#include "app/screens/home/empty_folder_view.h"
#include "app/screens/home/folder_pages.h"
#include "app/screens/home/folder_tab_strip.h"
#include "app/screens/home/home_search_view.h"
#include "app/screens/home/section_frame.h"
#include "app/screens/storage/storage_nudge.h"
#include "app/state/app_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/folders/folders_state.h"
#include "app/state/outbox/outbox.h"
#include "app/state/pins/pins_state.h"
#include "app/state/typing/typing_state.h"
#include "toolkit/control_key.h"

namespace plimo {
namespace {

// The strip along the left and right window edges in which `_dragStart` refuses a swipe.
constexpr int kEdge = 24;
constexpr int kBottomSpace = 24;

// The key a page carries as a control is also the one it is looked up by among the pages: folder 7
// gives "folder-page-7", no folder gives "folder-page-all".
std::string pageKey(std::optional<int64_t> folderId) {
  return "folder-page-" + (folderId ? std::to_string(*folderId) : std::string("all"));
}

std::string noteText(HomeTab tab) {
  if (tab == HomeTab::bot) {
    return std::string(
        tr("Chưa có cuộc trò chuyện nào.\nGõ tên hoặc username của bot vào ô tìm kiếm ở trên để bắt đầu."));
  }
  return std::string(tr("Chưa có cuộc trò chuyện nào.\nTin nhắn với mọi người và nhóm chỉ có người sẽ ở đây."));
}

}  // namespace
}  // namespace plimo

namespace toolkit {
// From toolkit/implicit_animation.h, whose Curve class collides with the route motion's curve type.
bool animationsAllowed(const Gtk::Widget& widget);
}  // namespace toolkit

namespace plimo {

// ---- One page --------------------------------------------------------------------------------------

FolderPage::FolderPage(TileContext& context, HomeTab tab, std::optional<int64_t> folderId,
                       toolkit::ListOffsets& offsets, std::function<std::unique_ptr<Gtk::Widget>()> emptyView)
    : _context(context),
      _tab(tab),
      _folder(folderId),
      _listKey(folderId ? std::to_string(*folderId) : "all"),
      _offsets(offsets),
      _emptyView(std::move(emptyView)) {
  toolkit::setControlKey(*this, pageKey(folderId));
  // Runs last because it may already call `_emptyView`. No rows are given, so a new page fetches
  // its own and is complete when the constructor returns.
  refresh();
}

FolderPage::~FolderPage() {
  // The tiles go before the rows they were built from.
  if (get_child() != nullptr) remove();
  _list.reset();
  _empty.reset();
}

// Works in three steps: bring ids, copies and index into the order of the new rows, swap between
// list and empty view if needed, then update the tiles that exist. Rows without a tile keep their
// old copy until `_rowAt` asks for one.
void FolderPage::refresh(const std::vector<const ChatSummary*>* given) {
  HomeSections::RowList fetched;
  if (given == nullptr) fetched = _context.state->sections().chatsInTab(_tab, _folder);
  const HomeSections::RowList& rows = given != nullptr ? *given : fetched;
  // The sizes are compared first, since `std::equal` with three iterators would otherwise read
  // past the end of a shorter `_ids`.
  const bool sameOrder = rows.size() == _ids.size() &&
                         std::equal(rows.begin(), rows.end(), _ids.begin(),
                                    [](const ChatSummary* row, int64_t id) { return row->info.id == id; });
  if (!sameOrder) {
    // The copies follow their chats to their new places; only a chat new to the page is copied.
    std::vector<ChatSummary> moved;
    moved.reserve(rows.size());
    // With ids 5, 8, 9 and new rows 9, 5, 7, the copies of 9 and 5 are moved over, 7 is copied, 8
    // is dropped, and the index becomes 9→0, 5→1, 7→2.
    std::unordered_map<int64_t, int> index;
    index.reserve(rows.size());
    _ids.clear();
    for (const ChatSummary* row : rows) {
      const int64_t id = row->info.id;
      index[id] = int(_ids.size());
      _ids.push_back(id);
      auto was = _index.find(id);
      if (was != _index.end()) {
        // The old copy is emptied by the move, so this relies on a chat id appearing once in the
        // rows.
        moved.push_back(std::move(_rows[size_t(was->second)]));
      } else {
        moved.push_back(*row);
      }
    }
    // Replaced only after the loop, which still reads the old copies through the old index. From
    // here `_ids`, `_rows`, `_index` and `rows` agree on positions.
    _rows = std::move(moved);
    _index = std::move(index);
  }
  // Comparing every row on each notification would cost the whole list; the rows without a tile are
  // compared when the next tile is built.
  _copiesCurrent = false;
  if (_ids.empty()) {
    _copiesCurrent = true;
    // The empty view is made only on the change from list to empty; later refreshes of an empty
    // folder keep the one that stands.
    if (_empty == nullptr) {
      if (get_child() != nullptr) remove();
      _list.reset();
      _built.clear();
      _empty = _emptyView();
      add(*_empty);
      _empty->show();
    }
    return;
  }
  if (_list == nullptr) {
    if (get_child() != nullptr) remove();
    _empty.reset();
    _built.clear();
    // Every copy was just taken.
    _copiesCurrent = true;
    toolkit::ListRows listRows;
    // A row's key is its chat id in decimal, not its position, which is how a tile stays with its
    // chat when the order changes. `findChildIndex` and the `rowWidget` lookup below count on the
    // same form.
    listRows.keyAt = [this](int index) { return std::to_string(_ids.at(size_t(index))); };
    listRows.findChildIndex = [this](const toolkit::RowKey& key) -> std::optional<int> {
      auto found = _index.find(std::stoll(key));
      if (found == _index.end()) return std::nullopt;
      return found->second;
    };
    listRows.build = [this](int index) -> Gtk::Widget* {
      const ChatSummary& row = _rowAt(index);
      // Remembers which chats have a tile, so that a refresh visits those alone instead of the
      // whole page.
      _built.insert(row.info.id);
      return new ChatTile(_context, row, _listKey);
    };
    // The pages of a section share one `_offsets`, so the name has to differ by folder: folder 7
    // ends in "-7", all chats in "-all".
    const std::string storage = "folder-list-" + std::string(homeTabName(_tab)) + "-" + _listKey;
    _list = std::make_unique<toolkit::VisibleListView>(std::move(listRows), &_offsets, storage);
    _list->setEstimatedRowHeight(64);
    _list->setPadding(toolkit::ListPadding{.trailing = kBottomSpace});
    add(*_list);
    _list->show();
  }
  // Rows still present keep their tiles; those whose row changed take it, and every live tile reads
  // the state's other values again (it leaves its widgets alone when they show the same).
  _list->setItemCount(int(_ids.size()));
  // Walks the built tiles and forgets those the list no longer has. A tile whose chat has left the
  // page is kept in the set but not updated, as there is no row to give it.
  std::erase_if(_built, [this, &rows](int64_t id) {
    auto* tile = dynamic_cast<ChatTile*>(_list->rowWidget(std::to_string(id)));
    if (tile == nullptr) return true;
    auto at = _index.find(id);
    if (at == _index.end()) return false;
    const size_t i = size_t(at->second);
    // `rows[i]` may be read with an index from `_index` because both were put in the same order
    // above. The copy is written only when it differs, while the tile is updated either way.
    if (!(_rows[i] == *rows[i])) _rows[i] = *rows[i];
    tile->update(_rows[i]);
    return false;
  });
}

// The catch-up runs at most once between two refreshes, on the first tile built after one, so
// scrolling through many rows costs one comparison of the list.
const ChatSummary& FolderPage::_rowAt(int index) {
  if (!_copiesCurrent) _catchUp();
  return _rows.at(size_t(index));
}

void FolderPage::_catchUp() {
  _copiesCurrent = true;
  // Asked during a layout: the state may have changed since the last notification, so the copies are
  // matched by chat and the page's order stays as it is until the notification comes.
  const HomeSections::RowList rows = _context.state->sections().chatsInTab(_tab, _folder);
  // With equal sizes a row is first tried at its own position, which spares the lookup when
  // nothing moved. With ids 5, 8, 9 and state rows 8, 5, 9, 4, the sizes differ: 8 updates copy 1,
  // 5 updates copy 0, 9 updates copy 2.
  const bool sameOrder = rows.size() == _ids.size();
  for (size_t i = 0; i < rows.size(); ++i) {
    size_t at = i;
    if (!sameOrder || _ids[i] != rows[i]->info.id) {
      auto found = _index.find(rows[i]->info.id);
      // A chat that is new since the last refresh has no place here yet and is passed over. One
      // that has gone from the state keeps its last copy, so indexes the list already holds stay
      // valid.
      if (found == _index.end()) continue;
      at = size_t(found->second);
    }
    if (!(_rows[at] == *rows[i])) _rows[at] = *rows[i];
  }
}

// ---- The section -----------------------------------------------------------------------------------

ChatListSection::ChatListSection(AppState& state, AvatarSources avatars, PacedBeat& beat, HomeTab tab,
                                 MenuGuard* guard, SearchFocusLink* searchLink)
    : _state(state),
      _beat(beat),
      _tab(tab),
      _guard(guard),
      _seenTab(state.sections().tab()),
      _toTop(beat.clock(), FolderPages::kSlide) {
  useHomeListStyle();
  _searchLink = searchLink;
  // Must come before the tile context and the search, which both take the guard.
  if (_guard == nullptr) {
    _ownGuard = std::make_unique<MenuGuard>(beat.clock());
    _guard = _ownGuard.get();
  }
  _context.state = &state;
  _context.avatars = avatars;
  _context.guard = _guard;
  _context.open = [this](int64_t chatId) { _openChat.emit(chatId); };
  _context.newFolder = [this](int64_t chatId) { _newFolder.emit(chatId); };
  // Controllers are made on first request and kept by list and chat, so a tile built again gets
  // the same one back. A chat shown in two folders has two, and the guard watches each once, when
  // it is made.
  _context.menuFor = [this](const std::string& listKey, int64_t chatId) -> toolkit::MenuController& {
    auto& menu = _tileMenus[{listKey, chatId}];
    if (!menu) {
      menu = std::make_unique<toolkit::MenuController>();
      _guard->watch(*menu);
    }
    return *menu;
  };

  _note.set_text(noteText(tab));
  _note.set_justify(Gtk::JUSTIFY_CENTER);
  _note.set_line_wrap(true);
  _note.get_style_context()->add_class("home-note");
  _note.set_valign(Gtk::ALIGN_CENTER);
  toolkit::setControlKey(_note, "home-note-" + std::string(homeTabName(tab)));
  _body.add(_note, "note");
  _body.add(_singleSlot, "single");
  _body.set_vexpand(true);
  // Lets the stack size itself by its visible child instead of by the largest of them.
  _body.set_homogeneous(false);
  _search = std::make_unique<HomeSearchView>(
      state, avatars, *_guard, tab,
      HomeSearchView::Hooks{.openChat = [this](int64_t chatId) { _openChat.emit(chatId); },
                            .previewGroup = [this](const GroupPreview& group) { _previewGroup.emit(group); },
                            .newFolder = [this](int64_t chatId) { _newFolder.emit(chatId); }});
  _body.add(_search->results(), "search");
  _search->signalActiveChanged().connect([this] {
    // `_clearOnBack` is created further down, so the search must not become active before the
    // constructor has got there.
    _clearOnBack->setActive(_search->active());
    _showBody();
  });
  if (_searchLink != nullptr) _searchLink->attach(this, [this] { _search->focusField(); });
  _column.pack_start(*Gtk::make_managed<storage::StorageNudge>(state, avatars), Gtk::PACK_SHRINK);
  // Under the section's bar, above the search: the bar of what plays.
  _nowPlayingSlot.pack_start(*Gtk::make_managed<voice_views::NowPlayingBar>(
                                 state, false,
                                 [&state](const voice::Playable& item) { state.sections().requestOpen(item.chatId, item.messageId); }),
                             Gtk::PACK_SHRINK);
  _column.pack_start(_nowPlayingSlot, Gtk::PACK_SHRINK);
  _column.pack_start(_search->header(), Gtk::PACK_SHRINK);
  _column.pack_start(_stripSlot, Gtk::PACK_SHRINK);
  _column.pack_start(_body, Gtk::PACK_EXPAND_WIDGET);
  // Back while a query is entered clears it, unless it only closes a menu.
  _clearOnBack = std::make_unique<ClearOnBack>(_column, false, [this] {
    if (_guard->settled()) _search->clear();
  });
  add(*_clearOnBack);
  // Only the paged form shows the strip: no show_all (here or the owner's) brings it back in the wide one.
  _stripSlot.set_no_show_all(true);
  show_all();
  // Set after `show_all`, which has by then shown the bar inside. From now on a `show_all` by the
  // owner leaves the slot's visibility to `setSelected`.
  _nowPlayingSlot.set_no_show_all(true);
  _nowPlayingSlot.set_visible(!_context.selected);
  _listening.watch(state.coreChanges(), [this] { _changed(); });
  _listening.watch(state.sections().changes(), [this] { _changed(); });
  _listening.watch(state.typing().changes(), [this] { _changed(); });
  _listening.watch(state.pins().changes(), [this] { _changed(); });
  _listening.watch(state.folderState().changes(), [this] { _changed(); });
  _listening.watch(state.outbox().changes(), [this] { _changed(); });
  // Completion takes one more step, since the last frame tick may have read a value just short of
  // 1.
  _toTop.signalStatus().connect([this](toolkit::MotionStatus status) {
    if (status == toolkit::MotionStatus::completed) _toTopStep();
  });
  _rebuild();
}

// First cuts off what could still call in (search link, tick, state changes, swipes), then takes
// the widgets down, and only then lets go of the menus and the search.
ChatListSection::~ChatListSection() {
  *_alive = false;
  if (_searchLink != nullptr) _searchLink->detach(this);
  if (_toTopTick != 0) remove_tick_callback(_toTopTick);
  _listening.stop();
  _swipes.reset();
  // Open menus close while their tiles still stand; then the tiles (and their menu anchors) go before
  // the controllers and the guard.
  for (auto& [key, menu] : _tileMenus) menu->close();
  // The strip goes before the pages because it was built with a reference to them.
  _strip.reset();
  if (_pages) _body.remove(*_pages);
  _pages.reset();
  _single.reset();
  for (auto& [key, menu] : _tileMenus) _guard->forget(*menu);
  // The results widget belongs to the search but sits in the stack, so it is taken out before the
  // search is destroyed.
  if (_search) _body.remove(_search->results());
  _search.reset();
}

// The one place that picks the visible child. An active query wins, while `_pagesChild` goes on
// recording the form underneath, so clearing the query brings up the current one.
void ChatListSection::_showBody() {
  const bool searching = _search && _search->active();
  _stripSlot.set_visible(!searching && _paged);
  _body.set_visible_child(searching ? "search" : _pagesChild);
}

// Compares the shown tab with the one seen at the last call to tell a switch from a change of
// content. Coming back without a missed change rebuilds nothing; three changes missed while hidden
// cost a single rebuild on return.
void ChatListSection::_changed() {
  ++_wakes;
  const HomeTab shown = _state.sections().tab();
  const bool switched = shown != _seenTab;
  _seenTab = shown;
  if (shown == _tab) {
    if (!switched || _stale) {
      _stale = false;
      _rebuild();
    }
  } else if (!switched) {
    _stale = true;
  }
}

std::vector<std::optional<int64_t>> ChatListSection::folderIds() const {
  std::vector<std::optional<int64_t>> ids = {std::nullopt};
  // Which folders a section shows is worked out over all its chats: without folders there is nothing
  // to work out.
  if (_state.folderState().folders().empty()) return ids;
  for (const ChatFolder& folder : _state.folderState().foldersShownIn(_tab)) ids.emplace_back(folder.id);
  return ids;
}

// A folder without a page gives 0, the page of all chats, and so does an empty `_shownIds`.
int ChatListSection::_indexOf(std::optional<int64_t> folderId) const {
  auto found = std::find(_shownIds.begin(), _shownIds.end(), folderId);
  return found == _shownIds.end() ? 0 : int(found - _shownIds.begin());
}

// Picks one of three forms: the note when the section has no chats, pages side by side when narrow
// with at least one folder, otherwise a single page.
void ChatListSection::_rebuild() {
  const std::vector<std::optional<int64_t>> ids = folderIds();
  // A selected folder that is gone falls back to all chats after the frame, if it is still gone.
  const std::optional<int64_t> selected = _state.sections().selectedFolder();
  if (_state.sections().tab() == _tab && selected && std::find(ids.begin(), ids.end(), selected) == ids.end()) {
    // The idle callback is not cancelled when the section goes, so it tests this token before it
    // touches a member. Tab and selection are read again because the user may have picked
    // something else by then.
    std::weak_ptr<bool> alive = _alive;
    Glib::signal_idle().connect_once([this, alive, selected] {
      if (alive.expired() || _state.sections().tab() != _tab || _state.sections().selectedFolder() != selected) return;
      const auto now = folderIds();
      if (std::find(now.begin(), now.end(), selected) == now.end()) _state.folderState().selectFolder(std::nullopt);
    });
  }
  // These are pointers to the state's own rows, good for this call only; the pages copy what they
  // keep.
  const HomeSections::RowList all = _state.sections().chatsInTab(_tab);
  if (all.empty()) {
    _resetPaged();
    _pagesChild = "note";
    _showBody();
    return;
  }
  // The ids include all chats, so 2 means one folder besides it.
  _paged = !_wide && ids.size() >= 2;
  if (_paged) {
    _showPaged(ids, all);
  } else {
    _resetPaged();
    // A folder that is gone is shown as all chats right away, without waiting for the idle
    // callback to change the selection.
    _showSingle(std::find(ids.begin(), ids.end(), selected) == ids.end() ? std::nullopt : selected, all);
  }
}

// Leaves the pages and strip standing for a return to the narrow form. Clearing `_shownIds` makes
// `_followSelection` treat that return as a change of pages.
void ChatListSection::_resetPaged() {
  _paged = false;
  _shownIds.clear();
  _dragging = false;
  _stripSlot.hide();
  if (_strip) _strip->update();
}

std::unique_ptr<Gtk::Widget> ChatListSection::_makePage(std::optional<int64_t> folderId) {
  // The page calls this only when it turns out empty, so a folder with chats never builds the
  // view.
  auto emptyView = [this, folderId]() -> std::unique_ptr<Gtk::Widget> {
    return std::make_unique<EmptyFolderView>(
        _state, folderId, *_guard,
        EmptyFolderView::Actions{.addChats = [this](int64_t id) { async::spawn(addToFolder(id), "home"); },
                                 .editFolder = [this](int64_t id) { _editFolder.emit(id); }});
  };
  return std::make_unique<FolderPage>(_context, _tab, folderId, _offsets, emptyView);
}

void ChatListSection::_showPaged(const std::vector<std::optional<int64_t>>& ids, const HomeSections::RowList& all) {
  const bool fresh = _pages == nullptr;
  if (fresh) {
    _pages = std::make_unique<FolderPages>(_beat.clock());
    _body.add(*_pages, "pages");
    _pages->show();
    _swipes = std::make_unique<toolkit::DragHelper>(
        *_pages, toolkit::DragPointers::Any,
        toolkit::DragHelper::Handlers{
            .start = [this](double x, double y) { return _dragStart(x, y); },
            .update =
                [this](double dx, double) {
                  if (!_dragging) return;
                  // The press is claimed at the first sideways movement, not at the start; a touch
                  // that never moves sideways is still a tap for the row.
                  if (!_claimed && dx != 0) {
                    // The rows under the finger lose the press: a swipe opens no chat.
                    _claimed = true;
                    _swipes->gesture().set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
                  }
                  _pages->dragBy(dx);
                },
            .end = [this](toolkit::VelocityTracker::Velocity v) { _letGo(v.x); },
            .cancel = [this] { _letGo(0); }});
    // In the capture phase the gesture sees events before the rows inside the pages do.
    _swipes->gesture().set_propagation_phase(Gtk::PHASE_CAPTURE);
    _strip = std::make_unique<FolderTabStrip>(
        _state, _tab, *_guard, *_pages, _beat.clock(),
        FolderTabStrip::Actions{.add = [this](int64_t id) { async::spawn(addToFolder(id), "home"); },
                                .edit = [this](int64_t id) { _editFolder.emit(id); },
                                .remove = [this](int64_t id) { _deleteFolder.emit(id); },
                                .manage = [this] { _manageFolders.emit(); }});
    _stripSlot.pack_start(*_strip, Gtk::PACK_SHRINK);
  }
  std::vector<std::string> keys;
  for (const auto& id : ids) keys.push_back(pageKey(id));
  // The builder holds `ids` and `keys` by reference, so it may be called only while `setPages`
  // runs.
  _pages->setPages(keys, [this, &ids, &keys](const std::string& key) {
    const size_t at = size_t(std::find(keys.begin(), keys.end(), key) - keys.begin());
    return _makePage(ids.at(at));
  });
  // Pages that are not built give null and are skipped. The page of all chats takes the rows
  // already fetched; a folder's page fetches its own.
  for (const auto& id : ids) {
    if (auto* page = dynamic_cast<FolderPage*>(_pages->pageWidget(pageKey(id)))) page->refresh(id ? nullptr : &all);
  }
  if (fresh || _shownIds.empty()) {
    // The pages start at the selected folder.
    const auto found = std::find(ids.begin(), ids.end(), _state.sections().selectedFolder());
    if (fresh) _pages->jumpTo(found == ids.end() ? 0 : int(found - ids.begin()));
  }
  _strip->show_all();
  _stripSlot.show();
  _strip->update();
  _pagesChild = "pages";
  _showBody();
  // Comes last: it stores the new `_shownIds`, whose old value the test above still needed.
  _followSelection(ids);
}

void ChatListSection::_showSingle(std::optional<int64_t> folderId, const HomeSections::RowList& all) {
  // The page is kept while it shows the same folder, and with it its list and tiles; another
  // folder gets a new page.
  if (_single == nullptr || _single->listKey() != (folderId ? std::to_string(*folderId) : "all")) {
    if (_single) _singleSlot.remove(*_single);
    _single.reset();
    std::unique_ptr<Gtk::Widget> page = _makePage(folderId);
    // The cast holds because `_makePage` returns nothing but a `FolderPage`.
    _single.reset(static_cast<FolderPage*>(page.release()));
    _singleSlot.pack_start(*_single, Gtk::PACK_EXPAND_WIDGET);
    _single->show();
  } else {
    _single->refresh(folderId ? nullptr : &all);
  }
  _pagesChild = "single";
  _showBody();
}

// Moves the pages to the selected folder later, from an idle callback. `changed` tells whether the
// set or order of pages differs from last time, as positions then no longer mean the same folders.
void ChatListSection::_followSelection(const std::vector<std::optional<int64_t>>& ids) {
  const bool changed = _shownIds.empty() || _shownIds != ids;
  if (changed && _dragging) {
    // Cleared before the gesture is denied, so a cancel that follows finds no drag in `_letGo` and
    // moves nothing.
    _dragging = false;
    _swipes->gesture().set_state(Gtk::EVENT_SEQUENCE_DENIED);
  }
  _shownIds = ids;
  std::weak_ptr<bool> alive = _alive;
  Glib::signal_idle().connect_once([this, alive, changed] {
    if (alive.expired() || _dragging || !_pages || !_paged) return;
    const std::optional<double> page = _pages->page();
    if (!page) return;
    // Selection and position are read here, not when the callback was queued. With the third
    // folder page selected the target is 3, as all chats is 0.
    const int target = _indexOf(_state.sections().selectedFolder());
    if (std::abs(*page - target) < 0.001) return;
    // A slide already heading there, such as the one `_letGo` starts, is left to finish.
    if (_pages->slideTarget() == target) return;
    _pages->slideTo(target, !changed);
  });
}

// Returning false refuses the drag: without a window or laid-out pages, while a menu is open, or
// too near a window edge.
bool ChatListSection::_dragStart(double x, double) {
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (window == nullptr || !_pages || !_pages->laidOut() || _guard->menuOpen()) return false;
  int wx = 0, wy = 0;
  _pages->translate_coordinates(*window, int(x), 0, wx, wy);
  const int width = window->get_allocated_width();
  // Measured in window coordinates, since the pages need not fill the window. In a window 400
  // wide, starts from 24 to 376 are accepted.
  if (wx < kEdge || wx > width - kEdge) return false;
  _dragging = true;
  _claimed = false;
  _pages->hold();
  // Pages caught in mid-slide count as the nearest one, so 1.6 starts from page 2. The clamp keeps
  // the result at 0 when there are no pages.
  const int start = std::clamp(roundAway(_pages->page().value_or(0)), 0, std::max(int(_shownIds.size()) - 1, 0));
  // Kept as a folder id, not a position, because the pages may be reordered before the finger
  // lifts.
  _dragStartFolder = _shownIds.empty() ? std::nullopt : _shownIds[size_t(start)];
  _dragStartSelection = _state.sections().selectedFolder();
  return true;
}

// Ends both a finished and a cancelled drag; a cancel comes with velocity 0.
void ChatListSection::_letGo(double velocity) {
  const bool was = _dragging;
  _dragging = false;
  if (!was || !_pages || !_pages->laidOut()) return;
  // The selection was changed from elsewhere during the drag. It wins over the swipe, and the
  // pages slide to it.
  if (_state.sections().selectedFolder() != _dragStartSelection) {
    _pages->slideTo(_indexOf(_state.sections().selectedFolder()));
    return;
  }
  const int target = letGoTarget(LetGo{.start = _indexOf(_dragStartFolder),
                                        .page = _pages->page(),
                                        .velocity = velocity,
                                        .menuOpen = _guard->menuOpen(),
                                        .count = int(_shownIds.size())});
  // The slide starts before the selection is written, so the notification that follows finds
  // `slideTarget()` already right and does not start it again.
  _pages->slideTo(target);
  if (_shownIds[size_t(target)] != _state.sections().selectedFolder()) _state.folderState().selectFolder(_shownIds[size_t(target)]);
}

void ChatListSection::setWide(bool wide) {
  if (wide == _wide) return;
  _wide = wide;
  _rebuild();
}

void ChatListSection::setSelected(std::optional<int64_t> chatId) {
  // The search is told before the early return, so it hears of the chat even when the tiles need
  // no change.
  _search->setSelectedChat(chatId);
  if (_context.selected == chatId) return;
  _context.selected = chatId;
  _nowPlayingSlot.set_visible(!chatId);
  // The tiles share `_context` by reference; the rebuild is what makes them read the new
  // selection.
  _rebuild();
}

// Pages and single page may both exist after a change of layout, so the current form decides which
// is asked.
FolderPage* ChatListSection::pageOf(std::optional<int64_t> folderId) const {
  if (_paged && _pages) return dynamic_cast<FolderPage*>(_pages->pageWidget(pageKey(folderId)));
  if (_single && _single->listKey() == (folderId ? std::to_string(*folderId) : "all")) return _single.get();
  return nullptr;
}

FolderPage* ChatListSection::shownPage() const {
  if (_paged) return pageOf(_state.sections().selectedFolder());
  return _single.get();
}

void ChatListSection::toTopOrNext() {
  // With a query the results stand in place of the folder pages: a re-tap only brings them up, and
  // never switches folders behind them.
  if (_search && _search->active()) {
    if (_search->list().offset() > 0) _scrollToTop(_search->list());
    return;
  }
  // An empty folder has no list, and then, as with a list already at the top, the search for
  // unread messages begins.
  if (FolderPage* page = shownPage(); page != nullptr && page->list() != nullptr && page->list()->offset() > 0) {
    _scrollToTop(*page->list());
    return;
  }
  const std::vector<std::optional<int64_t>> ids = folderIds();
  const auto at = std::find(ids.begin(), ids.end(), _state.sections().selectedFolder());
  // -1 stands for a selection that has no page.
  const int selected = at == ids.end() ? -1 : int(at - ids.begin());
  const auto next = nextWithUnread(ids.size(), selected, [&](size_t i) {
    // No folder id means all chats, whose count is taken over the whole section.
    const TabBadge badge = ids[i] ? _state.folderState().folderUnreadIn(_tab, *ids[i]) : _state.sections().tabUnread(_state.sections().chatsInTab(_tab));
    return badge.count >= 1;
  });
  if (next) _state.folderState().selectFolder(ids[*next]);
}

void ChatListSection::_scrollToTop(toolkit::VisibleListView& list) {
  if (!toolkit::animationsAllowed(list)) {
    list.setOffset(0);
    return;
  }
  _toTopFrom = list.offset();
  _toTopList = &list;
  _toTop.setValue(0);
  _toTop.animateTo(1, FolderPages::kSlide, toolkit::easeOutCubic);
  // A second tap during the scroll restarts the motion from the present offset and goes on using
  // the running tick.
  if (_toTopTick != 0) return;
  _toTopTick = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
    _toTopStep();
    if (_toTop.animating()) return true;
    // Returning false removes the callback; clearing the id keeps the destructor from removing it
    // again.
    _toTopTick = 0;
    return false;
  });
}

void ChatListSection::_toTopStep() {
  // The list may have gone with its page meanwhile.
  FolderPage* page = shownPage();
  if (page == nullptr || page->list() != _toTopList || _toTopList == nullptr) return;
  // The offset shrinks with the eased value: from 900, a value of 0.75 leaves 225, and 1 leaves 0.
  _toTopList->setOffset(_toTopFrom * (1.0 - _toTop.value()));
}

async::Task<void> ChatListSection::addToFolder(int64_t folderId) {
  const ChatFolder* found = _state.folderState().folderById(folderId);
  if (found == nullptr || !_picker) co_return;
  // Copied because the state may change its folders while the picker is open, which could leave
  // the pointer dangling.
  const ChatFolder folder = *found;
  std::weak_ptr<bool> alive = _alive;
  // Taken as a local because the section may be gone after an await, while the state outlives it.
  AppState& state = _state;
  async::Task<std::optional<std::vector<int64_t>>> picking = _picker(folder.chats);
  std::optional<std::vector<int64_t>> chosen = co_await std::move(picking);
  if (!chosen || alive.expired()) co_return;
  const std::set<int64_t> opened(folder.chats.begin(), folder.chats.end());
  // Compared as sets, so order does not count: 3, 5 against 5, 3 writes nothing.
  if (std::set<int64_t>(chosen->begin(), chosen->end()) == opened) co_return;
  // Title and emoji are read again after the picker, so a rename made meanwhile is not
  // overwritten. If the folder can no longer be found, the earlier copy supplies them.
  const ChatFolder* fresh = state.folderState().folderById(folderId);
  const ChatFolder now = fresh != nullptr ? *fresh : folder;
  async::Task<bool> saving = state.owned(state.folderState().saveFolder(folderId, *chosen, now.emoji, opened, now.title));
  co_await std::move(saving);
}

}  // namespace plimo
