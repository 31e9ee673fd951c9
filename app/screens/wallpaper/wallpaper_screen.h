#pragma once

// The chat wallpaper chooser: a live preview of a short sample conversation on the wallpaper in force
// and a grid of every wallpaper of the catalogue. A tap on a tile chooses it at once (the state sets
// the wallpaper of the palette in force); the highlight moves when the state or the theme notifies,
// never by the tap itself. At least 760 wide the preview and the grid sit side by side; narrower,
// one scrolling column holds the preview above the grid.

#include <gtkmm/box.h>
#include <gtkmm/grid.h>
#include <gtkmm/scrolledwindow.h>

#include <memory>
#include <string>
#include <vector>

#include "app/appearance/theme_controller.h"
#include "app/async/change_watch.h"
#include "app/screens/settings/settings_rows.h"
#include "app/state/app_state.h"

namespace plimo {

class WallpaperPreview;
class WallpaperOption;

class WallpaperScreen : public Gtk::Box {
 public:
  static constexpr int kSideBySideWidth = 760;
  static constexpr int kGridColumn = 400;
  static constexpr int kPreviewMin = 250;
  static constexpr int kPreviewMax = 360;

  // `state` and `themes` must outlive the screen.
  WallpaperScreen(AppState& state, ThemeController& themes);
  ~WallpaperScreen() override;

  // The highlighted wallpaper's id ("" for the default).
  const std::string& highlighted() const { return _highlighted; }
  bool sideBySide() const { return _sideBySide; }
  // How many notifications of the state reached the screen.
  int64_t wakes() const { return _wakes; }  // test seam
  // The preview's height in the single column, for the body's height.
  static int previewHeight(int bodyHeight);

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  void _refresh();
  void _arrange(bool sideBySide);
  void _showArrangement();

  AppState& _state;
  ThemeController& _themes;
  std::string _highlighted;
  bool _sideBySide = false;
  bool _arranged = false;
  int _bodyHeight = 0;

  SettingsBar _bar;
  std::unique_ptr<WallpaperPreview> _preview;
  Gtk::Grid _grid;
  std::vector<std::unique_ptr<WallpaperOption>> _options;
  // The two arrangements; the preview and the grid move between them.
  Gtk::Box _wide{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::ScrolledWindow _gridScroll;
  Gtk::ScrolledWindow _columnScroll;
  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL, 18};
  sigc::connection _rearrange;
  // The core (the light wallpaper is a synced setting) and the theme sync: no other area wakes it.
  async::ChangeWatch _stateChanged;
  int64_t _wakes = 0;
};

}  // namespace plimo
