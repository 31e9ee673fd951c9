// Wallpapers: the catalogue and its lookup, the palette to draw with on a wallpaper, the tile assets
// (every tiled wallpaper in both themes), and the layer in a real window: the picture it resolves for
// the palette in force, a flat wallpaper, a missing picture, and pictures of each wallpaper saved for
// a person to look at.

#include <gtest/gtest.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/controls/glass_surface.h"
#include "app/controls/theme_css.h"
#include "app/controls/wallpaper.h"
#include "tests/support/gtk/widget_probe.h"

namespace plimo::testing {
namespace {

// Root of the source tree. Asset names are relative paths such as "assets/wallpapers/doodle.png",
// so joining them to it lets the tests read the real tiles whatever the working directory is.
const std::filesystem::path kSource = PLIMO_SOURCE_DIR;

// The palette in force for one test; the dark palette again afterwards.
class WallpaperTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initGtk(); }
  // The palette in force is shared by the whole process, so a test that left the light one behind
  // would change what later tests see.
  ~WallpaperTest() override { PlimoPalette::setCurrent(PlimoPalette::dark()); }
  // Call it before looking up a wallpaper: bases and asset names depend on the palette in force.
  void use(Brightness brightness) { PlimoPalette::setCurrent(PlimoPalette::forBrightness(brightness)); }
};

TEST_F(WallpaperTest, TheLookupFallsBackToTheDefaultWhichCarriesThePalettesChatColour) {
  for (Brightness brightness : {Brightness::dark, Brightness::light}) {
    use(brightness);
    // Names match exactly: another case or a trailing space is an unknown name and gives the
    // default entry, whose own name is empty.
    for (const char* name : {"", "nope", "Doodle", "doodle "}) {
      SCOPED_TRACE(name);
      const Wallpaper entry = wallpaperFor(name);
      EXPECT_EQ(entry.name, "");
      EXPECT_FALSE(entry.tiled());
      EXPECT_EQ(entry.base(), PlimoPalette::current().chatBg);
    }
  }
  // The loop compares the base with the palette itself; these fixed values also catch a change to
  // the palette's chat colour.
  use(Brightness::dark);
  EXPECT_EQ(wallpaperFor("").base(), 0xFF0B1020u);
  use(Brightness::light);
  EXPECT_EQ(wallpaperFor("").base(), 0xFFECEDF0u);
}

