#pragma once

// The settings screen's appearance section: one tile per theme (dark, light, following the system),
// each with a miniature chat in that theme's colours, and a note below. Tapping a tile that is not
// chosen runs the action with its theme; the settings screen passes AppState::chooseTheme, which
// applies the theme at once and syncs it with the account, and then shows the new choice here.

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <array>
#include <functional>
#include <memory>

#include "app/appearance/app_theme.h"

namespace plimo {

class AppearanceTile;

class AppearanceSection : public Gtk::Box {
 public:
  AppearanceSection(AppTheme choice, std::function<void(AppTheme)> onChoose);
  ~AppearanceSection() override;

  void setChoice(AppTheme choice);
  AppTheme choice() const { return _choice; }

 private:
  AppTheme _choice;
  std::function<void(AppTheme)> _onChoose;
  Gtk::Box _row{Gtk::ORIENTATION_HORIZONTAL, 10};
  std::array<std::unique_ptr<AppearanceTile>, 3> _tiles;
  Gtk::Label _note;
};

// The tile's label through the text lookup: "Tối", "Sáng" or "Theo hệ thống".
std::string appearanceLabel(AppTheme theme);

}  // namespace plimo
