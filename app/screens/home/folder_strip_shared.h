#pragma once

// What the folder strip's files share (folder_tab_strip.cc, folder_strip_arrange.cc,
// folder_tab_menu.cc, folder_sheet.cc): the strip's own colours, the pill, and the small painted
// widgets the strip owns. Private to those files.

#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "app/appearance/plimo_palette.h"
#include "app/controls/accessible_actions.h"
#include "app/screens/home/folder_tab_strip.h"

namespace plimo::strip_paint {

// The folder strip's own colours, one set per brightness (the theme names them @plimo_folder_*), for
// what the strip paints. Its labels take theirs from the style sheet (the classes below), so that they
// follow a theme switch.
inline Argb thumbFill() { return palette::tone(0xFF243058, 0xFFE2F0ED); }
inline Argb thumbEdge() { return palette::tone(0xFF33407A, 0xFFE3E5E8); }
inline Argb stripFill() { return palette::tone(0xFF0E1430, 0xFFEEEFF1); }
inline Argb scrimFill() { return palette::tone(0x9E0B1020, 0x520E1430); }
inline Argb liftedEdge() { return palette::tone(0xFF14B8A6, 0xFF0D9488); }
inline Argb hiddenDot() { return palette::tone(0xFF14B8A6, 0xFF0D9488); }
// The dimming below the strip in arrange mode: its own colour in the dark theme, the palette's scrim
// in the light one.
inline Argb shieldFill() { return palette::tone(0x8C0B1020, PlimoPalette::current().scrim); }

inline std::string idKey(std::optional<int64_t> id) { return id ? std::to_string(*id) : "all"; }

// A tab's label in the tab colour, and in the selected colour (@plimo_folder_selected_text).
constexpr const char* kTabText = "folder-tab-text";
constexpr const char* kSelectedText = "folder-tab-selected-text";
// A pill (radius half the height) as the current path.
void pill(const Cairo::RefPtr<Cairo::Context>& cr, const TabBox& box);
// A glyph of the icon font at `size` px (managed).
Gtk::Label* glyph(const char* name, int size);
// The 7 px dot on the overflow chevron: `hiddenDot` ringed 1.5 px with the strip's fill.
// Windowless, so that a click on it reaches the chevron beneath.
class HiddenDot : public Gtk::Box {
 public:
  HiddenDot() {
    set_size_request(7, 7);
    set_margin_end(6);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
};

// The strip's style sheet beyond the home list's (menus, arrange mode, the sheet); once per screen.
void useStripStyle();

}  // namespace plimo::strip_paint

namespace plimo {

// The row of tabs; the thumb is painted behind them, inside the scrolled content, so that it scrolls
// with them. In arrange mode the drop marker is painted over them instead.
class FolderTabStrip::Row : public Gtk::Box {
 public:
  explicit Row(FolderTabStrip& strip);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  FolderTabStrip& _strip;
};

// A tab's tap area: grows about its centre while its menu is open. Its menu's entries are also its
// accessibility actions.
class FolderTabStrip::TabButton : public ActionsButton {
 public:
  TabButton() : Glib::ObjectBase("PlimoFolderTabButton"), ActionsButton("PlimoFolderTabButton") {}
  // Heads for `target` from the scale shown now, over kLift from `nowMs`; at once with `now` true.
  void liftTo(double target, int64_t nowMs, bool now);
  // The scale at `nowMs`; false once it stands at its target.
  bool step(int64_t nowMs);
  double scale() const { return _scale; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  double _scale = 1;
  double _from = 1;
  double _target = 1;
  int64_t _startMs = 0;
};

// A folder tab in arrange mode: the label in a dashed pill outline, turned by the strip's wobble.
class FolderTabStrip::MovableTab : public Gtk::EventBox {
 public:
  explicit MovableTab(FolderTabStrip& strip) : _strip(strip) {}

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_realize() override;

 private:
  FolderTabStrip& _strip;
};

// One rectangle of the shield over the window in arrange mode: it takes every press on its area and
// ends arrange mode; the panel below the strip dims what it covers.
class FolderTabStrip::ShieldPanel : public Gtk::EventBox {
 public:
  ShieldPanel(bool dims, std::function<void()> press);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  bool _dims;
};

// The scrim while a tab's menu is open: the whole window dimmed but for a pill-shaped hole around the
// held tab. It takes no presses: it has no window of its own to take them.
class FolderTabStrip::Scrim : public Gtk::Box {
 public:
  explicit Scrim(FolderTabStrip& strip);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  FolderTabStrip& _strip;
};

}  // namespace plimo
