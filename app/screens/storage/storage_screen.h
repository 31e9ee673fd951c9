#pragma once

// The account's storage: a ring and quota bar over the use per file kind and per chat, an age
// filter, and the file browser for a kind or a chat (beside the overview on a wide window, in its
// place otherwise). Deletions confirmed in the browser show at once as freed space.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "app/records/storage_summary.h"
#include "app/screens/settings/show_panel.h"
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
  };
  StorageScreen(AppState& state, Inputs inputs);
  ~StorageScreen() override;

  async::Task<bool> load();
  void files(std::optional<std::string> category, std::optional<int64_t> chat);
  // The summary every part shows: the loaded one less what deletions freed meanwhile.
  std::optional<StorageSummary> displayedSummary() const;
  StorageFilesView* filesView() { return _files.get(); }

 private:
  void _rebuild();
  void _back();
  void _freed(int64_t delta);
  Gtk::Widget& _categoryRow(const StorageCategory& category, int64_t used);
  Gtk::Widget& _chatRow(const StorageChat& chat);

  AppState& _state;
  Inputs _inputs;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  std::optional<StorageSummary> _summary;
  std::optional<std::string> _error;
  int64_t _olderThan = 0;
  std::optional<std::string> _category;
  std::optional<int64_t> _chat;
  bool _filesOpen = false;
  uint64_t _loadGeneration = 0;
  int64_t _pendingFreed = 0;
  int64_t _deferredFreed = 0;
  bool _reloadFailed = false;

  Gtk::Box _bar{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _backButton;
  Gtk::Label _title;
  Gtk::Button _closeButton;
  Gtk::Box _panes{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::ScrolledWindow _overviewScroll;
  Gtk::Box _overview{Gtk::ORIENTATION_VERTICAL, 10};
  Gtk::Box _right{Gtk::ORIENTATION_VERTICAL};
  std::unique_ptr<StorageRing> _ring;
  std::unique_ptr<StorageQuotaBar> _quota;
  std::unique_ptr<StorageFilesView> _files;
  std::string _filesKey;
};

// Opens the account's storage from `context`: inside the settings panel's own navigator when the
// context is in one, else as the large panel on a wide window, else as a page.
void openAccountStorage(Gtk::Widget& context, AppState& state);

}  // namespace plimo::storage
