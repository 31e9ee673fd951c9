#include "app/screens/storage/storage_thumb.h"

#include <gdkmm/general.h>

#include <algorithm>
#include <cmath>

#include "app/api/media_api.h"
#include "app/async/task.h"
#include "app/controls/rounded_rect.h"
#include "app/kit/log.h"
#include "app/screens/chat/picture_album.h"
#include "app/state/app_state.h"

namespace plimo::storage {
namespace {

constexpr int kDecodeWidth = 256;

}  // namespace

StorageThumb::StorageThumb(AppState& state, const StorageItem& item, Glib::RefPtr<Gdk::Pixbuf> known,
                           std::function<void(Glib::RefPtr<Gdk::Pixbuf>)> keep)
    : _state(state), _item(item), _keep(std::move(keep)), _picture(std::move(known)) {
  // A stranger's file never shows its picture; a file without a thumbnail has none to fetch.
  _started = bool(_picture) || !_item.thumb || _item.fromStranger;
}

StorageThumb::~StorageThumb() { *_alive = false; }

void StorageThumb::start() {
  if (_started) return;
  _started = true;
  std::string url;
  HeaderList headers;
  try {
    // The file's own server, with its own headers.
    Api& client = _state.storageClient(_item.home);
    url = MediaApi::fileUrl(client, _item.fileId, true);
    headers = MediaApi::imageHeaders(client);
  } catch (const std::exception& e) {
    logLine("storage", std::string("no thumbnail server: ") + e.what());
    return;
  }
  auto load = [](std::string url, HeaderList headers, std::shared_ptr<bool> alive,
                 StorageThumb* self) -> async::Task<void> {
    Glib::RefPtr<Gdk::Pixbuf> picture;
    try {
      picture = co_await chat::loadPicture(std::move(url), std::move(headers), kDecodeWidth);
    } catch (const std::exception&) {
      co_return;  // the tile keeps its plain face
    }
    if (!*alive) co_return;
    self->_picture = picture;
    if (self->_keep) self->_keep(picture);
    self->queue_draw();
  };
  async::spawn(load(std::move(url), std::move(headers), _alive, this), "storage thumb");
}

bool StorageThumb::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!_picture) return true;
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  addRoundedRect(cr, 0, 0, w, h, 8);
  cr->clip();
  // Covering: the picture fills the tile, cut at the longer side's ends.
  const double scale = std::max(w / _picture->get_width(), h / _picture->get_height());
  cr->translate((w - _picture->get_width() * scale) / 2, (h - _picture->get_height() * scale) / 2);
  cr->scale(scale, scale);
  Gdk::Cairo::set_source_pixbuf(cr, _picture, 0, 0);
  cr->paint();
  return true;
}

}  // namespace plimo::storage
