/*
 * Turns a wallpaper name into a base colour and an optional tile picture for the brightness in
 * force, and paints them as a layer. The layer looks its entry up again at each draw, so a change
 * of palette takes effect on the next one, while the picture is loaded only when its asset path
 * changes. The contrast functions decide which palette's ink reads better on a wallpaper's base
 * colour.
 */
#include "app/controls/wallpaper.h"

#include <dlfcn.h>

#include <cairomm/context.h>

#include <cmath>
#include <map>
#include <utility>

#include "app/controls/theme_css.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"

namespace plimo {
namespace {

bool lightInForce() { return PlimoPalette::current().brightness == Brightness::light; }

// Each channel is made linear before weighting. The weights add up to 1, so black gives 0 and
// white gives 1.
double luminance(Argb colour) {
  auto linear = [](uint32_t channel) {
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear((colour >> 16) & 0xFF) + 0.7152 * linear((colour >> 8) & 0xFF) +
         0.0722 * linear(colour & 0xFF);
}

}  // namespace

Argb Wallpaper::base() const { return lightInForce() ? light.base : darkBase; }

bool Wallpaper::tiled() const { return lightInForce() ? light.tiled : darkTiled; }

std::string Wallpaper::asset() const {
  return "assets/wallpapers/" + name + (lightInForce() ? "-light" : "") + ".png";
}

// Built anew on each call because the first entry takes its colours from the palette in force.
// That entry must stay first: wallpaperFor falls back to it for an unknown name.
std::vector<Wallpaper> wallpapers() {
  const Argb chatBg = PlimoPalette::current().chatBg;
  return {
      {"", "Mặc định", chatBg, false, {chatBg, false}},
      {"doodle", "Hoạ tiết", 0xFF0B1221, true, {0xFFE8EEEC, true}},
      {"waves", "Sóng", 0xFF08111D, true, {0xFFE6ECF1, true}},
      {"stars", "Sao đêm", 0xFF080B17, true, {0xFFECEDF4, true}},
      {"leaves", "Lá", 0xFF0A1411, true, {0xFFE7EEE9, true}},
      {"deco", "Art Deco", 0xFF100F18, true, {0xFFEFECE5, true}},
      {"graphite", "Than chì", 0xFF101114, false, {0xFFE3E4E7, false}},
  };
}

Wallpaper wallpaperFor(std::string_view name) {
  std::vector<Wallpaper> all = wallpapers();
  for (Wallpaper& wallpaper : all) {
    if (wallpaper.name == name) return std::move(wallpaper);
  }
  return std::move(all.front());
}

std::string wallpaperName(const Wallpaper& wallpaper) { return std::string(tr(wallpaper.label)); }

double contrastRatio(Argb a, Argb b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Under a dark palette the answer is always that palette. Under a light one, the two muted inks
// are compared on the wallpaper's base, and the dark palette wins only with strictly more
// contrast; a tie keeps the one in force.
const PlimoPalette& wallInk(std::string_view name) {
  const PlimoPalette& inForce = PlimoPalette::current();
  if (inForce.brightness == Brightness::dark) return inForce;
  const Argb base = wallpaperFor(name).base();
  const PlimoPalette& dark = PlimoPalette::dark();
  return contrastRatio(dark.muted, base) > contrastRatio(inForce.muted, base) ? dark : inForce;
}

bool wallStartIsDark(std::string_view name) {
  return lightInForce() && wallInk(name).brightness == Brightness::dark;
}

// Top left corners, row by row: 100 × 50 with a side of 40 gives x 0, 40, 80 and y 0, 40, so six
// spots. The last ones may reach past the edge. A side of 0 would never advance the loops, hence
// the early return.
std::vector<TileSpot> tileSpots(double width, double height, double side) {
  std::vector<TileSpot> spots;
  if (side <= 0) return spots;
  for (double y = 0; y < height; y += side) {
    for (double x = 0; x < width; x += side) spots.push_back({x, y});
  }
  return spots;
}

// The directory of the binary or library that holds this function, with symbolic links resolved,
// so the result doesn't depend on the working directory. Empty when it can't be found.
std::filesystem::path wallpaperAssetRoot() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&wallpaperAssetRoot), &info) != 0 && info.dli_fname) {
    std::error_code error;
    auto module = std::filesystem::canonical(info.dli_fname, error);
    if (!error) return module.parent_path();
  }
  return {};
}

