/*
 * Draws a box with rounded corners behind its children and an optional outline over them. Colours
 * are either fixed values or palette roles, and roles are looked up at each draw, so a redraw
 * picks up a changed palette. The setters store state and queue that redraw; on_draw then paints
 * fill, seam strips, border, children and outline in that order.
 */
#include "app/screens/chat/rows/rounded_box.h"

#include <algorithm>
#include <cmath>

namespace plimo::chat {

namespace {

void roundedPath(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h,
                 const message_list::Corners& c) {
  const double degrees = M_PI / 180.0;
  // Without a new sub-path, a current point left on the context would be joined to the first arc
  // by a line. The arcs run clockwise from the top right, and cairo adds the straight sides
  // between them.
  cr->begin_new_sub_path();
  cr->arc(x + w - c.topRight, y + c.topRight, c.topRight, -90 * degrees, 0);
  cr->arc(x + w - c.bottomRight, y + h - c.bottomRight, c.bottomRight, 0, 90 * degrees);
  cr->arc(x + c.bottomLeft, y + h - c.bottomLeft, c.bottomLeft, 90 * degrees, 180 * degrees);
  cr->arc(x + c.topLeft, y + c.topLeft, c.topLeft, 180 * degrees, 270 * degrees);
  cr->close_path();
}

}  // namespace

void setSource(const Cairo::RefPtr<Cairo::Context>& cr, Argb colour) {
  const Rgba rgba = toRgba(colour);
  cr->set_source_rgba(rgba.red, rgba.green, rgba.blue, rgba.alpha);
}

RoundedBox::RoundedBox(Gtk::Orientation orientation, int spacing, Argb fill, message_list::Corners corners,
                       std::optional<Argb> border)
    : Gtk::Box(orientation, spacing), _fill(fill), _corners(corners), _border(border) {
  set_app_paintable(true);
}

void RoundedBox::get_preferred_width_vfunc(int& minimum, int& natural) const {
  Gtk::Box::get_preferred_width_vfunc(minimum, natural);
  // A negative limit means none. Otherwise both widths are capped: with a limit of 300, a request
  // of 120 and 450 becomes 120 and 300.
  if (_maxWidth < 0) return;
  minimum = std::min(minimum, _maxWidth);
  natural = std::min(natural, _maxWidth);
}

void RoundedBox::setColours(Argb fill, std::optional<Argb> border) {
  _fill = fill;
  _border = border;
  // Roles win over fixed colours in fill() and border(), so they must be cleared for the new
  // values to show.
  _fillRole.reset();
  _borderRole.reset();
  queue_draw();
}

void RoundedBox::setColours(PaletteRoleColour fill, std::optional<PaletteRoleColour> border) {
  _fillRole = fill;
  _borderRole = border;
  queue_draw();
}

Argb RoundedBox::fill() const { return _fillRole ? PlimoPalette::current().*(*_fillRole) : _fill; }

std::optional<Argb> RoundedBox::border() const {
  // The fill role decides for both colours: with it set and no border role, there is no border,
  // even if _border still holds one.
  if (_fillRole) return _borderRole ? std::optional(PlimoPalette::current().*(*_borderRole)) : std::nullopt;
  return _border;
}

void RoundedBox::setOutline(OutlineSource source) {
  _outline = std::move(source);
  queue_draw();
}

void RoundedBox::setJoined(bool isFirst, bool isLast) {
  _joined = std::pair(isFirst, isLast);
  queue_draw();
}

std::vector<message_list::SeamStrip> RoundedBox::seams() const {
  if (!_joined) return {};
  return message_list::seamStrips(get_allocated_width(), get_allocated_height(), _joined->first, _joined->second,
                                  get_scale_factor());
}

bool RoundedBox::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  const Argb shownFill = fill();
  const std::optional<Argb> shownBorder = border();
  roundedPath(cr, 0, 0, w, h, _corners);
  setSource(cr, shownFill);
  cr->fill();
  if (_joined) {
    cr->save();
    // Without antialiasing the strips cover whole device pixels, leaving no half-transparent edge.
    cr->set_antialias(Cairo::ANTIALIAS_NONE);
    setSource(cr, shownFill);
    for (const message_list::SeamStrip& strip : seams()) {
      cr->rectangle(strip.x, strip.y, strip.width, strip.height);
    }
    cr->fill();
    cr->restore();
  }
  if (shownBorder) {
    // Inset by half the line width, the 1 px stroke covers exactly the outermost pixel along the
    // straight sides.
    roundedPath(cr, 0.5, 0.5, w - 1, h - 1, _corners);
    setSource(cr, *shownBorder);
    cr->set_line_width(1);
    cr->stroke();
  }
  Gtk::Box::on_draw(cr);
  if (const std::optional<Argb> outline = this->outline()) {
    roundedPath(cr, 1, 1, w - 2, h - 2, _corners);
    setSource(cr, *outline);
    cr->set_line_width(2);
    cr->stroke();
  }
  return true;
}

}  // namespace plimo::chat
