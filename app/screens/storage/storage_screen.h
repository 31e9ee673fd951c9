#pragma once

// The account's storage: a warning when the account is almost full, a ring and quota bar over the
// use per file kind, an age filter, the chats that hold the most, the way into this device's cache,
// and the file browser for a kind or a chat: beside the overview on a wide window; on a narrow one a
// page of its own pushed over this screen's page (the overview stays below it), or, where this screen
// is not a page of its own, in the overview's place. Deletions confirmed in the browser show at once
// as freed space.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "app/controls/avatar_view.h"
#include "app/controls/back_history_scope.h"
#include "app/controls/palette_follower.h"
#include "app/records/storage_summary.h"
#include "app/screens/settings/show_panel.h"
#include "app/screens/storage/storage_edge_back.h"
#include "app/screens/storage/storage_quota_bar.h"
#include "app/screens/storage/storage_ring.h"

namespace plimo {
class AppState;
}

namespace plimo::storage {

class StorageFilesView;

class StorageScreen : public Gtk::Box, public LargePanel {
 public:
  struct Inputs {
    bool wide = false;
    std::function<void()> close;  // Back on the overview; none: pop the page
    AvatarSources avatars;
    // The device cache row: shown only with `onDeviceCache`; "Đang tải…" until the size is known.
    std::optional<int64_t> cacheBytes;
    std::function<void()> onDeviceCache;
  };
  StorageScreen(AppState& state, Inputs inputs);
  ~StorageScreen() override;

  async::Task<bool> load();
  void files(std::optional<std::string> category, std::optional<int64_t> chat);
  // The summary every part shows: the loaded one less what deletions freed meanwhile.
  std::optional<StorageSummary> displayedSummary() const;
  // The browser beside or instead of the overview, else the one on the pushed page; none when closed.
  StorageFilesView* filesView() { return _files ? _files.get() : _filesPage; }
  StorageRing* ring() { return _ring.get(); }
  StorageQuotaBar* quotaBar() { return _quota.get(); }

 private:
  void _rebuild();
  void _updateTitle();
  void _back();
  void _closeFiles();
  std::unique_ptr<StorageFilesView> _makeFiles();
  // Whether the browser goes on a page of its own: narrow, and this screen a page (not in a dialog).
  bool _pushesFiles();
  void _pushFiles();
  void _freed(int64_t delta);
  void _fillOverview(const std::optional<StorageSummary>& shown);
  void _fillChats(Gtk::Box& into, const StorageSummary& shown);
  Gtk::Widget& _ageFilter();
  Gtk::Widget& _warningCard(const StorageSummary& shown);
  Gtk::Widget& _categoryRow(const StorageCategory& category, int64_t used);
  Gtk::Widget& _chatRow(const StorageChat& chat);
  Gtk::Widget& _deviceCard();

  AppState& _state;
  Inputs _inputs;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  std::optional<StorageSummary> _summary;
  std::optional<std::string> _error;
  int64_t _olderThan = 0;
  std::optional<std::string> _category;
  std::optional<int64_t> _chat;
  bool _filesOpen = false;
  bool _showAllChats = false;
  uint64_t _loadGeneration = 0;
  int64_t _pendingFreed = 0;
  int64_t _deferredFreed = 0;
  bool _reloadFailed = false;

  Gtk::Box _bar{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _backButton;
  Gtk::Label _title;
  Gtk::Button _closeButton;
  Gtk::Box _panes{Gtk::ORIENTATION_HORIZONTAL};
  // While the browser is open, the route's Back (the close button, Escape, mouse Back) first closes it.
  BackHistoryScope _filesScope{_panes, false, [this] { _closeFiles(); }};
  // The route's drag back gives way to the open browser's step: an edge swipe takes that Back.
  StorageEdgeBack _edgeBack{*this, [this] { return _filesOpen; }, [this] { _back(); }};
  Gtk::ScrolledWindow _overviewScroll;
  Gtk::Box _overview{Gtk::ORIENTATION_VERTICAL, 10};
  // The overview's parts around the ring and bar, which keep their widgets (and animations).
  Gtk::Box _warningSlot{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box _usage{Gtk::ORIENTATION_VERTICAL, 10};  // the ring and the quota bar
  Gtk::Box _rest{Gtk::ORIENTATION_VERTICAL, 10};
  Gtk::Box _right{Gtk::ORIENTATION_VERTICAL};
  // The wide layout's right pane while no files are shown: the chats.
  Gtk::ScrolledWindow _chatsScroll;
  Gtk::Box _chats{Gtk::ORIENTATION_VERTICAL, 10};
  std::unique_ptr<StorageRing> _ring;
  std::unique_ptr<StorageQuotaBar> _quota;
  std::unique_ptr<StorageFilesView> _files;
  std::string _filesKey;
  // The browser's own page while it is pushed; forgotten when that page goes.
  toolkit::Route* _filesRoute = nullptr;
  StorageFilesView* _filesPage = nullptr;
  uint64_t _filesPageGeneration = 0;
  // The overview's colours are built in from the palette: built again for a new one.
  PaletteFollower _palette{*this, [this] { _rebuild(); }};
};

struct AccountStorageOptions {
  std::optional<int64_t> cacheBytes;
  std::function<void()> onDeviceCache;
};

// Opens the account's storage from `context`: in place of the settings page when the context is in
// the settings dialog, else as the large panel on a wide window, else as a page.
void openAccountStorage(Gtk::Widget& context, AppState& state, AvatarSources avatars = {},
                        AccountStorageOptions options = {});

}  // namespace plimo::storage
