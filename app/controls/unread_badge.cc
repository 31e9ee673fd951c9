/*
 * Paints a count as a pill whose size follows its text. A changed count or state rebuilds the
 * text, which then drives the size request, the accessible name and the drawing. Measuring and
 * drawing build the same layout, so the width asked for fits the digits painted.
 */
#include "app/controls/unread_badge.h"

#include <pangomm/layout.h>

#include <algorithm>
#include <cmath>

#include "app/appearance/plimo_palette.h"
#include "app/controls/theme_css.h"
#include "app/controls/tile_subtitle.h"
#include "app/localisation/localisation.h"

namespace plimo {
namespace {

constexpr int kHeight = 22;
constexpr int kSide = 7;

Glib::RefPtr<Pango::Layout> numberLayout(Gtk::Widget& widget, const std::string& text) {
  auto layout = widget.create_pango_layout(text);
  Pango::FontDescription font = widget.get_style_context()->get_font();
  // An absolute size is in device units, not points, so the desktop's font DPI can't push the
  // digits out of the fixed-height pill.
  font.set_absolute_size(12 * PANGO_SCALE);
  font.set_weight(Pango::WEIGHT_HEAVY);
  layout->set_font_description(font);
  return layout;
}

}  // namespace

UnreadBadge::UnreadBadge() {
  set_valign(Gtk::ALIGN_CENTER);
  set_halign(Gtk::ALIGN_END);
  atk_object_set_role(get_accessible()->gobj(), ATK_ROLE_STATIC);
}

void UnreadBadge::set(int64_t count, bool muted, bool calls) {
  // The empty-text test lets a first call with 0, unmuted, through: it equals the initial fields,
  // yet nothing has been measured or named.
  if (count == _count && muted == _muted && calls == _calls && !_text.empty()) return;
  _count = count;
  _muted = muted;
  _calls = calls;
  _text = unreadBadgeText(count);
  _measure();
  get_accessible()->set_name(
      trf(calls ? "{n} cuộc gọi nhỡ" : "{n} tin chưa đọc", {{"n", _text}}));
  queue_draw();
}

void UnreadBadge::setScale(double scale) {
  _scale = scale;
  _measure();
}

void UnreadBadge::_measure() {
  int width = 0, height = 0;
  numberLayout(*this, _text)->get_pixel_size(width, height);
  // Rounded up so scaling never cuts the pill: text 30 wide gives 44 by 22, at 0.8 a request of 36
  // by 18.
  set_size_request(int(std::ceil(std::max(kHeight, width + 2 * kSide) * _scale)), int(std::ceil(kHeight * _scale)));
  queue_draw();
}

uint32_t UnreadBadge::fill() const {
  const PlimoPalette& palette = PlimoPalette::current();
  // Missed calls win over muted.
  return _calls ? palette.rose : _muted ? palette::tone(0xFF4B5675, 0xFF6B7079) : palette.tealFill;
}

bool UnreadBadge::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // Drawn at full size in a frame scaled about the badge's centre.
  const double fullW = get_allocated_width() / _scale;
  // Dividing by the scale means it must not be zero. An 18 px allocation at 0.8 gives 22.5, so the
  // 22 high pill starts at 0.25.
  const double fullH = get_allocated_height() / _scale;
  cr->scale(_scale, _scale);
  const double w = fullW;
  const double h = std::min<double>(fullH, kHeight);
  const double top = (fullH - h) / 2;
  const double r = h / 2;
  cr->begin_new_sub_path();
  cr->arc(r, top + r, r, M_PI / 2, 3 * M_PI / 2);
  // Cairo joins the two half circles with the top edge itself; closing the path adds the bottom
  // one.
  cr->arc(w - r, top + r, r, -M_PI / 2, M_PI / 2);
  cr->close_path();
  setSourceColour(cr, fill());
  cr->fill();
  auto layout = numberLayout(*this, _text);
  int tw = 0, th = 0;
  layout->get_pixel_size(tw, th);
  setSourceColour(cr, 0xFFFFFFFF);
  cr->move_to((w - tw) / 2, top + (h - th) / 2);
  layout->show_in_cairo_context(cr);
  return true;
}

}  // namespace plimo
