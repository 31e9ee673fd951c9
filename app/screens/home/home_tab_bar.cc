/*
 * Draws the section switch of the home screen: one toggle button for each section, with icon, name
 * and count badge, which HomeTabBar sets in a row. A press doesn't select anything by itself: the
 * face puts its toggle back and reports the tap, and the owner answers through setSelected, or
 * through update for the whole bar. Selection and badge reach the screen and the accessible name
 * in _restyle. Setting the toggle from code fires on_toggled again, so _setting marks those calls
 * as not coming from the user.
 */
#include "app/screens/home/home_tab_bar.h"

#include <atk/atk.h>

#include <exception>

#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/screens/home/home_frame_styles.h"
#include "toolkit/control_key.h"

namespace plimo {
namespace {

constexpr int kIconSize = 24;
// The badge hangs this far beyond the icon's right edge and above its top edge.
constexpr int kBadgeRight = 14;
// With the 24 pixel icon the icon area becomes 52 wide (24 + 2 * 14) and 31 high (24 + 7).
constexpr int kBadgeAbove = 7;

// There is no default case, so a compiler can warn when a tab is added without an icon. The return
// at the end covers a value outside the enum; homeTabTitle is built the same way.
const char* iconOf(HomeTab tab) {
  switch (tab) {
    case HomeTab::bot:
      return "smart_toy";
    case HomeTab::people:
      return "chat_bubble";
    case HomeTab::calls:
      return "call";
  }
  return "smart_toy";
}

void setClass(Gtk::Widget& widget, const char* name, bool on) {
  auto style = widget.get_style_context();
  if (on) {
    style->add_class(name);
  } else {
    style->remove_class(name);
  }
}

}  // namespace

std::string homeTabTitle(HomeTab tab) {
  switch (tab) {
    case HomeTab::bot:
      // The section's name reads "Bot" in both languages; the catalogue's "Bot" is a plural elsewhere.
      return "Bot";
    case HomeTab::people:
      return std::string(tr("Trò chuyện"));
    case HomeTab::calls:
      return std::string(tr("Cuộc gọi"));
  }
  return "Bot";
}

std::string homeTabLabel(HomeTab tab, std::optional<TabBadge> badge) {
  std::string label = homeTabTitle(tab);
  // No badge, zero and a negative count all give the bare title. Three missed calls give the
  // title, a comma and the missed-calls phrase with 3 for {n}.
  const int64_t count = badge ? badge->count : 0;
  if (count <= 0) return label;
  // The full count: the badge may cut it to "99+", the label never does.
  return label + ", " + trf(tab == HomeTab::calls ? "{n} cuộc gọi nhỡ" : "{n} tin chưa đọc", {{"n", count}});
}

// ---- HomeTabFace ---------------------------------------------------------------------------------

HomeTabFace::HomeTabFace(Inputs inputs, std::function<void()> onTap, std::function<void()> onSecondaryTap)
    : _in(std::move(inputs)), _onTap(std::move(onTap)), _onSecondaryTap(std::move(onSecondaryTap)) {
  installHomeFrameStyles();
  toolkit::setControlKey(*this, "home-tab-" + std::string(homeTabName(_in.tab)));
  get_style_context()->add_class("home-tab");
  setClass(*this, "compact", _in.compact);
  set_relief(Gtk::RELIEF_NONE);

  _icon.set_text(iconOf(_in.tab));
  _icon.get_style_context()->add_class("plimo-icon");
  _icon.get_style_context()->add_class("home-tab-icon");
  _icon.set_size_request(kIconSize, kIconSize);
  _icon.set_halign(Gtk::ALIGN_CENTER);
  // Aligned to the bottom, so the spare pixels for the badge stay above the icon.
  _icon.set_valign(Gtk::ALIGN_END);
  // The icon area leaves room for the badge beyond the icon's top and right edges, on both sides
  // so that the icon stays centred.
  _iconBox.set_size_request(kIconSize + 2 * kBadgeRight, kIconSize + kBadgeAbove);
  _iconBox.pack_end(_icon, Gtk::PACK_SHRINK);
  _iconArea.add(_iconBox);
  toolkit::setControlKey(_badge, "home-tab-unread-" + std::string(homeTabName(_in.tab)));
  _badge.setScale(0.8);
  _badge.set_halign(Gtk::ALIGN_END);
  _badge.set_valign(Gtk::ALIGN_START);
  // An overlay child adds nothing to the size of the area, so the icon doesn't move when the badge
  // comes or goes.
  _iconArea.add_overlay(_badge);
  _iconArea.set_halign(Gtk::ALIGN_CENTER);

  _name.get_style_context()->add_class("home-tab-name");
  _name.set_text(homeTabTitle(_in.tab));
  _name.set_ellipsize(Pango::ELLIPSIZE_END);
  _name.set_single_line_mode(true);
  _name.set_justify(Gtk::JUSTIFY_CENTER);

  _column.pack_start(_iconArea, Gtk::PACK_SHRINK);
  _column.pack_start(_name, Gtk::PACK_SHRINK);
  _column.set_halign(Gtk::ALIGN_CENTER);
  _column.set_valign(Gtk::ALIGN_CENTER);
  add(_column);
  if (_in.compact) set_size_request(68, -1);

  signal_button_press_event().connect(
      [this](GdkEventButton* event) {
        // Connected to run ahead of the button's own handling, so false passes a left press on to
        // it. The type test skips the extra events GTK sends for double and triple clicks, which
        // follow the plain presses.
        if (event->type != GDK_BUTTON_PRESS || event->button != 3) return false;
        // The bar form has no right-click action; the rail form's comes from its owner.
        if (!_in.compact || !_onSecondaryTap) return true;
        try {
          _onSecondaryTap();
        } catch (const std::exception& e) {
          logError("home", e);
        }
        return true;
      },
      false);

  // The order matters: show_all does nothing on a widget that has no_show_all set. The badge's
  // inner parts are shown first, and from then on only _restyle decides whether the badge itself
  // is visible.
  _badge.show_all();
  _badge.set_no_show_all(true);
  _restyle();
}

void HomeTabFace::setSelected(bool selected) {
  // Nothing is lost by returning early, because on_toggled puts the toggle back to this value
  // after each press.
  if (selected == _in.selected) return;
  _in.selected = selected;
  _restyle();
}

void HomeTabFace::setBadge(std::optional<TabBadge> badge) {
  if (badge == _in.badge) return;
  _in.badge = badge;
  _restyle();
}

// Visibility is asked first because _restyle leaves the old text in the badge when the count falls
// to zero.
std::string HomeTabFace::shownBadge() const { return _badge.get_visible() ? _badge.text() : ""; }

void HomeTabFace::on_toggled() {
  Gtk::ToggleButton::on_toggled();
  // Set while set_active is called from here or from _restyle; without it such a change would be
  // reported as a tap.
  if (_setting) return;
  // The face shows the section state; a press only asks for the section, which comes back through
  // setSelected.
  _setting = true;
  // GTK has already flipped the toggle by now. Pressing an unselected tab turns it on, this turns
  // it off again, and it lights up once the owner calls setSelected(true). The toggle is in step
  // before the tap is reported, so the owner may do that from inside _onTap.
  set_active(_in.selected);
  _setting = false;
  try {
    if (_onTap) _onTap();
  } catch (const std::exception& e) {
    logError("home", e);
  }
}

void HomeTabFace::_restyle() {
  _setting = true;
  set_active(_in.selected);
  _setting = false;
  setClass(*this, "selected", _in.selected);
  const int64_t count = _in.badge ? _in.badge->count : 0;
  if (count > 0) _badge.set(count, _in.badge->muted, _in.tab == HomeTab::calls);
  _badge.set_visible(count > 0);
  AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(gobj()));
  // ATK keeps its own copy of the name, so the temporary string may go after the call.
  atk_object_set_name(accessible, homeTabLabel(_in.tab, _in.badge).c_str());
}

