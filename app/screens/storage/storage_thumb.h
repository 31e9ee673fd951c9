#pragma once

// A storage tile's thumbnail: fetched from the file's own server only once asked to (the browser asks
// for the tiles in view), decoded 320 pixels wide and drawn covering the tile with rounded corners.
// A file with no thumbnail to fetch (none, a stranger's, or its server unknown) shows a placeholder
// icon (a play circle for a video, a picture otherwise); one that fails to come, a broken picture.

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
  enum class Face { waiting, placeholder, picture, broken };
  static constexpr int kDecodeWidth = 320;

  // `known`: a picture already at hand; `keep` hears of a fetched one.
  StorageThumb(AppState& state, const StorageItem& item, Glib::RefPtr<Gdk::Pixbuf> known,
               std::function<void(Glib::RefPtr<Gdk::Pixbuf>)> keep);
  ~StorageThumb() override;

  // Starts the fetch once; later calls do nothing.
  void start();
  bool started() const { return _started; }
  bool showsPicture() const { return bool(_picture); }
  Face face() const { return _face; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  AppState& _state;
  StorageItem _item;
  std::function<void(Glib::RefPtr<Gdk::Pixbuf>)> _keep;
  Glib::RefPtr<Gdk::Pixbuf> _picture;
  bool _started = false;
  Face _face = Face::waiting;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace plimo::storage
