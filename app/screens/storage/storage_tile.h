#pragma once

// One file of the storage browser: a square cell of the picture grid (the thumbnail filling it, the
// size on a dark backing, a video's duration, the kept mark) or a row of the list (icon or pick box,
// name, chat and date, the kept sentence, the size). A tile is made once for its file and follows the
// browser's selection through refresh(), so a pick never rebuilds the tiles.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gdkmm/pixbuf.h>
#include <gtkmm.h>

#include "app/records/storage_page.h"
#include "toolkit/gesture_long_press.h"

namespace plimo {
class AppState;
}

namespace plimo::storage {

class StorageThumb;

// What the browser lends its tiles; every function outlives them.
struct StorageTileHooks {
  AppState* state = nullptr;
  std::function<void(const StorageItem&)> open;
  std::function<void(const StorageItem&)> toggle;
  std::function<std::string(int64_t chatId)> chatName;
  // A picture fetched before for that file id (null when none), and one just fetched.
  std::function<Glib::RefPtr<Gdk::Pixbuf>(const std::string& fileId)> cachedThumb;
  std::function<void(const std::string& fileId, Glib::RefPtr<Gdk::Pixbuf>)> keepThumb;
};

// How a tile shows the selection now.
struct StorageTileLook {
  bool picked = false;
  bool badge = false;  // the pick box is shown (selection mode or the wide layout)
  bool busy = false;   // a delete is pending or running: no picking
  friend bool operator==(const StorageTileLook&, const StorageTileLook&) = default;
};

class StorageTile : public Gtk::Overlay {
 public:
  // `wide` places a video's duration at the top left (the narrow grid has it at the bottom right).
  StorageTile(const StorageTileHooks& hooks, StorageItem item, bool grid, bool wide);
  ~StorageTile() override;

  const StorageItem& item() const { return _item; }
  void refresh(const StorageTileLook& look);
  // Fetches the thumbnail once (a grid cell of a picture or video that has one).
  void startThumb();
  StorageThumb* thumb() const { return _thumb; }

 private:
  void _buildCell(bool wide);
  void _buildRow();

  const StorageTileHooks& _hooks;
  StorageItem _item;
  bool _grid;
  Gtk::Button* _button = nullptr;
  Gtk::CheckButton* _pick = nullptr;
  Gtk::Widget* _icon = nullptr;  // the list row's file icon, in place of the pick box
  StorageThumb* _thumb = nullptr;
  std::optional<StorageTileLook> _look;
  bool _refreshing = false;
  bool _heldDown = false;  // a long press toggled: the release that follows opens nothing
  std::unique_ptr<toolkit::LongPressHelper> _longPress;
};

// The kept sentence: the file left the user's side but a recipient still holds it.
std::string keptWords();
// The video badge's duration: whole minutes, ":" and the seconds in two digits (65 is "1:05").
std::string durationText(int64_t seconds);

}  // namespace plimo::storage