// ---- HomeTabBar ----------------------------------------------------------------------------------

HomeTabBar::HomeTabBar(HomeTab tab, const TabBadges& badges, std::function<void(HomeTab)> onSelect)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0) {
  installHomeFrameStyles();
  toolkit::setControlKey(*this, "home-tab-bar");
  get_style_context()->add_class("home-tab-bar");
  set_homogeneous(true);
  set_size_request(-1, 56);
  for (HomeTab each : kHomeTabs) {
    auto found = badges.find(each);
    std::optional<TabBadge> badge;
    if (found != badges.end()) badge = found->second;
    // The enum's number is the index, so _faces needs a place for the highest tab value.
    auto& face = _faces[static_cast<size_t>(each)];
    face = std::make_unique<HomeTabFace>(HomeTabFace::Inputs{.tab = each, .selected = each == tab, .badge = badge},
                                         [onSelect, each] { onSelect(each); });
    pack_start(*face, Gtk::PACK_EXPAND_WIDGET);
  }
}

// Keeps the faces and changes only what differs, since both setters ignore an equal value. A
// section missing from `badges` loses its badge.
void HomeTabBar::update(HomeTab tab, const TabBadges& badges) {
  for (HomeTab each : kHomeTabs) {
    auto found = badges.find(each);
    std::optional<TabBadge> badge;
    if (found != badges.end()) badge = found->second;
    HomeTabFace& one = face(each);
    one.setSelected(each == tab);
    one.setBadge(badge);
  }
}

}  // namespace plimo
