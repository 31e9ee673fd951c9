#pragma once

// The storage file browser: kind chips (narrow), chat, age and sort pills, the filter totals, the
// files as a grid of tiles (pictures, videos) or a list, the notice with its undo, and the selection
// bar. Everything it decides lives in StorageFilesState; this view only shows it and forwards input.
// Narrower than the wide width (the window's, checked at every rebuild) it is a page with its own app
// bar: a back arrow that ends picking first and else leaves, the kind or "Chọn tệp" as title, and the
// select button.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "app/controls/back_history_scope.h"
#include "app/screens/storage/storage_tile.h"
#include "app/state/storage/storage_files_state.h"
#include "toolkit/grid_list_view.h"

namespace plimo {
class AppState;
}

namespace plimo::storage {

struct StorageFilesViewOptions {
  std::optional<std::string> category;
  std::optional<int64_t> chat;
  int64_t olderThan = 0;
  std::optional<StorageSummary> summary;
  bool wide = false;
  std::function<async::Task<void>()> onDeleted;
  std::function<void(int64_t)> onFreed;
  std::function<void()> onBack;
};

class StorageFilesView : public Gtk::EventBox {
 public:
  StorageFilesView(AppState& state, StorageFilesViewOptions options);
  ~StorageFilesView() override;

  StorageFilesState& model() { return *_model; }
  // The back arrow's action: ends picking while files are picked, else leaves (`onBack`).
  void back();

 protected:
  bool on_key_press_event(GdkEventKey* event) override;
  // A press near a pill opens it, unless a clickable widget is under the pointer.
  bool on_button_press_event(GdkEventButton* event) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  void _rebuild();
  void _fillPills();
  void _fillTiles();
  void _updateBars();
  void _refreshTiles();
  StorageTileLook _lookOf(const StorageItem& item) const;
  bool _wide() const;
  // Pulls the next page when the files are scrolled close to their end.
  void _moreIfNeeded();
  void _snack(const std::string& text);
  // Puts the select button where the layout wants it: the app bar when narrow, after the totals when wide.
  void _placeSelect(bool wide);

  AppState& _state;
  StorageFilesViewOptions _options;
  std::unique_ptr<StorageFilesState> _model;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL, 8};
  // The narrow layout's app bar.
  Gtk::Box _appBar{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _back;
  Gtk::Label _title;
  // While files are picked, the route's Back (mouse Back, Escape from the frame) first ends picking.
  BackHistoryScope _backScope{_column, false, [this] { _model->clearSelection(); }};
  Gtk::ScrolledWindow _chipsScroll;
  Gtk::Box _chips{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::ScrolledWindow _pillsScroll;
  Gtk::Box _pills{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::ComboBoxText _chatPill;
  Gtk::ComboBoxText _agePill;
  Gtk::ComboBoxText _sortPill;
  Gtk::Button _partial;
  Gtk::Box _totalsRow{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label _totals;
  Gtk::Button _select;
  Gtk::Button _selectAll;
  Gtk::ProgressBar _progress;
  StorageTileHooks _hooks;
  // The files: cells exist only for the rows in view and a margin around it.
  toolkit::GridListView _files;
  std::vector<StorageItem> _shown;  // what the files show, in order
  bool _shownGrid = false;
  bool _shownWide = false;
  bool _moreQueued = false;
  std::optional<bool> _allocatedWide;
  Gtk::Box _noticeBar{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label _notice;
  Gtk::Button _undo;
  Gtk::Box _selectionBar{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label _picked;
  Gtk::Label _pickedBytes;
  Gtk::Button _clear;
  Gtk::Button _delete;
  Gtk::Label _snackLabel;
  // A snack goes by itself after a while.
  async::Timer _snackTimer;
  static constexpr async::Millis kSnackTime{4000};
  bool _filling = false;
  // Fetched thumbnails, kept for tiles that scroll out of reach and come back, oldest dropped first.
  std::map<std::string, Glib::RefPtr<Gdk::Pixbuf>> _thumbCache;
  std::vector<std::string> _thumbOrder;
  static constexpr size_t kThumbCacheSize = 240;
};

}  // namespace plimo::storage
