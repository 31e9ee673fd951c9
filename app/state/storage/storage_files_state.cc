// StorageFilesState: the storage file browser's pages, selection and delete with undo.

#include "app/state/storage/storage_files_state.h"

#include <algorithm>

#include "app/api/api_exception.h"
#include "app/localisation/localisation.h"
#include "app/localisation/size_text.h"
#include "app/transfers/downloads.h"

namespace plimo {
namespace {

// Drives a filtered, paged list of stored files: it loads pages, tracks a selection made by hand
// or by the whole filter, and deletes with a delay for undo. Changing a filter drops the selection
// and runs load(), while more() appends to the list that load() built. confirmDelete() hides the
// rows and parks the request in _pending; undo() restores them, and flush() takes the request out
// and sends it. Two guards protect the asynchronous steps: _generation discards answers for an
// older list, and the shared _alive flag tells a resumed step whether the object may still be
// touched.
const char* kUnreachable = "Không kết nối được máy chủ.";
const char* kLimit = "Chọn tối đa 500 tệp, hoặc chọn tất cả theo bộ lọc.";

bool contains(const std::vector<std::string>& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

std::string deletedText(int64_t n, int64_t bytes) {
  return trf("Đã xoá {n} tệp · giải phóng {bytes}", {{"n", n}, {"bytes", gbText(bytes)}});
}

}  // namespace

StorageFilesState::StorageFilesState(Api& api, async::Clock& clock, Options options)
    : _api(api),
      _options(std::move(options)),
      _summary(_options.summary),
      _category(_options.category),
      _chat(_options.chat),
      _olderThan(_options.olderThan),
      _sort(_options.sort),
      _undoTimer(clock) {}

StorageFilesState::~StorageFilesState() { close(); }

void StorageFilesState::close() {
  // The destructor calls this too, so a second run must do nothing.
  if (_closed) return;
  // Set before _send(), because flush() reads it to decide whether it may report its progress in
  // this state.
  _closed = true;
  _undoTimer.stop();
  // The pending delete outlives the state: it is sent now, and only the host hears of its end. A
  // delete already sent runs outside `_tasks`, so nothing here cuts it.
  _send();
  *_alive = false;
  _tasks.cancelAll();
}

void StorageFilesState::_send() {
  // The undo timer, a quit and close() all end here. flush() takes _pending out, so a later
  // trigger finds nothing to send.
  if (!_pending) return;
  if (_options.deletes) {
    _options.deletes->run(flush());
  } else {
    spawn(flush(), "storage");
  }
}

// ---- Loading ---------------------------------------------------------------------------------------

async::Task<bool> StorageFilesState::load() {
  // Moving the generation makes every load() or more() still waiting obsolete. If load 4 is in
  // flight when load 5 starts, the answer to 4 sees 5 and is dropped.
  const uint64_t generation = ++_generation;
  std::shared_ptr<bool> alive = _alive;
  _loading = true;
  _notify();
  try {
    auto pageTask = StorageApi::files(_api, _category, _chat, _olderThan, _sort);
    auto summaryTask = StorageApi::summary(_api, _olderThan);
    StoragePage page = co_await std::move(pageTask);
    StorageSummary summary = co_await std::move(summaryTask);
    if (!*alive || generation != _generation) co_return false;
    _items = std::move(page.items);
    _next = std::move(page.next);
    _partial = std::move(page.partial);
    _summary = std::move(summary);
    _loading = false;
    // While busy the hidden rows must stay hidden; flush() clears the set itself after its own
    // reload.
    if (!busy()) _hidden.clear();
    _notify();
    co_return true;
  } catch (const std::exception&) {
  }
  // A failure of a superseded load must neither end the newer one's loading state nor show a
  // notice.
  if (!*alive || generation != _generation) co_return false;
  _loading = false;
  _notice = std::string(tr(kUnreachable));
  _notify();
  co_return false;
}

async::Task<void> StorageFilesState::more() {
  if (!_next || _loadingMore || _loading || busy()) co_return;
  // Read without moving it: paging extends the current list, and a load() started meanwhile makes
  // this page worthless.
  const uint64_t generation = _generation;
  std::shared_ptr<bool> alive = _alive;
  _loadingMore = true;
  try {
    StoragePage page = co_await StorageApi::files(_api, _category, _chat, _olderThan, _sort, _next);
    if (!*alive) co_return;
    // Cleared before the generation check; otherwise a page dropped as outdated would block all
    // further paging.
    _loadingMore = false;
    if (generation != _generation) co_return;
    for (StorageItem& item : page.items) {
      // A file already listed is skipped, so a page overlapping the earlier ones adds no duplicate
      // row.
      const bool known = std::any_of(_items.begin(), _items.end(),
                                     [&](const StorageItem& i) { return i.fileId == item.fileId; });
      if (!known) _items.push_back(std::move(item));
    }
    _next = std::move(page.next);
    // Merges the regions without repeats: {1} and a page with {1, 3} give {1, 3}.
    for (int64_t region : page.partial) {
      if (std::find(_partial.begin(), _partial.end(), region) == _partial.end()) _partial.push_back(region);
    }
    _notify();
    co_return;
  } catch (const std::exception&) {
  }
  if (!*alive) co_return;
  _loadingMore = false;
  _notice = std::string(tr(kUnreachable));
  _notify();
}

async::Task<void> StorageFilesState::openItem(StorageItem item) {
  if (_selecting) {
    toggle(item);
    co_return;
  }
  if (!_options.open) co_return;
  std::shared_ptr<bool> alive = _alive;
  // A copy, so the callback outlives this state if the browser closes during the wait.
  std::function<async::Task<void>(const StorageItem&)> open = _options.open;
  std::exception_ptr failure;
  try {
    co_await open(item);
  } catch (...) {
    // Kept rather than handled here, so that a closed state or a cancelled download is ruled out
    // before the error is sorted by type.
    failure = std::current_exception();
  }
  if (!failure || !*alive || isDownloadCancelled(failure)) co_return;
  try {
    std::rethrow_exception(failure);
  } catch (const ApiException& e) {
    const auto gone = e.body.find("gone");
    if (e.status == 410 && gone != e.body.end() && *gone == true) {
      // Gone on the server: the list is read again and says so by leaving the file out.
      _tasks.add([](StorageFilesState* self) -> async::Task<void> { co_await self->load(); }(this));
      co_return;
    }
    _notice = e.error;
  } catch (...) {
    _notice = std::string(tr("Không tải được tệp."));
  }
  _notify();
}

void StorageFilesState::_change(const std::function<void()>& update) {
  // A refused change leaves the filter as it was, so a delete in progress keeps the list it was
  // made from.
  if (busy()) return;
  update();
  // The selection belonged to the old filter; kept, it could cover files the new list does not
  // show.
  _selected.clear();
  _allByFilter = false;
  _selecting = false;
  _tasks.add([](StorageFilesState* self) -> async::Task<void> { co_await self->load(); }(this));
}

void StorageFilesState::changeCategory(std::optional<std::string> category) {
  _change([&] { _category = std::move(category); });
}
void StorageFilesState::changeChat(std::optional<int64_t> chat) {
  // Chat 0 counts as no chat filter.
  _change([&] { _chat = chat && *chat != 0 ? chat : std::nullopt; });
}
void StorageFilesState::changeAge(int64_t olderThan) {
  _change([&] { _olderThan = olderThan; });
}
void StorageFilesState::changeSort(StorageApi::Sort sort) {
  _change([&] { _sort = sort; });
}

// ---- Selection -------------------------------------------------------------------------------------

bool StorageFilesState::selected(const StorageItem& item) const {
  // A kept file never shows as selected, even when the whole filter is.
  return !item.kept() && (_allByFilter || contains(_selected, item.fileId));
}

void StorageFilesState::startSelecting() {
  if (busy()) return;
  _selecting = true;
  _notify();
}

void StorageFilesState::clearSelection() {
  _selecting = false;
  _allByFilter = false;
  _selected.clear();
  _notify();
}

void StorageFilesState::toggle(const StorageItem& item) {
  if (busy() || item.kept()) return;
  _selecting = true;
  if (_allByFilter) {
    // Must be read before _allByFilter is cleared, since totals() then counts only the hand-made
    // selection.
    const int64_t had = totals().count;
    _allByFilter = false;
    _selected.clear();
    // Leaving whole-filter mode turns the selection into explicit ids of the loaded rows, without
    // the toggled one and the kept ones. With A, B and a kept C loaded, toggling A leaves only B.
    // Files on pages not loaded drop out.
    for (const StorageItem& i : _items) {
      if (i.fileId == item.fileId || i.kept()) continue;
      if (_selected.size() == kMaxSelected) break;
      _selected.push_back(i.fileId);
    }
    if (had > static_cast<int64_t>(kMaxSelected)) _notice = std::string(tr(kLimit));
  } else if (auto at = std::find(_selected.begin(), _selected.end(), item.fileId); at != _selected.end()) {
    _selected.erase(at);
  } else if (_selected.size() < kMaxSelected) {
    _selected.push_back(item.fileId);
  } else {
    _snack(std::string(tr(kLimit)));
  }
  _notify();
}

async::Task<void> StorageFilesState::selectAll() {
  if (busy() || !_summary) co_return;
  std::shared_ptr<bool> alive = _alive;
  if (_category && _chat) {
    // The summary has no figures for a kind within one chat: the totals come from every file loaded.
    while (_next) {
      const std::optional<std::string> before = _next;
      co_await more();
      if (!*alive) co_return;
      // An unchanged cursor means more() failed or declined to run; without this exit the loop
      // would never end.
      if (_next == before) break;
    }
    // With pages still missing the totals would be too low, so nothing is selected.
    if (_next) co_return;
  }
  _selecting = true;
  _allByFilter = true;
  _selected.clear();
  _notify();
}

std::vector<const StorageItem*> StorageFilesState::_selectedItems() const {
  std::vector<const StorageItem*> out;
  for (const StorageItem& item : _items) {
    if (_allByFilter || contains(_selected, item.fileId)) out.push_back(&item);
  }
  return out;
}

// Gives a category only if the whole selection shares it: two items of one category give that one,
// a third of another gives none. An empty selection gives none as well.
std::optional<std::string> StorageFilesState::selectionCategory() const {
  if (_allByFilter) return _category;
  std::optional<std::string> shared;
  for (const StorageItem* item : _selectedItems()) {
    if (!shared) {
      shared = item->category;
    } else if (*shared != item->category) {
      return std::nullopt;
    }
  }
  return shared;
}

std::string StorageFilesState::chatName(int64_t chatId) const {
  if (_summary) {
    for (const StorageChat& chat : _summary->chats) {
      if (chat.chatId != chatId) continue;
      return chat.type == "saved" ? std::string(tr("Tin nhắn lưu trữ")) : chat.title;
    }
  }
  return trf("Cuộc trò chuyện {id}", {{"id", chatId}});
}

std::vector<std::string> StorageFilesState::selectionChats() const {
  std::vector<std::string> out;
  if (_allByFilter) {
    if (_chat) return {chatName(*_chat)};
    // With a category alone no chats are named, since the summary's counts per chat are not split
    // by category.
    if (_category || !_summary) return out;
    for (const StorageChat& chat : _summary->chats) {
      if (chat.count > 0) out.push_back(chatName(chat.chatId));
    }
    return out;
  }
  // Names each chat once, in the order its first selected file appears in the list.
  std::vector<int64_t> seen;
  for (const StorageItem* item : _selectedItems()) {
    if (std::find(seen.begin(), seen.end(), item->chatId) != seen.end()) continue;
    seen.push_back(item->chatId);
    out.push_back(chatName(item->chatId));
  }
  return out;
}

// Subtracts files that a delete would not remove. For 10 files of 1000 bytes with 3 kept files of
// 400 reported, the result is 7 and 600. If none are reported but the loaded rows hold 2 kept ones
// of 300, it is 8 and 700.
StorageFilesState::Totals StorageFilesState::_lessKept(int64_t count, int64_t bytes, int64_t keptCount,
                                                       int64_t keptBytes) const {
  int64_t localCount = 0;
  int64_t localBytes = 0;
  for (const StorageItem& item : _items) {
    if (!item.kept()) continue;
    ++localCount;
    localBytes += item.size;
  }
  // The service's kept figures win when it has any, or when the loaded page knows of none either.
  if (!(keptCount > 0 || localCount == 0)) {
    keptCount = localCount;
    keptBytes = localBytes;
  }
  // The loaded rows can hold more kept files than the count passed in, as when the filter has no
  // summary entry and count is 0; the result stops at zero.
  return {std::max<int64_t>(0, count - keptCount), std::max<int64_t>(0, bytes - keptBytes)};
}

StorageFilesState::Totals StorageFilesState::totals() const {
  if (!_allByFilter || !_summary) {
    // The count covers every chosen id, but bytes can be added only for files still in the loaded
    // list.
    Totals t{static_cast<int64_t>(_selected.size()), 0};
    for (const StorageItem& item : _items) {
      if (contains(_selected, item.fileId)) t.bytes += item.size;
    }
    return t;
  }
  const StorageSummary& s = *_summary;
  // Here the loaded rows are the only source, which is why selectAll() fetches every page before
  // it allows this mode.
  if (_category && _chat) {
    Totals t;
    for (const StorageItem& item : _items) {
      if (item.kept()) continue;
      ++t.count;
      t.bytes += item.size;
    }
    return t;
  }
  if (_category) {
    for (const StorageCategory& c : s.categories) {
      if (c.key == *_category) return _lessKept(c.count, c.bytes, c.keptCount, c.keptBytes);
    }
    return _lessKept(0, 0, 0, 0);
  }
  if (_chat) {
    for (const StorageChat& c : s.chats) {
      if (c.chatId == *_chat) return _lessKept(c.count, c.bytes, c.keptCount, c.keptBytes);
    }
    return _lessKept(0, 0, 0, 0);
  }
  return _lessKept(s.count(), s.filteredBytes(), s.keptCount(), s.keptBytes());
}

// Unlike totals(), this includes kept files: it describes what the filter matches, not what a
// delete would remove.
StorageFilesState::Totals StorageFilesState::filterTotals() const {
  if (_category && _chat) {
    Totals t{static_cast<int64_t>(_items.size()), 0};
    for (const StorageItem& item : _items) t.bytes += item.size;
    return t;
  }
  if (!_summary) return {};
  if (_category) {
    for (const StorageCategory& c : _summary->categories) {
      if (c.key == *_category) return {c.count, c.bytes};
    }
    return {};
  }
  if (_chat) {
    for (const StorageChat& c : _summary->chats) {
      if (c.chatId == *_chat) return {c.count, c.bytes};
    }
    return {};
  }
  return {_summary->count(), _summary->filteredBytes()};
}

// The count sent along with a delete. For a filter matching 10 files, 2 of them kept, the dialog
// speaks of 8 from totals() while this gives 10.
int64_t StorageFilesState::serverCount() const {
  if (!_allByFilter || !_summary) return static_cast<int64_t>(_selected.size());
  if (_category && _chat) return static_cast<int64_t>(_items.size());
  return filterTotals().count;
}

std::vector<StorageItem> StorageFilesState::rows() const {
  std::vector<StorageItem> out;
  // A pending delete by filter also covers files that were never loaded, so the list shows no rows
  // at all until it is sent or undone.
  if (_pending && _pending->filter) return out;
  for (const StorageItem& item : _items) {
    if (_hidden.count(item.fileId) == 0) out.push_back(item);
  }
  return out;
}

// ---- Delete with undo ------------------------------------------------------------------------------

async::Task<void> StorageFilesState::confirmDelete() {
  const Totals t = totals();
  if (_confirming || busy() || t.count == 0) co_return;
  // The count, ids and filter are fixed before the dialog opens, so what is sent is what the user
  // was asked about, even if the list changes meanwhile.
  const int64_t expect = serverCount();
  std::optional<std::vector<std::string>> ids;
  std::optional<StorageFilter> filter;
  if (_allByFilter) {
    filter = StorageFilter{_category, _chat, _olderThan};
  } else {
    ids = _selected;
  }
  std::shared_ptr<bool> alive = _alive;
  _confirming = true;
  bool yes = false;
  if (_options.confirm) yes = co_await _options.confirm(t.bytes, selectionChats(), t.count, selectionCategory());
  if (!*alive) co_return;
  _confirming = false;
  if (!yes) co_return;

  PendingDelete pending;
  if (ids) {
    for (const std::string& id : *ids) {
      // Records only rows that this delete newly hides, so that undo() does not bring back ones
      // hidden before.
      if (_hidden.count(id) == 0) pending.hiddenIds.insert(id);
    }
  } else {
    for (const StorageItem& item : _items) {
      if (!item.kept() && _hidden.count(item.fileId) == 0) pending.hiddenIds.insert(item.fileId);
    }
  }
  pending.fileIds = std::move(ids);
  pending.filter = std::move(filter);
  pending.count = t.count;
  pending.bytes = t.bytes;
  pending.expectCount = expect;
  _hidden.insert(pending.hiddenIds.begin(), pending.hiddenIds.end());
  _pending = std::move(pending);
  _selecting = false;
  _allByFilter = false;
  _selected.clear();
  _notice = deletedText(t.count, t.bytes);
  _notify();
  // Reports the space as freed before anything is sent; undo() or the end of flush() takes the
  // same amount back.
  _freed(t.bytes);
  // Lets a quit send this delete without waiting for the undo time; _release() gives the hold up.
  if (_options.deletes) _held = _options.deletes->hold([this] { _send(); });
  _undoTimer.start(kUndoTime, [this] { _send(); });
}

void StorageFilesState::undo() {
  // Once flush() has taken the request there is nothing left to undo.
  if (!_pending) return;
  _undoTimer.stop();
  _release();
  const int64_t bytes = _pending->bytes;
  for (const std::string& id : _pending->hiddenIds) _hidden.erase(id);
  _pending.reset();
  _notice.reset();
  _notify();
  _freed(-bytes);
}

// Sends the pending delete, then settles rows, notice and the reported bytes. It can run for an
// open browser or for one being closed; in the second case only the copied callbacks hear of the
// result.
async::Task<void> StorageFilesState::flush() {
  if (!_pending) co_return;
  // Taken out before the first wait, so neither undo() nor a second send can act on the same
  // request.
  PendingDelete pending = std::move(*_pending);
  _pending.reset();
  _undoTimer.stop();
  _release();
  std::shared_ptr<bool> alive = _alive;
  // Once closed the state may go at any await: only what was copied here is used then.
  Api& api = _api;
  Options callbacks = _options;
  const bool shownHere = !_closed;
  if (shownHere) {
    _deleting = true;
    _notify();
  }
  int64_t shown = pending.bytes;
  bool accepted = false;
  auto freed = [&](int64_t delta) {
    if (callbacks.onFreed) callbacks.onFreed(delta);
  };
  std::optional<std::string> failure;
  bool countChanged = false;
  try {
    StorageDeleteResult r = co_await StorageApi::deleteFiles(api, pending.fileIds, pending.filter, pending.expectCount);
    accepted = true;
    // Corrects the early estimate to the real figure. With 100 reported and 80 freed it sends -20,
    // and the closing call sends -80, so the reports add up to zero. A failed delete sends -100 at
    // the end.
    if (r.freed != shown) {
      freed(r.freed - shown);
      shown = r.freed;
    }
    if (*alive && shownHere) {
      // After a partial delete only the missed files that this request had hidden come back; if
      // nothing was deleted, all of its rows do.
      if (r.deleted != 0) {
        for (const Json& id : r.missed) {
          if (id.is_string() && pending.hiddenIds.count(id.get<std::string>()) != 0) _hidden.erase(id.get<std::string>());
        }
      } else {
        for (const std::string& id : pending.hiddenIds) _hidden.erase(id);
      }
      if (!r.missed.empty()) {
        _notice = std::string(tr("Chưa xoá được một số tệp — thử lại"));
      } else {
        std::string text = deletedText(r.deleted, r.freed);
        if (!r.kept.empty()) {
          text += " · " + trf("{n} tệp người nhận còn giữ nên chưa giải phóng", {{"n", static_cast<int64_t>(r.kept.size())}});
        }
        _notice = std::move(text);
      }
      _notify();
    }
  } catch (const StorageCountChanged&) {
    // Only noted here; the message follows below, where a changed count is told apart from an
    // ordinary failure.
    countChanged = true;
  } catch (const std::exception&) {
    failure = std::string(tr("Chưa xoá được tệp — thử lại"));
  }
  if (*alive && shownHere) {
    if (countChanged) {
      _notice.reset();
      _snack(std::string(tr("Danh sách vừa đổi, chọn lại")));
    } else if (failure) {
      _notice = failure;
    }
    _notify();
  }
  bool reloaded = false;
  // Runs after a failure too, so the next selection starts from the server's present list.
  if (*alive && shownHere) reloaded = co_await load();
  if (accepted && callbacks.onDeleted) co_await callbacks.onDeleted();
  // The adjustment is withdrawn only after onDeleted has finished.
  freed(-shown);
  if (*alive && shownHere) {
    _deleting = false;
    // After a reload the list is current and needs no hiding. Without one, a refused delete shows
    // its rows again, while an accepted one keeps them hidden so that deleted files do not
    // reappear.
    if (reloaded) {
      _hidden.clear();
    } else if (!accepted) {
      for (const std::string& id : pending.hiddenIds) _hidden.erase(id);
    }
    _selected.clear();
    _allByFilter = false;
    _selecting = false;
    _notify();
  }
}

}  // namespace plimo
