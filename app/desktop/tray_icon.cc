/*
 * Turns one PNG into tray pictures at four sizes, with an optional red badge in the lower right
 * corner. For each size drawTrayIcon scales the asset onto a fresh canvas, has the badge drawn
 * over it, undoes cairo's premultiplication and passes the bytes to fromRgba, which puts them in
 * the order toDBus sends. Nothing is kept between calls.
 */
#include "app/desktop/tray_icon.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace plimo::desktop {

namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  // Without a fresh sub-path, cairo would draw a line from any current point to the first arc. The
  // straight sides come from the lines cairo adds between arcs.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Works in target pixels, so the caller must have undone the asset's scaling. At size 22 the badge
// is 12.32 high; "5" gets the same width and so a circle, while "9+" gets 17.16 and a pill
// starting at x 4.84.
void drawBadge(cairo_t* cr, int size, const std::string& label) {
  const double s = size;
  const double h = 0.56 * s;
  const double w = label.size() == 1 ? h : 0.78 * s;
  const double x = s - w, y = s - h;
  roundedRect(cr, x, y, w, h, h / 2);
  cairo_set_source_rgba(cr, 0xE5 / 255.0, 0x39 / 255.0, 0x35 / 255.0, 1);
  // The path is kept for the white outline. That stroke is centred on the edge, so its outer half
  // is cut off where the badge touches the canvas border.
  cairo_fill_preserve(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_set_line_width(cr, s / 22);
  cairo_stroke(cr);

  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, "Sans");
  pango_font_description_set_weight(font, static_cast<PangoWeight>(800));
  pango_font_description_set_absolute_size(font, 0.74 * h * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  // The layout holds its own copy of the description.
  pango_font_description_free(font);
  pango_layout_set_auto_dir(layout, FALSE);
  pango_layout_set_text(layout, label.c_str(), -1);
  PangoRectangle ink, logical;
  pango_layout_get_pixel_extents(layout, &ink, &logical);
  // Centred on the drawn glyphs: the line box of a font carries room above and below that would
  // push a digit off the badge's middle.
  double tx = x + (w - ink.width) / 2 - ink.x;
  // The ink box is measured from the layout's origin, so its offset is taken off. With y 9.68, h
  // 12.32, ink height 7 and ink.y 4, the text starts at 8.34.
  double ty = y + (h - ink.height) / 2 - ink.y;
  cairo_move_to(cr, tx, ty);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

}  // namespace

TrayPixmap TrayPixmap::fromRgba(int width, int height, const std::vector<uint8_t>& rgba) {
  TrayPixmap p{width, height, std::vector<uint8_t>(rgba.size())};
  // Moves alpha to the front: 10, 20, 30, 255 becomes 255, 10, 20, 30. An incomplete last pixel
  // stays zero.
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    p.argb[i] = rgba[i + 3];
    p.argb[i + 1] = rgba[i];
    p.argb[i + 2] = rgba[i + 1];
    p.argb[i + 3] = rgba[i + 2];
  }
  return p;
}

GVariant* TrayPixmap::toDBus() const {
  // Copies the pixels, so the variant does not depend on this object's lifetime; "@ay" below then
  // takes over the floating array.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  return g_variant_new("(ii@ay)", width, height, bytes);
}

// Values outside 0 to 10 are clamped, so a label has at most two characters, which the two badge
// widths rely on.
std::string badgeLabel(int count) {
  if (count <= 0) return "";
  if (count >= 10) return "9+";
  return std::to_string(count);
}

std::vector<TrayPixmap> drawTrayIcon(int count, const std::string& assetPath) {
  Surface asset(cairo_image_surface_create_from_png(assetPath.c_str()), &cairo_surface_destroy);
  // Cairo reports a failed load through the surface's status, not through a null pointer.
  if (cairo_surface_status(asset.get()) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("tray picture " + assetPath + ": " + cairo_status_to_string(cairo_surface_status(asset.get())));
  }
  const int assetW = cairo_image_surface_get_width(asset.get());
  const int assetH = cairo_image_surface_get_height(asset.get());
  if (assetW <= 0 || assetH <= 0) throw std::runtime_error("tray picture " + assetPath + " is empty");
  const std::string label = badgeLabel(count);
  std::vector<TrayPixmap> out;
  for (int size : {22, 32, 48, 64}) {
    Surface canvas(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size), &cairo_surface_destroy);
    Context cr(cairo_create(canvas.get()), &cairo_destroy);
    cairo_save(cr.get());
    // Each axis has its own factor, so an asset that is not square is stretched to fill the
    // square.
    cairo_scale(cr.get(), static_cast<double>(size) / assetW, static_cast<double>(size) / assetH);
    cairo_set_source_surface(cr.get(), asset.get(), 0, 0);
    // The filter belongs to the current source pattern, so it must be set after the source.
    cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_BEST);
    cairo_paint(cr.get());
    cairo_restore(cr.get());
    if (!label.empty()) drawBadge(cr.get(), size, label);
    // Pending drawing must reach the memory before the pixels are read directly.
    cairo_surface_flush(canvas.get());
    if (cairo_surface_status(canvas.get()) != CAIRO_STATUS_SUCCESS) throw std::runtime_error("tray picture: drawing failed");
    // Cairo keeps premultiplied native-endian words; unpremultiply into straight RGBA.
    const unsigned char* data = cairo_image_surface_get_data(canvas.get());
    const int stride = cairo_image_surface_get_stride(canvas.get());
    std::vector<uint8_t> rgba(static_cast<size_t>(size) * size * 4);
    for (int row = 0; row < size; ++row) {
      const auto* words = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(row) * stride);
      for (int col = 0; col < size; ++col) {
        uint32_t px = words[col];
        uint8_t a = px >> 24;
        // Rounds to nearest: colour 64 at alpha 128 gives (16320 + 64) / 128 = 128. A fully
        // transparent pixel becomes 0, which also avoids dividing by zero.
        auto straight = [a](uint32_t c) -> uint8_t { return a ? static_cast<uint8_t>((c * 255 + a / 2) / a) : 0; };
        uint8_t* dst = &rgba[(static_cast<size_t>(row) * size + col) * 4];
        dst[0] = straight((px >> 16) & 0xFF);
        dst[1] = straight((px >> 8) & 0xFF);
        dst[2] = straight(px & 0xFF);
        dst[3] = a;
      }
    }
    out.push_back(TrayPixmap::fromRgba(size, size, rgba));
  }
  return out;
}

}  // namespace plimo::desktop
