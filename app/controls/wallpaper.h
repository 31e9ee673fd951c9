#pragma once

// Chat wallpapers: the built-in catalogue, the lookup by the name kept in the account's settings, the
// view that paints one behind a chat (a flat colour, or a tile picture repeated over a base colour),
// and which palette to draw with on top of one.

#include <cairomm/surface.h>
#include <gtkmm/drawingarea.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/appearance/plimo_palette.h"

namespace plimo {

struct WallpaperArt {
  Argb base = 0;
  bool tiled = false;
};

struct Wallpaper {
  std::string name;   // stored in the settings; "" for the default
  std::string label;  // Vietnamese; shown through wallpaperName
  Argb darkBase = 0;
  bool darkTiled = false;
  WallpaperArt light;

  // These follow the palette in force at the moment of the call.
  Argb base() const;
  bool tiled() const;
  // "assets/wallpapers/<name>.png", or "<name>-light.png" while the palette is light.
  std::string asset() const;
};

// The catalogue in its order. Built anew on each call: the default entry carries the chatBg of the
// palette in force.
std::vector<Wallpaper> wallpapers();

// The entry named exactly `name`; the default entry for any other name.
Wallpaper wallpaperFor(std::string_view name);

// The entry's label in the language in force.
std::string wallpaperName(const Wallpaper& wallpaper);

// The palette to draw with directly on the wallpaper `name`: the palette in force, except on a light
// base where the dark palette's muted colour reads better than the light one's.
const PlimoPalette& wallInk(std::string_view name);

// Whether the bot start mark drawn on `name` takes its dark colours while the light palette is in force.
bool wallStartIsDark(std::string_view name);

// WCAG contrast ratio of two opaque colours (1 to 21).
double contrastRatio(Argb a, Argb b);

// Where every tile of side `side` goes in an area of `width` by `height`, row by row from the top left;
// the last row and column may stick out of the area (the painter clips them).
struct TileSpot {
  double x = 0, y = 0;
  bool operator==(const TileSpot&) const = default;
};
std::vector<TileSpot> tileSpots(double width, double height, double side);

// Gives the tile picture of an asset name ("assets/wallpapers/doodle.png"), or null when it cannot be
// read. Tile pictures are drawn at scale 2: a 256-pixel picture covers 128 logical pixels.
using WallpaperTiles = std::function<Cairo::RefPtr<Cairo::ImageSurface>(const std::string& asset)>;

// The folder that holds "assets/": the folder of the loaded module with this code (the installed
// application keeps its assets beside it).
std::filesystem::path wallpaperAssetRoot();

// Reads tiles under `root`, keeping each picture by its asset name for the life of the process, so
// a chat opened again or a palette swapped back decodes nothing. A failure is not kept: the next
// lookup tries the file again. Main thread only.
WallpaperTiles assetTiles(std::filesystem::path root = wallpaperAssetRoot());

// Fills all the space it is given with the wallpaper `name`. It resolves the tile picture whenever it
// draws, so a palette swap (which redraws every view) brings the other theme's picture; a tile that
// cannot be read leaves the layer flat in the palette's chatBg until another picture is resolved.
class WallpaperLayer : public Gtk::DrawingArea {
 public:
  static constexpr double kTileScale = 2;

  explicit WallpaperLayer(std::string name, WallpaperTiles tiles = assetTiles());

  void setWallpaper(std::string name);
  const std::string& wallpaper() const { return _name; }

  // What the last draw resolved: the asset shown ("" for a flat wallpaper), whether it failed, and
  // the colour under the tiles.
  const std::string& shownAsset() const { return _asset; }
  bool failed() const { return _failed; }
  Argb colour() const;

  // Paints the layer's look into `cr` over an area of `width` by `height`, at `deviceScale`.
  void paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height, int deviceScale);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void resolve();

  std::string _name;
  WallpaperTiles _tiles;
  std::string _asset;
  Cairo::RefPtr<Cairo::ImageSurface> _tile;
  bool _failed = false;
};

}  // namespace plimo
