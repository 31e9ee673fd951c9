/*
 * Paints one file's thumbnail in a tile and loads it when start() is called. The constructor
 * settles whether there is anything to fetch, start() launches one background load, and on_draw()
 * paints the state they left: nothing while waiting, an icon, or the picture. A load may outlast
 * the widget, so both share the flag _alive, which the destructor clears. A fetched picture also
 * goes to the owner through _keep.
 */
#include "app/screens/storage/storage_thumb.h"

#include <gdkmm/general.h>

#include <algorithm>
#include <cmath>

#include "app/api/media_api.h"
#include "app/async/task.h"
#include "app/controls/rounded_rect.h"
#include "app/kit/log.h"
#include "app/screens/chat/rows/picture_album.h"
#include "app/state/app_state.h"
#include "app/state/storage/storage_state.h"

namespace plimo::storage {
StorageThumb::StorageThumb(AppState& state, const StorageItem& item, Glib::RefPtr<Gdk::Pixbuf> known,
                           std::function<void(Glib::RefPtr<Gdk::Pixbuf>)> keep)
    : _state(state), _item(item), _keep(std::move(keep)), _picture(std::move(known)) {
  // A stranger's file never shows its picture; a file without a thumbnail has none to fetch.
  _started = bool(_picture) || !_item.thumb || _item.fromStranger;
  _face = _picture ? Face::picture : _started ? Face::placeholder : Face::waiting;
  get_style_context()->add_class("storage-muted");
}

StorageThumb::~StorageThumb() { *_alive = false; }

void StorageThumb::start() {
  if (_started) return;
  // Set before the server is looked up, so a failed lookup keeps the placeholder and is not tried
  // again.
  _started = true;
  std::string url;
  HeaderList headers;
  try {
    // The file's own server, with its own headers.
    Api& client = _state.storage().storageClient(_item.home);
    url = MediaApi::fileUrl(client, _item.fileId, true);
    headers = MediaApi::imageHeaders(client);
  } catch (const std::exception& e) {
    logLine("storage", std::string("no thumbnail server: ") + e.what());
    _face = Face::placeholder;
    queue_draw();
    return;
  }
  // The lambda captures nothing and takes its values as parameters: the coroutine outlives this
  // local object, and parameters live on in the coroutine's own frame.
  auto load = [](std::string url, HeaderList headers, std::shared_ptr<bool> alive,
                 StorageThumb* self) -> async::Task<void> {
    Glib::RefPtr<Gdk::Pixbuf> picture;
    try {
      picture = co_await chat::loadPicture(std::move(url), std::move(headers), kDecodeWidth);
    } catch (const std::exception&) {
    }
    // Tested before self is touched, as the widget may have gone during the wait.
    if (!*alive) co_return;
    if (!picture) {
      self->_face = Face::broken;
      self->queue_draw();
      co_return;
    }
    self->_picture = picture;
    self->_face = Face::picture;
    if (self->_keep) self->_keep(picture);
    self->queue_draw();
  };
  async::spawn(load(std::move(url), std::move(headers), _alive, this), "storage thumb");
}

bool StorageThumb::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  if (!_picture) {
    if (_face == Face::waiting) return true;
    // An icon of the rounded icon font in the muted colour, in the middle of the tile.
    const char* glyph = _face == Face::broken ? "broken_image" : _item.category == "video" ? "play_circle_outline" : "image";
    Glib::RefPtr<Pango::Layout> layout = create_pango_layout(glyph);
    Pango::FontDescription font("Material Icons Round");
    // A third of the shorter side, held between 12 and 40 pixels: a 90 by 120 tile gives 30, a 30
    // by 30 tile gives 12.
    font.set_absolute_size(std::clamp(std::min(w, h) / 3, 12.0, 40.0) * PANGO_SCALE);
    layout->set_font_description(font);
    int lw = 0;
    int lh = 0;
    layout->get_pixel_size(lw, lh);
    Gdk::Cairo::set_source_rgba(cr, get_style_context()->get_color(get_state_flags()));
    cr->move_to((w - lw) / 2, (h - lh) / 2);
    layout->show_in_cairo_context(cr);
    return true;
  }
  addRoundedRect(cr, 0, 0, w, h, 8);
  cr->clip();
  // Covering: the picture fills the tile, cut at the longer side's ends.
  const double scale = std::max(w / _picture->get_width(), h / _picture->get_height());
  // A 320 by 160 picture on a 200 by 200 tile scales by max(0.625, 1.25) = 1.25 to 400 by 200, so
  // it starts at x = -100 and loses 100 pixels at each end.
  cr->translate((w - _picture->get_width() * scale) / 2, (h - _picture->get_height() * scale) / 2);
  cr->scale(scale, scale);
  Gdk::Cairo::set_source_pixbuf(cr, _picture, 0, 0);
  cr->paint();
  return true;
}

}  // namespace plimo::storage
