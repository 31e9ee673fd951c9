/*
 * Draws a round avatar from a loaded picture or, while there is none, from a fallback tile. New
 * inputs, the book's signal and realization all lead to _refresh, which works out the avatar id,
 * variant and pixel size in force and starts _load only when one of them differs. The coroutine
 * leaves its result in _picture and asks for a redraw; on_draw paints what is held at that moment
 * and never waits.
 */
#include "app/controls/avatar_view.h"

#include <gdkmm/general.h>
#include <pangomm/layout.h>

#include <cmath>
#include <numbers>

#include "app/api/avatar_book.h"
#include "app/api/avatar_bytes.h"
#include "app/api/avatar_ids.h"

namespace plimo {
namespace {

// Alpha sits in the top byte, then red, green and blue: 0xFF2DD4BF is opaque with 45, 212 and 191,
// each divided by 255 for Cairo.
void setArgb(const Cairo::RefPtr<Cairo::Context>& cr, uint32_t argb) {
  cr->set_source_rgba(((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                      ((argb >> 24) & 0xFF) / 255.0);
}

// The style's named colour wins; the fixed one serves when the name is not defined there.
void setNamed(Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr, const char* name, uint32_t fallback) {
  Gdk::RGBA colour;
  if (widget.get_style_context()->lookup_color(name, colour)) {
    Gdk::Cairo::set_source_rgba(cr, colour);
  } else {
    setArgb(cr, fallback);
  }
}

void showCentred(Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr, const std::string& text,
                 const Pango::FontDescription& font, double size) {
  Glib::RefPtr<Pango::Layout> layout = widget.create_pango_layout(text);
  layout->set_font_description(font);
  int w = 0, h = 0;
  layout->get_pixel_size(w, h);
  // A text of 18 by 22 in a size of 40 starts at 11, 9.
  cr->move_to((size - w) / 2.0, (size - h) / 2.0);
  layout->show_in_cairo_context(cr);
}

}  // namespace

Avatar::Avatar(AvatarSources sources, Inputs inputs) : _sources(sources), _in(std::move(inputs)) {
  // Drawn in the parent's window: a window of its own costs every row that shows or hides one (the
  // window's mapping and its siblings' clip), and the avatar takes no input of its own.
  set_has_window(false);
  if (_sources.book) _sources.book->signalChanged().connect(sigc::mem_fun(*this, &Avatar::_refresh));
  _refresh();
}

void Avatar::setInputs(Inputs inputs) {
  const bool resized = inputs.size != _in.size;
  _in = std::move(inputs);
  // Makes _refresh go past its early return even when rounding hides the change: 39.5 and 40 both
  // give 40 pixels at scale 1.
  if (resized) _pixels = 0;
  _refresh();
  // A new name or group flag changes the fallback tile without changing anything _refresh
  // compares.
  queue_draw();
}

void Avatar::on_realize() {
  Gtk::DrawingArea::on_realize();
  _pixels = 0;  // the scale is known now
  _refresh();
}

void Avatar::_refresh() {
  const int side = int(std::ceil(_in.size));
  set_size_request(side, side);
  const std::string avatar = _in.live && _sources.book ? _sources.book->of(_in.id, _in.avatar) : _in.avatar;
  // Counts as 1 until the widget is realized; a size of 40 at scale 2 then asks for 80 pixels.
  const double scale = get_realized() ? double(get_scale_factor()) : 1.0;
  const int variant = avatarVariant(_in.size, scale);
  const int pixels = int(std::ceil(_in.size * scale));
  // Without this, each signal from the book would restart the load, whichever avatar had changed.
  if (avatar == _avatar && variant == _variant && pixels == _pixels) return;
  if (avatar != _avatar) _picture.reset();  // another variant keeps the last frame until the new one
  _avatar = avatar;
  _variant = variant;
  _pixels = pixels;
  set_name(_avatar.empty() ? "avatar-letter-" + std::to_string(_in.id)
                           : "avatar-" + std::to_string(_in.id) + "-" + _avatar);
  _loading = _avatar.empty() ? async::Task<void>() : _load(_avatar, variant, pixels);
  queue_draw();
}

// The id is taken by value, so the coroutine keeps its own copy while _avatar may change during
// the wait.
async::Task<void> Avatar::_load(std::string avatar, int variant, int pixels) {
  AvatarPictures* pictures = _sources.pictures;
  if (!pictures) co_return;
  Picture picture = co_await pictures->picture(avatar, variant, pixels);
  // release() gives up the reference and wrap takes it over without adding another. An empty
  // result clears the previous picture, which brings back the fallback.
  _picture = picture ? Glib::wrap(picture.release(), false) : Glib::RefPtr<Gdk::Pixbuf>();
  queue_draw();
}

bool Avatar::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double size = _in.size;
  cr->save();
  cr->arc(size / 2, size / 2, size / 2, 0, 2 * std::numbers::pi);
  cr->clip();
  if (_picture) {
    // Covers the circle: the shorter side spans it.
    const double scale = size / std::min(_picture->get_width(), _picture->get_height());
    // The shift is in widget units, so it comes before the scaling. A 200 by 100 picture in a size
    // of 40 is scaled by 0.4 to 80 by 40 and moved by -20, losing equal strips left and right.
    cr->translate((size - _picture->get_width() * scale) / 2, (size - _picture->get_height() * scale) / 2);
    cr->scale(scale, scale);
    Gdk::Cairo::set_source_pixbuf(cr, _picture, 0, 0);
    cr->paint();
  } else {
    _drawFallback(cr, size);
  }
  cr->restore();
  return true;
}

void Avatar::_drawFallback(const Cairo::RefPtr<Cairo::Context>& cr, double size) {
  cr->arc(size / 2, size / 2, size / 2, 0, 2 * std::numbers::pi);
  if (_in.plainFallback) {
    setNamed(*this, cr, "plimo_panel_high", 0xFF1E2638);
    cr->fill();
    return;
  }
  // A group that has an avatar id gets the letter tile below while its picture is absent.
  if (_in.group && _avatar.empty()) {
    setNamed(*this, cr, "plimo_panel_high", 0xFF1E2638);
    // Keeps the circle's path for the stroke that follows.
    cr->fill_preserve();
    setNamed(*this, cr, "plimo_line", 0xFF2A3347);
    cr->set_line_width(2);  // half of it falls outside the clip: one pixel shows
    cr->stroke();
    Pango::FontDescription icon("Material Icons Round");
    icon.set_absolute_size(0.55 * size * PANGO_SCALE);
    setNamed(*this, cr, "plimo_teal", 0xFF2DD4BF);
    // The icon font turns this word into a single glyph through a ligature.
    showCentred(*this, cr, "groups", icon, size);
    return;
  }
  setArgb(cr, avatarColor(_in.id));
  cr->fill();
  Pango::FontDescription font;
  font.set_weight(Pango::WEIGHT_BOLD);
  font.set_absolute_size(0.42 * size * PANGO_SCALE);
  cr->set_source_rgb(1, 1, 1);
  showCentred(*this, cr, avatarInitial(_in.name), font, size);
}

}  // namespace plimo
