#pragma once

// The 44 by 44 picture at the start of a shared-link row: the file's thumbnail when the link has one,
// fetched once the list asks (it asks the rows on screen only, so rows off screen cost no request),
// else, or when it cannot be shown, an icon for the kind of file. The share-link sheet's header shows
// its file the same way, in a square of its own size.

#include <gdkmm/pixbuf.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>

#include "app/async/task.h"
#include "app/records/chat_file.h"
#include "app/records/share_link.h"

namespace plimo {

class AppState;

// The icon of a link without a picture: albums, videos and pictures by their title's ending, else a file.
const char* sharedLinkIcon(const ShareLink& link);

class SharedLinkThumb : public Gtk::Overlay {
 public:
  static constexpr int kSize = 44;

  // `state` outlives the view.
  SharedLinkThumb(AppState& state, const ShareLink& link);
  // A square `size` across for `file`: its thumbnail (decoded at twice the size) when it has one and
  // is not gone, else, or when it fails to load, `glyph`.
  SharedLinkThumb(AppState& state, ChatFile file, const char* glyph, int size);

  // Starts fetching the thumbnail, once; nothing for a file without one.
  void ask();
  bool asked() const { return _asked; }
  bool showsPicture() const { return bool(_picture); }

 private:
  class Plate : public Gtk::DrawingArea {
   public:
    explicit Plate(SharedLinkThumb& owner) : _owner(owner) {}

   protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

   private:
    SharedLinkThumb& _owner;
  };

  async::Task<void> _load();

  AppState& _state;
  ChatFile _file;
  int _size;
  bool _asked = false;
  Glib::RefPtr<Gdk::Pixbuf> _picture;
  Plate _plate{*this};
  Gtk::Label _icon;
  async::Task<void> _loading;  // cancelled with the view
};

}  // namespace plimo
