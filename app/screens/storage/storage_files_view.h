#pragma once

// The storage file browser: kind chips (narrow), chat, age and sort pills, the filter totals, the
// files as a grid of tiles (pictures, videos) or a list, the notice with its undo, and the selection
// bar. Everything it decides lives in StorageFilesState; this view only shows it and forwards input.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "app/screens/storage/storage_thumb.h"
#include "app/state/storage_files_state.h"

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

 protected:
  bool on_key_press_event(GdkEventKey* event) override;
  // A press near a pill opens it, unless a clickable widget is under the pointer.
  bool on_button_press_event(GdkEventButton* event) override;

 private:
  void _rebuild();
  void _fillPills();
  void _fillTiles();
  void _updateBars();
  Gtk::Widget* _tile(const StorageItem& item, bool grid);
  void _open(const StorageItem& item);
  void _snack(const std::string& text);
  // Fetches the thumbnails of the tiles in view and half a page around it.
  void _loadVisibleThumbs();

  AppState& _state;
  StorageFilesViewOptions _options;
  std::unique_ptr<StorageFilesState> _model;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::ScrolledWindow _chipsScroll;
  Gtk::Box _chips{Gtk::ORIENTATION_HORIZONTAL, 6};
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
  Gtk::ScrolledWindow _scroll;
  Gtk::FlowBox _tiles;
  Gtk::Box _noticeBar{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label _notice;
  Gtk::Button _undo;
  Gtk::Box _selectionBar{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label _picked;
  Gtk::Label _pickedBytes;
  Gtk::Button _clear;
  Gtk::Button _delete;
  Gtk::Label _snackLabel;
  bool _filling = false;
  std::string _shownKey;
  std::vector<StorageThumb*> _thumbs;  // the shown tiles' thumbnails
  // Fetched thumbnails, kept across the tiles' rebuilds (a pick rebuilds them).
  std::map<std::string, Glib::RefPtr<Gdk::Pixbuf>> _thumbCache;
  static constexpr size_t kThumbCacheSize = 240;
};

// The video badge's duration: whole minutes, ":" and the seconds in two digits (65 is "1:05").
std::string durationText(int64_t seconds);

}  // namespace plimo::storage