TEST_F(WallpaperTest, BaseTilingAndAssetFollowThePaletteInForce) {
  struct Case {
    const char* name;
    Brightness brightness;
    Argb base;
    bool tiled;
    const char* asset;
  };
  // A light asset carries "-light" before its extension and a dark one has no suffix. Graphite
  // names an asset although it is not tiled, so `tiled()`, not an empty asset name, tells whether
  // there is a tile to draw.
  const Case cases[] = {
      {"doodle", Brightness::dark, 0xFF0B1221, true, "assets/wallpapers/doodle.png"},
      {"doodle", Brightness::light, 0xFFE8EEEC, true, "assets/wallpapers/doodle-light.png"},
      {"waves", Brightness::light, 0xFFE6ECF1, true, "assets/wallpapers/waves-light.png"},
      {"stars", Brightness::dark, 0xFF080B17, true, "assets/wallpapers/stars.png"},
      {"leaves", Brightness::light, 0xFFE7EEE9, true, "assets/wallpapers/leaves-light.png"},
      {"deco", Brightness::dark, 0xFF100F18, true, "assets/wallpapers/deco.png"},
      {"graphite", Brightness::dark, 0xFF101114, false, "assets/wallpapers/graphite.png"},
      {"graphite", Brightness::light, 0xFFE3E4E7, false, "assets/wallpapers/graphite-light.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.brightness == Brightness::light ? " light" : " dark"));
    use(c.brightness);
    const Wallpaper entry = wallpaperFor(c.name);
    EXPECT_EQ(entry.name, c.name);
    EXPECT_EQ(entry.base(), c.base);
    EXPECT_EQ(entry.tiled(), c.tiled);
    EXPECT_EQ(entry.asset(), c.asset);
  }
  std::vector<std::string> names;
  for (const Wallpaper& entry : wallpapers()) names.push_back(entry.name);
  // Pins the order as well as the names, with the default first. A wallpaper added to the
  // catalogue has to be added here.
  EXPECT_EQ(names, (std::vector<std::string>{"", "doodle", "waves", "stars", "leaves", "deco", "graphite"}));
  EXPECT_EQ(wallpaperName(wallpaperFor("stars")), "Sao đêm");
}

TEST_F(WallpaperTest, EveryTiledWallpaperHasADecodableTileInBothThemes) {
  int read = 0;
  for (Brightness brightness : {Brightness::dark, Brightness::light}) {
    use(brightness);
    for (const Wallpaper& entry : wallpapers()) {
      if (!entry.tiled()) continue;
      SCOPED_TRACE(entry.asset());
      const auto picture = Cairo::ImageSurface::create_from_png((kSource / entry.asset()).string());
      ASSERT_TRUE(picture);
      EXPECT_EQ(picture->get_width(), 256);
      EXPECT_EQ(picture->get_height(), 256);
      // Something is drawn on it, and it is not opaque: the base colour shows through.
      picture->flush();
      int inked = 0, clear = 0;
      for (int y = 0; y < 256; ++y) {
        // Rows are `get_stride()` bytes apart, which need not equal the width times four.
        const auto* row = reinterpret_cast<const uint32_t*>(picture->get_data() + y * picture->get_stride());
        // The top byte is alpha: anything above zero counts as ink. Of the 65,536 pixels, more
        // than 32,768 must be fully clear.
        for (int x = 0; x < 256; ++x) ((row[x] >> 24) ? inked : clear)++;
      }
      EXPECT_GT(inked, 500);
      EXPECT_GT(clear, 256 * 256 / 2);
      ++read;
    }
  }
  // Five tiled wallpapers in two themes. The count keeps the test from passing when the loop has
  // skipped everything; a new tiled wallpaper raises it by two.
  EXPECT_EQ(read, 10);
  EXPECT_TRUE(std::filesystem::exists(kSource / "assets/wallpapers/ATTRIBUTION.md"));
}

TEST_F(WallpaperTest, InkKeepsThePaletteInForceOnEveryCatalogueBaseButTurnsDarkOnAPaleGreyBase) {
  // The two ends of the scale: white on black is (1 + 0.05) / (0 + 0.05) = 21, and a colour on
  // itself is 1.
  EXPECT_NEAR(contrastRatio(0xFF000000, 0xFFFFFFFF), 21.0, 1e-9);
  EXPECT_NEAR(contrastRatio(0xFF777777, 0xFF777777), 1.0, 1e-9);
  for (Brightness brightness : {Brightness::dark, Brightness::light}) {
    use(brightness);
    for (const Wallpaper& entry : wallpapers()) {
      SCOPED_TRACE(entry.name);
      // Compares addresses: `wallInk` has to return the palette in force itself, not an equal
      // copy.
      EXPECT_EQ(&wallInk(entry.name), &PlimoPalette::current());
      EXPECT_FALSE(wallStartIsDark(entry.name));
    }
  }
  // The rule itself: on a mid grey the dark palette's muted reads better than the light one's.
  use(Brightness::light);
  const Argb grey = 0xFF6A6E75;
  // `wallInk` is asked by wallpaper name, so for a bare colour the two contrast ratios are
  // compared directly.
  EXPECT_GT(contrastRatio(PlimoPalette::dark().muted, grey), contrastRatio(PlimoPalette::light().muted, grey));
}

TEST_F(WallpaperTest, TilesCoverTheAreaRowByRowAndStickOutOnlyAtTheFarEdges) {
  // Columns start at 0, 128 and 256, the last one reaching 384 past the 300 px edge; rows start at
  // 0 and 128. That makes six tiles, listed row by row.
  const std::vector<TileSpot> spots = tileSpots(300, 200, 128);
  EXPECT_EQ(spots, (std::vector<TileSpot>{{0, 0}, {128, 0}, {256, 0}, {0, 128}, {128, 128}, {256, 128}}));
  // An exact fit adds no extra column or row. An empty area or a tile side of 0 gives no tiles at
  // all.
  EXPECT_EQ(tileSpots(256, 128, 128).size(), 2u);
  EXPECT_TRUE(tileSpots(0, 100, 128).empty());
  EXPECT_TRUE(tileSpots(100, 100, 0).empty());
}

// A window holding one layer, with the tile lookups it makes counted.
class LayerInWindow : public WallpaperTest {
 protected:
  // Opens the window at 300 × 200, the size that the tests' sample points rely on. Passing another
  // `root` makes the layer look for its tiles there.
  void open(const std::string& name, std::filesystem::path root = kSource) {
    auto source = assetTiles(root);
    // `source` is captured by value because the layer goes on using the lookup after `open` has
    // returned. The count goes up before the lookup, so a failed one is counted too.
    layer = std::make_unique<WallpaperLayer>(name, [this, source](const std::string& asset) {
      ++lookups[asset];
      return source(asset);
    });
    window.set_default_size(300, 200);
    window.add(*layer);
    window.show_all();
    ASSERT_TRUE(waitFor([&] { return layer->get_allocated_width() == 300; }));
    // Called for the drawing it causes, not for the colour: the checks that follow need the layer
    // to have been drawn once.
    pixelAt(window, 1, 1);
  }
  // Runs before the base destructor puts the dark palette back, so the layer is already out of the
  // window when the palette changes.
  ~LayerInWindow() override {
    window.remove();
    pump();
  }
  // Drops the alpha byte, since `pixelAt` gives colours as plain 0xRRGGBB.
  uint32_t rgb(Argb colour) { return colour & 0xFFFFFF; }

  std::unique_ptr<WallpaperLayer> layer;
  std::map<std::string, int> lookups;
  Gtk::Window window;
};

TEST_F(LayerInWindow, DoodleTakesTheThemesOwnPictureOverItsBaseAndASwapResolvesTheOtherOne) {
  open("doodle");
  EXPECT_EQ(layer->shownAsset(), "assets/wallpapers/doodle.png");
  EXPECT_FALSE(layer->failed());
  EXPECT_EQ(layer->colour(), 0xFF0B1221u);
  // The corner of a tile has no glyph: the base shows; somewhere a glyph is drawn over it.
  EXPECT_EQ(pixelAt(window, 0, 0), rgb(0xFF0B1221));

  use(Brightness::light);
  // The palette swap alone is not enough for the check below; this draw lets the layer pick the
  // other theme's picture.
  pixelAt(window, 1, 1);
  EXPECT_EQ(layer->shownAsset(), "assets/wallpapers/doodle-light.png");
  EXPECT_EQ(pixelAt(window, 0, 0), rgb(0xFFE8EEEC));
  EXPECT_EQ(lookups, (std::map<std::string, int>{{"assets/wallpapers/doodle.png", 1},
                                                 {"assets/wallpapers/doodle-light.png", 1}}));
  // Drawing again asks for nothing more.
  pixelAt(window, 1, 1);
  // The size is checked first because `operator[]` on the next line would add a missing key.
  EXPECT_EQ(lookups.size(), 2u);
  EXPECT_EQ(lookups["assets/wallpapers/doodle-light.png"], 1);
}

TEST_F(LayerInWindow, GraphiteIsFlatAndLoadsNoPicture) {
  open("graphite");
  EXPECT_EQ(layer->shownAsset(), "");
  // Graphite does name an asset, so this shows that the layer leaves a flat wallpaper's picture
  // alone.
  EXPECT_TRUE(lookups.empty());
  for (auto [x, y] : {std::pair{0, 0}, {150, 100}, {299, 199}}) EXPECT_EQ(pixelAt(window, x, y), rgb(0xFF101114));
}

TEST_F(LayerInWindow, TwoNamesThatFallBackToTheDefaultReloadNothing) {
  open("");
  layer->setWallpaper("not-a-wallpaper");
  // Each read draws the window, giving the layer the chance to load something after each change of
  // name.
  EXPECT_EQ(pixelAt(window, 150, 100), rgb(PlimoPalette::dark().chatBg));
  layer->setWallpaper("");
  EXPECT_EQ(pixelAt(window, 150, 100), rgb(PlimoPalette::dark().chatBg));
  EXPECT_TRUE(lookups.empty());
}

TEST_F(LayerInWindow, AMissingPictureLeavesTheLayerFlatInTheChatColourUntilAnotherIsPicked) {
  // The folder exists but holds no tiles, so what fails is finding the picture, not opening its
  // folder.
  const std::filesystem::path empty = std::filesystem::temp_directory_path() / "plimo-no-wallpapers";
  std::filesystem::create_directories(empty);
  open("waves", empty);
  EXPECT_TRUE(layer->failed());
  // The fallback is the palette's chat colour, not the base that waves itself has.
  EXPECT_EQ(layer->colour(), PlimoPalette::dark().chatBg);
  for (auto [x, y] : {std::pair{0, 0}, {150, 100}, {299, 199}}) {
    EXPECT_EQ(pixelAt(window, x, y), rgb(PlimoPalette::dark().chatBg));
  }
  // A flat wallpaper has nothing to fail.
  layer->setWallpaper("graphite");
  EXPECT_EQ(pixelAt(window, 150, 100), rgb(0xFF101114));
  EXPECT_FALSE(layer->failed());
}

// A chat drawn on the wallpaper: bubbles in the palette in force, for the pictures.
class MiniChat : public Gtk::DrawingArea {
 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    // Read on each draw, so the bubbles follow whichever palette is in force at that moment.
    const PlimoPalette& p = PlimoPalette::current();
    const double w = get_allocated_width();
    for (int i = 0; i < 5; ++i) {
      const bool mine = i % 2 == 1;
      // Varies the widths without randomness, so the saved pictures stay comparable: 150, 187,
      // 224, 181 and 218.
      const double width = 150 + (i * 37) % 80;
      // Bubbles are 42 high and 62 apart, leaving gaps of 20. The fifth ends at 24 + 248 + 42 =
      // 314, inside the 340 px window.
      addRoundedRect(cr, mine ? w - width - 16 : 16, 24 + i * 62, width, 42, 14);
      setSourceColour(cr, mine ? p.mineBubble : p.theirBubble);
      cr->fill();
    }
    return true;
  }
};

