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
#include "app/screens/chat/chat_pictures.h"
#include "app/screens/chat/picture_album.h"
#include "app/state/app_state.h"

namespace plimo {
namespace {

bool endsWithAny(const std::string& text, std::initializer_list<const char*> endings) {
  for (const char* ending : endings) {
    const std::string_view tail(ending);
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

SharedLinkThumb::SharedLinkThumb(AppState& state, ShareLink link) : _state(state), _link(std::move(link)) {
  set_size_request(kSize, kSize);
  set_valign(Gtk::ALIGN_CENTER);
  _plate.set_size_request(kSize, kSize);
  add(_plate);
  _icon.set_text(sharedLinkIcon(_link));
  _icon.get_style_context()->add_class("plimo-icon");
  _icon.set_halign(Gtk::ALIGN_CENTER);
  _icon.set_valign(Gtk::ALIGN_CENTER);
  add_overlay(_icon);
  set_overlay_pass_through(_icon, true);
}

void SharedLinkThumb::ask() {
  if (_asked || !_link.thumb || _link.fileId.empty()) return;
  _asked = true;
  _loading = _load();
}

async::Task<void> SharedLinkThumb::_load() {
  ChatFile file;
  file.botId = _link.botId;
  file.id = _link.fileId;
  file.kind = "document";
  file.name = _link.title;
  file.hasThumb = true;
  chat::FileImage image = chat::fileImage(_state, file, /*thumb=*/true);
  Glib::RefPtr<Gdk::Pixbuf> picture;
  try {
    picture = co_await chat::loadPicture(std::move(image.url), std::move(image.headers), 2 * kSize);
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
  const double size = kSize;
  addRoundedRect(cr, 0, 0, size, size, 10);
  if (!_owner._picture) {
    setSourceColour(cr, PlimoPalette::current().panelHigh);
    cr->fill();
    return true;
  }
  cr->clip();
  // Covering the plate: the shorter side fills it, the longer one is cut in the middle.
  const Glib::RefPtr<Gdk::Pixbuf>& picture = _owner._picture;
  const double scale = size / std::min(picture->get_width(), picture->get_height());
  cr->translate((size - picture->get_width() * scale) / 2, (size - picture->get_height() * scale) / 2);
  cr->scale(scale, scale);
  Gdk::Cairo::set_source_pixbuf(cr, picture, 0, 0);
  cr->paint();
  return true;
}

}  // namespace plimo
