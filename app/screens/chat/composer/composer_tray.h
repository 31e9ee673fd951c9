#pragma once

// The tray of files waiting to be sent with the next message: a caption ("Tệp sẽ gửi kèm tin này",
// or the album caption for two or more) over a row of tiles, one per file, each with the file's name,
// its size and a remove button. While a send runs the tiles offer no removal.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <memory>
#include <vector>

#include "app/composer/composer_files.h"

namespace plimo::chat {

class ComposerTray : public Gtk::Box {
 public:
  // `onRemove` gets the index of the tile whose remove button was pressed.
  explicit ComposerTray(std::function<void(size_t)> onRemove);

  // Shows the files; hidden when there are none. `removable` is false while a send runs.
  void set(const std::vector<composer::FilePtr>& files, bool removable);

 private:
  std::function<void(size_t)> _onRemove;
  std::vector<composer::FilePtr> _shown;
  // Ends with the tiles it was made for: a preview that arrives later finds no tile.
  std::shared_ptr<char> _tilesAlive = std::make_shared<char>();
  bool _removable = true;
  Gtk::Label _caption;
  Gtk::ScrolledWindow _scroll;
  Gtk::Box _tiles{Gtk::ORIENTATION_HORIZONTAL, 8};
};

}  // namespace plimo::chat
