/*
 * Shows a file as a square made of two layers: a plate that paints either a plain background or
 * the picture, and an icon over it that is hidden once the picture has come. A link is first
 * turned into a file record, so links and files share one constructor. ask() starts _load(), which
 * stores the picture and queues a redraw; the plate's on_draw then reads it through its owner.
 */
#include "app/screens/settings/shared_link_thumb.h"

#include <gdkmm/general.h>

#include <cmath>
#include <exception>
#include <utility>

#include "app/appearance/plimo_palette.h"
#include "app/controls/rounded_rect.h"
#include "app/controls/theme_css.h"
#include "app/kit/text.h"
#include "app/records/chat_file.h"
#include "app/screens/chat/rows/picture_album.h"
#include "app/screens/search/chat_pictures.h"
#include "app/state/app_state.h"

namespace plimo {
namespace {

bool endsWithAny(const std::string& text, std::initializer_list<const char*> endings) {
  for (const char* ending : endings) {
    const std::string_view tail(ending);
    // The size test comes first because the unsigned subtraction would wrap on a title shorter
    // than the ending. For "a.mp4" and ".mp4", 5 >= 4 holds and the comparison starts at 1.
    if (text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0) return true;
  }
  return false;
}

}  // namespace

const char* sharedLinkIcon(const ShareLink& link) {
  if (link.kind == "album") return "photo_library";
  const std::string title = kit::toLower(link.title);
  if (endsWithAny(title, {".mp4", ".mov", ".webm", ".mkv"})) return "movie";
  if (endsWithAny(title, {".png", ".jpg", ".jpeg", ".gif", ".webp"})) return "image";
  return "description";
}

namespace {

ChatFile fileOfLink(const ShareLink& link) {
  ChatFile file;
  file.botId = link.botId;
  file.id = link.fileId;
  file.kind = "document";
  file.name = link.title;
  // The link's flag alone is not enough: without a file id there is nothing to fetch.
  file.hasThumb = link.thumb && !link.fileId.empty();
  return file;
}

}  // namespace

SharedLinkThumb::SharedLinkThumb(AppState& state, const ShareLink& link)
    : SharedLinkThumb(state, fileOfLink(link), sharedLinkIcon(link), kSize) {}

SharedLinkThumb::SharedLinkThumb(AppState& state, ChatFile file, const char* glyph, int size)
    : _state(state), _file(std::move(file)), _size(size) {
  set_size_request(_size, _size);
  set_valign(Gtk::ALIGN_CENTER);
  _plate.set_size_request(_size, _size);
  add(_plate);
  _icon.set_text(glyph);
  _icon.get_style_context()->add_class("plimo-icon");
  _icon.set_halign(Gtk::ALIGN_CENTER);
  _icon.set_valign(Gtk::ALIGN_CENTER);
  add_overlay(_icon);
  set_overlay_pass_through(_icon, true);
}

void SharedLinkThumb::ask() {
  // _asked is set only past these checks, so asked() stays false for a file without a thumbnail.
  // Nothing clears it later, so a failed load is not tried again.
  if (_asked || !_file.hasThumb || _file.gone || _file.id.empty()) return;
  _asked = true;
  _loading = _load();
}

async::Task<void> SharedLinkThumb::_load() {
  chat::FileImage image = chat::fileImage(_state, _file, /*thumb=*/true);
  Glib::RefPtr<Gdk::Pixbuf> picture;
  try {
    picture = co_await chat::loadPicture(std::move(image.url), std::move(image.headers), 2 * _size);
  } catch (const std::exception&) {
    // The icon stays.
    co_return;
  }
  if (!picture) co_return;
  _picture = picture;
  _icon.hide();
  _plate.queue_draw();
}

bool SharedLinkThumb::Plate::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double size = _owner._size;
  addRoundedRect(cr, 0, 0, size, size, 10);
  if (!_owner._picture) {
    setSourceColour(cr, PlimoPalette::current().panelHigh);
    cr->fill();
    return true;
  }
  cr->clip();
  // Covering the plate: the shorter side fills it, the longer one is cut in the middle.
  const Glib::RefPtr<Gdk::Pixbuf>& picture = _owner._picture;
  // For a 44 square and an 88 by 132 picture the scale is 0.5: it is drawn 44 by 66 and moved up
  // by 11, losing 11 at the top and at the bottom.
  const double scale = size / std::min(picture->get_width(), picture->get_height());
  cr->translate((size - picture->get_width() * scale) / 2, (size - picture->get_height() * scale) / 2);
  cr->scale(scale, scale);
  Gdk::Cairo::set_source_pixbuf(cr, picture, 0, 0);
  cr->paint();
  return true;
}

}  // namespace plimo
