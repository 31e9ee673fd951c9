#pragma once

// A storage tile's thumbnail: fetched from the file's own server only once asked to (the browser asks
// for the tiles in view), drawn covering the tile with rounded corners; nothing but the tile's plain
// face when the file has no thumbnail or it fails to come.

#include <functional>
#include <memory>
#include <string>

#include <gdkmm/pixbuf.h>
#include <gtkmm/drawingarea.h>

#include "app/records/storage_page.h"

namespace plimo {
class AppState;
}

namespace plimo::storage {

class StorageThumb : public Gtk::DrawingArea {
 public:
  // `known`: a picture already at hand; `keep` hears of a fetched one.
  StorageThumb(AppState& state, const StorageItem& item, Glib::RefPtr<Gdk::Pixbuf> known,
               std::function<void(Glib::RefPtr<Gdk::Pixbuf>)> keep);
  ~StorageThumb() override;

  // Starts the fetch once; later calls do nothing.
  void start();
  bool started() const { return _started; }
  bool showsPicture() const { return bool(_picture); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  AppState& _state;
  StorageItem _item;
  std::function<void(Glib::RefPtr<Gdk::Pixbuf>)> _keep;
  Glib::RefPtr<Gdk::Pixbuf> _picture;
  bool _started = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace plimo::storage