WallpaperTiles assetTiles(std::filesystem::path root) {
  return [root = std::move(root)](const std::string& asset) -> Cairo::RefPtr<Cairo::ImageSurface> {
    // Shared by every loader made here and kept for the whole run; the full path as key keeps
    // different roots apart. Failures are not stored, so a later request tries the file again.
    // There is no lock, so loaders must be called from one thread.
    static std::map<std::string, Cairo::RefPtr<Cairo::ImageSurface>> kept;
    const std::string path = (root / asset).string();
    if (auto found = kept.find(path); found != kept.end()) return found->second;
    try {
      auto picture = Cairo::ImageSurface::create_from_png(path);
      if (!picture || picture->get_width() <= 0) return {};
      kept.emplace(path, picture);
      return picture;
    } catch (const std::exception& error) {
      logLine("wallpaper", "no tile picture " + path + " (" + error.what() + ")");
      return {};
    }
  };
}

WallpaperLayer::WallpaperLayer(std::string name, WallpaperTiles tiles)
    : _name(std::move(name)), _tiles(std::move(tiles)) {
  set_hexpand(true);
  set_vexpand(true);
}

void WallpaperLayer::setWallpaper(std::string name) {
  // Another entry resolves another asset on the next draw, which clears a failure; two names that
  // both fall back to the default are the same wallpaper and reload nothing.
  _name = std::move(name);
  queue_draw();
}

void WallpaperLayer::resolve() {
  const Wallpaper entry = wallpaperFor(_name);
  const std::string asset = entry.tiled() ? entry.asset() : std::string();
  // An unchanged asset keeps its outcome, even a failed one, so a missing picture is not looked
  // for at every draw. Light and dark have different paths, so a switch of brightness loads again.
  if (asset == _asset && (!asset.empty() || !_tile)) return;
  _asset = asset;
  _failed = false;
  _tile.clear();
  if (asset.empty()) return;
  _tile = _tiles ? _tiles(asset) : Cairo::RefPtr<Cairo::ImageSurface>();
  // Having no loader counts as a failure too, and the layer then shows the plain chat background.
  _failed = !_tile;
}

// Depends on the outcome of resolve(), which paint() therefore calls first.
Argb WallpaperLayer::colour() const {
  return _failed ? PlimoPalette::current().chatBg : wallpaperFor(_name).base();
}

void WallpaperLayer::paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height, int deviceScale) {
  resolve();
  setSourceColour(cr, colour());
  cr->rectangle(0, 0, width, height);
  cr->fill();
  if (_failed || !_tile) return;

  // The picture holds kTileScale pixels per unit, so at a scale of 2 a width of 512 would cover
  // 256. This width also sets the distance between rows.
  const double side = _tile->get_width() / kTileScale;
  cr->save();
  cr->rectangle(0, 0, width, height);
  // Cuts off the tiles that reach past the right and bottom edges.
  cr->clip();
  // Keeps tile edges that fall between device pixels from blending with the base colour into
  // visible seams.
  cr->set_antialias(Cairo::ANTIALIAS_NONE);
  for (const TileSpot& spot : tileSpots(width, height, side)) {
    cr->save();
    cr->translate(spot.x, spot.y);
    cr->scale(1 / kTileScale, 1 / kTileScale);
    cr->set_source(_tile, 0, 0);
    // At the picture's own scale its pixels land on device pixels one to one: no filtering needed.
    auto pattern = cr->get_source();
    // Set again for each tile, because set_source makes a new pattern with the default filter.
    cairo_pattern_set_filter(pattern->cobj(), deviceScale == kTileScale ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_FAST);
    cr->rectangle(0, 0, _tile->get_width(), _tile->get_height());
    cr->fill();
    cr->restore();
  }
  cr->restore();
}

bool WallpaperLayer::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  paint(cr, get_allocated_width(), get_allocated_height(), get_scale_factor());
  return true;
}

}  // namespace plimo