TEST_F(WallpaperTest, EachTiledWallpaperBehindAChatInBothPalettesIsSavedAsAPicture) {
  for (Brightness brightness : {Brightness::dark, Brightness::light}) {
    use(brightness);
    for (const Wallpaper& entry : wallpapers()) {
      if (!entry.tiled()) continue;
      // Declared before the widgets it shows, so it is destroyed after them; each picture gets a
      // window of its own.
      Gtk::Window window;
      Gtk::Overlay overlay;
      WallpaperLayer layer(entry.name, assetTiles(kSource));
      MiniChat chat;
      overlay.add(layer);
      overlay.add_overlay(chat);
      window.set_default_size(420, 340);
      window.add(overlay);
      window.show_all();
      ASSERT_TRUE(waitFor([&] { return layer.get_allocated_width() == 420; }));
      const std::string name =
          "wallpaper-" + entry.name + (brightness == Brightness::light ? "-light" : "-dark");
      EXPECT_TRUE(std::filesystem::exists(saveScreenshot(window, name)));
      EXPECT_FALSE(layer.failed()) << name;
      // The bubbles start at x = 16 and y = 24 or further in, so the corner shows the wallpaper
      // alone, and there the tile lets the base through.
      EXPECT_EQ(pixelAt(window, 0, 0), entry.base() & 0xFFFFFF) << name;
      window.remove();
    }
  }
}

}  // namespace
}  // namespace plimo::testing
