/*
 * Draws the product mark with cairo in layers, back to front: a dark tile, a glow, a gradient
 * border, a speech bubble with its tail, and a glyph on top. Shapes and gradients are given in
 * grid units, and one scale at the start maps them to the requested edge. The widget centres that
 * drawing in its allocation and sets how it is announced.
 */
#include "app/controls/brand_mark.h"

#include <atkmm/object.h>
#include <cairomm/pattern.h>

#include <cmath>
#include <cstdint>

namespace plimo {
namespace {

// The mark is drawn on a 64 x 64 grid.
constexpr double kGrid = 64.0;

struct Argb {
  double r, g, b, a;
};

// Splits 0xAARRGGBB into channels from 0 to 1, not premultiplied, as cairo takes them: 0x475EEAD4
// has alpha 0x47, which is 71 / 255 or about 0.28.
constexpr Argb argb(uint32_t value) {
  return {((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0,
          ((value >> 24) & 0xFF) / 255.0};
}

// The opacity comes from `alpha`; `c.a` is ignored, so a caller that wants the colour's own alpha
// passes it.
void addStop(const Cairo::RefPtr<Cairo::Gradient>& gradient, double offset, Argb c, double alpha) {
  gradient->add_color_stop_rgba(offset, c.r, c.g, c.b, alpha);
}

void roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x0, double y0, double x1, double y1, double r) {
  cr->begin_new_sub_path();
  cr->arc(x1 - r, y0 + r, r, -M_PI / 2, 0);
  cr->arc(x1 - r, y1 - r, r, 0, M_PI / 2);
  cr->arc(x0 + r, y1 - r, r, M_PI / 2, M_PI);
  cr->arc(x0 + r, y0 + r, r, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

Cairo::RefPtr<Cairo::LinearGradient> brandGradient(double opacity) {
  auto gradient = Cairo::LinearGradient::create(10, 9, 52, 52);
  Cairo::RefPtr<Cairo::Gradient> base = gradient;
  const Argb teal = argb(0xFF2DE0C0), blue = argb(0xFF3B9BFF), violet = argb(0xFF8B5CF6);
  addStop(base, 0.0, teal, opacity);
  addStop(base, 0.48, blue, opacity);
  addStop(base, 1.0, violet, opacity);
  return gradient;
}

}  // namespace

void paintBrandMark(const Cairo::RefPtr<Cairo::Context>& cr, double edge) {
  cr->save();
  // `edge` must not be zero: a scale that cannot be inverted puts the cairo context into an error
  // state.
  cr->scale(edge / kGrid, edge / kGrid);

  // Tile.
  auto tile = Cairo::LinearGradient::create(0, 0, 64, 64);
  Cairo::RefPtr<Cairo::Gradient> tileBase = tile;
  addStop(tileBase, 0.0, argb(0xFF16244A), 1.0);
  addStop(tileBase, 1.0, argb(0xFF090E1F), 1.0);
  roundedRect(cr, 0, 0, 64, 64, 15);
  cr->set_source(tile);
  cr->fill();

  // Glow, kept inside the tile.
  cr->save();
  roundedRect(cr, 0, 0, 64, 64, 15);
  cr->clip();
  auto glow = Cairo::RadialGradient::create(14, 8, 0, 14, 8, 46);
  Cairo::RefPtr<Cairo::Gradient> glowBase = glow;
  const Argb glowColour = argb(0x475EEAD4);
  addStop(glowBase, 0.0, glowColour, glowColour.a);
  // The same colour at alpha 0, so the glow fades without a change of hue; past the radius cairo
  // goes on with this last stop.
  addStop(glowBase, 1.0, glowColour, 0.0);
  cr->rectangle(0, 0, 64, 64);
  cr->set_source(glow);
  cr->fill();
  cr->restore();

  // Border.
  roundedRect(cr, 0.75, 0.75, 63.25, 63.25, 14.25);
  cr->set_source(brandGradient(0.55));
  cr->set_line_width(1.5);
  cr->stroke();

  // Bubble body and tail.
  auto brand = brandGradient(1.0);
  roundedRect(cr, 8, 9, 56, 47, 13);
  cr->set_source(brand);
  cr->fill();
  cr->move_to(14, 43);
  cr->line_to(12.6, 55.4);
  cr->line_to(29, 46);
  cr->close_path();
  cr->set_source(brand);
  // Keeps the path for the stroke below, which widens the tail by 1.2 units and rounds its
  // corners.
  cr->fill_preserve();
  cr->set_line_width(2.4);
  cr->set_line_join(Cairo::LINE_JOIN_ROUND);
  cr->set_line_cap(Cairo::LINE_CAP_BUTT);
  cr->stroke();

  // Glyph.
  const Argb ink = argb(0xFF0B1226);
  cr->set_source_rgba(ink.r, ink.g, ink.b, ink.a);
  cr->set_line_cap(Cairo::LINE_CAP_ROUND);
  cr->set_line_join(Cairo::LINE_JOIN_ROUND);
  cr->move_to(22.5, 39.5);
  cr->line_to(32, 17.5);
  cr->line_to(41.5, 39.5);
  cr->set_line_width(5.6);
  cr->stroke();
  cr->move_to(28.6, 32.6);
  cr->line_to(35.4, 32.6);
  cr->set_line_width(4.6);
  cr->stroke();

  cr->restore();
}

BrandMark::BrandMark(int edge, bool announced) : _edge(edge) {
  set_size_request(edge, edge);
  auto accessible = get_accessible();
  if (!accessible) return;
  if (announced) {
    accessible->set_role(Atk::ROLE_IMAGE);
    accessible->set_name("PLIMO Chat");
  } else {
    accessible->set_role(Atk::ROLE_REDUNDANT_OBJECT);
  }
}

bool BrandMark::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // An edge of 32 in a 100 x 40 allocation gives x = 34 and y = 4.
  const double x = (get_allocated_width() - _edge) / 2.0;
  const double y = (get_allocated_height() - _edge) / 2.0;
  cr->save();
  cr->translate(x, y);
  paintBrandMark(cr, _edge);
  cr->restore();
  return true;
}

}  // namespace plimo
