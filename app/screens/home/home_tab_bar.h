#pragma once

// The three home sections as a person switches them: the tab bar at the bottom of the narrow home
// screen, and the face each section shows there and (in its compact form) at the top of the folder
// rail: the section's icon, its name and, while something is unread or missed, a count badge.

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/togglebutton.h>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/controls/unread_badge.h"
#include "app/records/home_tab.h"

namespace plimo {

// The sections in the order of the bar, the section stack and Control+1, 2 and 3.
inline constexpr std::array<HomeTab, 3> kHomeTabs{HomeTab::bot, HomeTab::people, HomeTab::calls};

using TabBadges = std::map<HomeTab, TabBadge>;

// The section's localised name, also the title of its screen.
std::string homeTabTitle(HomeTab tab);
// What assistive tools read for a face: the name, and the unread or missed count when there is one.
std::string homeTabLabel(HomeTab tab, std::optional<TabBadge> badge);

class HomeTabFace : public Gtk::ToggleButton {
 public:
  struct Inputs {
    HomeTab tab = HomeTab::bot;
    bool selected = false;
    std::optional<TabBadge> badge;
    // The rail's tile; else a cell of the bar.
    bool compact = false;
  };

  HomeTabFace(Inputs inputs, std::function<void()> onTap, std::function<void()> onSecondaryTap = {});

  // Updates only what changed.
  void setSelected(bool selected);
  void setBadge(std::optional<TabBadge> badge);
  const Inputs& inputs() const { return _in; }
  // The badge as shown: its text, "" while hidden.
  std::string shownBadge() const;
  const UnreadBadge& badge() const { return _badge; }

 protected:
  void on_toggled() override;

 private:
  void _restyle();

  Inputs _in;
  std::function<void()> _onTap;
  std::function<void()> _onSecondaryTap;
  bool _setting = false;
  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL, 3};
  Gtk::Overlay _iconArea;
  Gtk::Box _iconBox{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Label _icon;
  UnreadBadge _badge;
  Gtk::Label _name;
};

class HomeTabBar : public Gtk::Box {
 public:
  HomeTabBar(HomeTab tab, const TabBadges& badges, std::function<void(HomeTab)> onSelect);

  // Updates only the faces whose inputs changed.
  void update(HomeTab tab, const TabBadges& badges);
  HomeTabFace& face(HomeTab tab) { return *_faces[static_cast<size_t>(tab)]; }

 private:
  std::array<std::unique_ptr<HomeTabFace>, 3> _faces;
};

}  // namespace plimo
