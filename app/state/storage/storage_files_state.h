#pragma once

// The state of the storage file browser, without its view: the loaded pages for one choice of kind,
// chat, age and order; the selection (one by one up to 500, or everything a filter matches); and a
// confirmed delete held for five seconds with an undo before it is sent, then reconciled with what
// the service reports. The host learns through `onFreed` how much space to show as freed; over one
// delete those amounts sum to 0.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sigc++/signal.h>

#include "app/api/storage_api.h"
#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/state/storage/storage_deletes.h"

namespace plimo {

class StorageFilesState {
 public:
  static constexpr size_t kMaxSelected = 500;
  static constexpr async::Millis kUndoTime{5000};

  struct Options {
    std::optional<std::string> category;
    std::optional<int64_t> chat;
    int64_t olderThan = 0;
    StorageApi::Sort sort = StorageApi::Sort::size;
    std::optional<StorageSummary> summary;  // the host's, until the first load
    // Asked before a delete with (bytes, chat names, count, kind): true to go ahead.
    std::function<async::Task<bool>(int64_t, std::vector<std::string>, int64_t, std::optional<std::string>)> confirm;
    std::function<void(int64_t)> onFreed;
    std::function<async::Task<void>()> onDeleted;
    // A short floating message ("Danh sách vừa đổi, chọn lại", the 500 limit).
    std::function<void(const std::string&)> onSnack;
    // Where confirmed deletes wait and run, so that closing the view cancels none; none: each runs on
    // its own and a quit does not wait for it.
    StorageDeletes* deletes = nullptr;
    // Downloads a file and opens it with the desktop's application for it; fails as
    // openStorageFile() does.
    std::function<async::Task<void>(const StorageItem&)> open;
  };

  struct Totals {
    int64_t count = 0;
    int64_t bytes = 0;
    friend bool operator==(const Totals&, const Totals&) = default;
  };

  // `api` (the home server's) and `clock` must outlive the state.
  StorageFilesState(Api& api, async::Clock& clock, Options options);
  // Closing sends a pending delete at once; its outcome then only reaches the host's callbacks. A
  // delete already sent runs on to its end.
  ~StorageFilesState();
  void close();

  // Emitted after every change of what a view shows.
  sigc::signal<void()>& signalChanged() { return _changed; }

  // ---- Loading
  async::Task<bool> load();
  async::Task<void> more();
  void changeCategory(std::optional<std::string> category);
  void changeChat(std::optional<int64_t> chat);  // 0 counts as none
  void changeAge(int64_t olderThan);
  void changeSort(StorageApi::Sort sort);
  // A click on a file: in selection mode it toggles the file, else the file is opened. A file gone
  // from the server reloads the list; a cancelled download says nothing; any other failure goes into
  // the notice. Its end reaches only a state still open.
  async::Task<void> openItem(StorageItem item);

  // ---- Selection
  void toggle(const StorageItem& item);
  async::Task<void> selectAll();
  void clearSelection();
  void startSelecting();
  bool selected(const StorageItem& item) const;

  // ---- Delete with undo
  async::Task<void> confirmDelete();
  void undo();
  async::Task<void> flush();

  // ---- What a view shows
  // The items without those hidden by a pending or running delete (none for a delete by filter).
  std::vector<StorageItem> rows() const;
  const std::vector<StorageItem>& items() const { return _items; }
  const std::optional<StorageSummary>& summary() const { return _summary; }
  const std::optional<std::string>& notice() const { return _notice; }
  const std::vector<int64_t>& partial() const { return _partial; }
  const std::optional<std::string>& category() const { return _category; }
  const std::optional<int64_t>& chat() const { return _chat; }
  int64_t olderThan() const { return _olderThan; }
  StorageApi::Sort sort() const { return _sort; }
  bool loading() const { return _loading; }
  bool selecting() const { return _selecting; }
  bool allByFilter() const { return _allByFilter; }
  bool pending() const { return _pending.has_value(); }
  bool deleting() const { return _deleting; }
  bool busy() const { return pending() || _deleting; }
  bool hasMore() const { return _next.has_value(); }

  Totals totals() const;
  Totals filterTotals() const;
  int64_t serverCount() const;
  std::optional<std::string> selectionCategory() const;
  std::vector<std::string> selectionChats() const;
  std::string chatName(int64_t chatId) const;

 private:
  struct PendingDelete {
    std::optional<std::vector<std::string>> fileIds;
    std::set<std::string> hiddenIds;
    std::optional<StorageFilter> filter;
    int64_t count = 0;
    int64_t bytes = 0;
    int64_t expectCount = 0;
  };

  void _change(const std::function<void()>& update);
  // Sends the pending delete now, where closing the state cannot cancel it.
  void _send();
  void _release() {
    if (_options.deletes && _held != 0) _options.deletes->release(_held);
    _held = 0;
  }
  void _notify() { _changed.emit(); }
  std::vector<const StorageItem*> _selectedItems() const;
  Totals _lessKept(int64_t count, int64_t bytes, int64_t keptCount, int64_t keptBytes) const;
  void _freed(int64_t delta) {
    if (_options.onFreed) _options.onFreed(delta);
  }
  void _snack(const std::string& text) {
    if (_options.onSnack) _options.onSnack(text);
  }

  Api& _api;
  Options _options;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  bool _closed = false;
  sigc::signal<void()> _changed;

  std::vector<StorageItem> _items;
  std::optional<std::string> _next;
  std::vector<int64_t> _partial;
  std::optional<StorageSummary> _summary;
  std::optional<std::string> _category;
  std::optional<int64_t> _chat;
  int64_t _olderThan = 0;
  StorageApi::Sort _sort;
  uint64_t _generation = 0;
  bool _loading = false;
  bool _loadingMore = false;
  std::optional<std::string> _notice;

  bool _selecting = false;
  std::vector<std::string> _selected;  // insertion order
  bool _allByFilter = false;
  bool _confirming = false;
  bool _deleting = false;
  std::optional<PendingDelete> _pending;
  std::set<std::string> _hidden;
  async::Timer _undoTimer;
  uint64_t _held = 0;  // the pending delete's entry in the options' deletes
  async::TaskGroup _tasks{"storage"};
};

}  // namespace plimo
