/*
 * Draws a plan's status as a round icon or a labelled pill. Both take their colours from the same
 * two functions, one for fills and one for text and glyphs, and in each of the helpers a failed
 * plan overrides its status. The icon looks its colours up at every draw, while the chip keeps
 * those found at construction, so an existing chip does not pick up later changes to them.
 */
#include "app/controls/plan_status.h"

#include <cmath>

#include <pangomm/layout.h>

#include "app/records/plan_rules.h"

namespace plimo {

namespace {

void setSource(const Cairo::RefPtr<Cairo::Context>& cr, Argb colour, double opacity = 1.0) {
  const Rgba c = toRgba(colour);
  cr->set_source_rgba(c.red, c.green, c.blue, c.alpha * opacity);
}

double discOpacity(PlanStatus status, bool failed) {
  if (failed) return 0.15;
  switch (status) {
    case PlanStatus::doing: return 0.16;
    case PlanStatus::deployed: return 0.15;
    case PlanStatus::cancelled: return 0.30;
    // Review and done end up here. A pending plan that has not failed is drawn as a ring and never
    // asks for a disc.
    default: return 0.14;
  }
}

const char* glyphOf(PlanStatus status, bool failed) {
  // These are ligature names: the icon font replaces the whole word with one symbol, so the text
  // must match a name the font knows. Null makes on_draw paint a dot instead, as for a plan being
  // done.
  if (failed) return "error_outline";
  switch (status) {
    case PlanStatus::review: return "visibility";
    case PlanStatus::deployed: return "cloud_done";
    case PlanStatus::done: return "check";
    case PlanStatus::cancelled: return "close";
    default: return nullptr;
  }
}

}  // namespace

Argb statusColor(PlanStatus status, bool failed) {
  if (failed) return palette::rose();
  switch (status) {
    case PlanStatus::pending: return palette::muted();
    case PlanStatus::doing: return palette::teal();
    case PlanStatus::review: return palette::amber();
    case PlanStatus::deployed: return palette::stDeployed();
    case PlanStatus::done: return palette::stDone();
    case PlanStatus::cancelled: return palette::stCancel();
  }
  // Reached only by a value outside the listed cases. With no default label, compilers can warn
  // when a new status is not handled above.
  return palette::muted();
}

Argb statusTextColor(PlanStatus status, bool failed) {
  if (!failed && status == PlanStatus::cancelled) return palette::stCancelText();
  return statusColor(status, failed);
}

PlanStatusIcon::PlanStatusIcon(PlanStatus status, bool failed) : _status(status), _failed(failed) {
  set_size_request(28, 28);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
}

bool PlanStatusIcon::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double cx = get_allocated_width() / 2.0, cy = get_allocated_height() / 2.0;
  const Argb colour = statusColor(_status, _failed);
  if (_status == PlanStatus::pending && !_failed) {
    setSource(cr, colour);
    cr->set_line_width(2);
    cr->arc(cx, cy, 10, 0, 2 * M_PI);  // 22 across at the outer edge of the stroke
    cr->stroke();
    return true;
  }
  setSource(cr, colour, discOpacity(_status, _failed));
  cr->arc(cx, cy, 14, 0, 2 * M_PI);
  cr->fill();
  const char* glyph = glyphOf(_status, _failed);
  if (!glyph) {
    setSource(cr, colour);
    cr->arc(cx, cy, 4, 0, 2 * M_PI);
    cr->fill();
    return true;
  }
  Glib::RefPtr<Pango::Layout> layout = create_pango_layout(glyph);
  Pango::FontDescription font("Material Icons Round");
  // An absolute size is in device units, so the glyph keeps its proportion to the 28-unit disc
  // whatever the font resolution. The chip's text size below is in points and does scale with it.
  font.set_absolute_size(17 * PANGO_SCALE);
  layout->set_font_description(font);
  int w = 0, h = 0;
  layout->get_pixel_size(w, h);
  setSource(cr, statusTextColor(_status, _failed));
  // Centres the layout by its measured size: with the centre at 14, a layout 17 wide starts at
  // 5.5.
  cr->move_to(cx - w / 2.0, cy - h / 2.0);
  layout->show_in_cairo_context(cr);
  return true;
}

PlanStatusChip::PlanStatusChip(PlanStatus status, bool failed)
    : Gtk::Label(statusLabel(status, failed)), _colour(statusColor(status, failed)) {
  const Rgba ink = toRgba(statusTextColor(status, failed));
  Pango::AttrList attributes;
  Pango::Attribute weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_BOLD);
  attributes.insert(weight);
  Pango::Attribute size = Pango::Attribute::create_attr_size(static_cast<int>(11.5 * PANGO_SCALE));
  attributes.insert(size);
  // Pango takes 16-bit channels, so 0 to 1 is scaled to 0 to 65535 and truncated; 0.5 becomes
  // 32767. Any alpha in the ink is not carried over.
  Pango::Attribute fg = Pango::Attribute::create_attr_foreground(static_cast<guint16>(ink.red * 65535),
                                                                 static_cast<guint16>(ink.green * 65535),
                                                                 static_cast<guint16>(ink.blue * 65535));
  attributes.insert(fg);
  set_attributes(attributes);
  set_padding(8, 2);
  set_valign(Gtk::ALIGN_CENTER);
  set_halign(Gtk::ALIGN_START);
}

bool PlanStatusChip::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height(), r = h / 2.0;
  setSource(cr, _colour, 0.14);
  cr->begin_new_sub_path();
  // Two half circles form the pill, and cairo joins them with the straight edges. At 60 by 20 the
  // radius is 10, with centres at x 50 and x 10. The width must be at least the height, or the
  // centres would cross.
  cr->arc(w - r, r, r, -M_PI / 2, M_PI / 2);
  cr->arc(r, r, r, M_PI / 2, 3 * M_PI / 2);
  cr->close_path();
  cr->fill();
  // The label draws last, so its text lies over the tinted pill.
  return Gtk::Label::on_draw(cr);
}

}  // namespace plimo
