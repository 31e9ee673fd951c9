/*
 * Implements the shared frame of a section: its visibility flag, its app bar with the reconnecting
 * pill, and the interception of Back. The flag and the interceptor work together: ClearOnBack
 * finds the nearest TabVisible among its ancestors, listens to it, and joins or leaves the
 * enclosing route as the flag, its own active state or its place in the widget tree changes. The
 * pill needs no calls from the bar, as it follows the connection health by itself.
 */
#include "app/screens/home/section_frame.h"

#include <atk/atk.h>

#include <exception>

#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/screens/home/home_frame_styles.h"
#include "app/state/health/connection_health.h"
#include "toolkit/control_key.h"

namespace plimo {
// ---- TabVisible ----------------------------------------------------------------------------------

TabVisible::TabVisible(Gtk::Widget& child, bool visible) : _visible(visible) {
  add(child);
  set_hexpand(true);
  set_vexpand(true);
}

void TabVisible::setVisible(bool visible) {
  if (visible == _visible) return;
  // Stored before the signal goes out, because listeners such as `ClearOnBack::_sync` read the
  // flag back instead of receiving it.
  _visible = visible;
  _changed.emit();
}

TabVisible* TabVisible::above(Gtk::Widget& widget) {
  for (Gtk::Widget* at = &widget; at != nullptr; at = at->get_parent()) {
    if (auto* found = dynamic_cast<TabVisible*>(at)) return found;
  }
  return nullptr;
}

bool TabVisible::of(Gtk::Widget& widget) {
  TabVisible* found = above(widget);
  // A widget outside any section page counts as shown, so ClearOnBack also works there.
  return found == nullptr || found->visible();
}

// ---- ReconnectingPill ----------------------------------------------------------------------------

ReconnectingPill::ReconnectingPill(ConnectionHealth& health) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6), _health(health) {
  installHomeFrameStyles();
  toolkit::setControlKey(*this, "connecting");
  get_style_context()->add_class("connecting-pill");
  set_valign(Gtk::ALIGN_CENTER);
  toolkit::setControlKey(_dot, "connecting-dot");
  _dot.get_style_context()->add_class("connecting-dot");
  _dot.set_valign(Gtk::ALIGN_CENTER);
  _text.set_text(std::string(tr("Đang kết nối lại…")));
  _text.get_style_context()->add_class("connecting-text");
  _text.set_ellipsize(Pango::ELLIPSIZE_END);
  _text.set_single_line_mode(true);
  pack_start(_dot, Gtk::PACK_SHRINK);
  pack_start(_text, Gtk::PACK_SHRINK);
  // One node for assistive tools, announced as it comes and goes.
  AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(gobj()));
  atk_object_set_role(accessible, ATK_ROLE_STATUSBAR);
  atk_object_set_name(accessible, std::string(tr("Đang kết nối lại…")).c_str());
  show_all();
  // The order matters: show_all first makes the dot and the text visible, then the flag keeps a
  // parent's show_all from revealing the pill, and `_follow` sets the pill's real state.
  set_no_show_all(true);
  _follow();
  // Tracked: the connection ends with the pill. Only the indicator's own changes wake it.
  _health.changes().signalChanged().connect(sigc::mem_fun(*this, &ReconnectingPill::_follow));
}

void ReconnectingPill::_follow() {
  const bool on = _health.reconnecting();
  if (on != get_visible()) set_visible(on);
}

// ---- SectionAppBar -------------------------------------------------------------------------------

SectionAppBar::SectionAppBar(AppState& state, Gtk::Widget& leading, const std::string& title)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), _pill(state.health()) {
  installHomeFrameStyles();
  get_style_context()->add_class("section-app-bar");
  toolkit::setControlKey(_title, "section-title");
  _title.set_text(title);
  _title.get_style_context()->add_class("section-title");
  _title.set_ellipsize(Pango::ELLIPSIZE_END);
  _title.set_xalign(0);
  _row.pack_start(leading, Gtk::PACK_SHRINK);
  _row.pack_start(_title, Gtk::PACK_SHRINK, 6);
  _row.pack_start(_pill, Gtk::PACK_SHRINK);
  pack_start(_row, Gtk::PACK_EXPAND_WIDGET);
  pack_end(_actions, Gtk::PACK_SHRINK);
  _row.set_valign(Gtk::ALIGN_CENTER);
  _actions.set_valign(Gtk::ALIGN_CENTER);
}

void SectionAppBar::addAction(Gtk::Widget& action) {
  _actions.pack_start(action, Gtk::PACK_SHRINK);
  action.show_all();
}

// ---- ClearOnBack ---------------------------------------------------------------------------------

ClearOnBack::ClearOnBack(Gtk::Widget& child, bool active, std::function<void()> onBack)
    : _active(active), _onBack(std::move(onBack)) {
  add(child);
  // At construction there is no parent yet, so neither section nor route can be found. This signal
  // comes when the widget is put under a window or taken out of it, and the search runs then.
  signal_hierarchy_changed().connect(sigc::hide(sigc::mem_fun(*this, &ClearOnBack::_follow)));
}

ClearOnBack::~ClearOnBack() {
  _tabWatch.disconnect();
}

void ClearOnBack::setActive(bool active) {
  if (active == _active) return;
  _active = active;
  _sync();
}

void ClearOnBack::_follow() {
  TabVisible* tab = TabVisible::above(*this);
  // Reconnects only when the section above is a different one, so repeated hierarchy changes do
  // not stack up connections.
  if (tab != _tab) {
    _tabWatch.disconnect();
    _tab = tab;
    if (_tab != nullptr) _tabWatch = _tab->signalChanged().connect(sigc::mem_fun(*this, &ClearOnBack::_sync));
  }
  _sync();
}

void ClearOnBack::_sync() {
  toolkit::Route* route = toolkit::Route::of(*this);
  const bool want = _active && TabVisible::of(*this);
  // Leaving comes before joining. Moved from route A to route B while wanted, the entry leaves A
  // here, has no route, and joins B on the next line. When not wanted it only leaves, and when
  // nothing changed neither line acts, so it is not registered twice.
  if (entryRoute() != nullptr && (route != entryRoute() || !want)) leaveRoute();
  if (entryRoute() == nullptr && want && route != nullptr) route->addPopEntry(*this);
}

void ClearOnBack::popInvoked(bool didPop) {
  // Only a refused pop is ours: a pop that happened took the section with it.
  if (didPop) return;
  try {
    if (_onBack) _onBack();
  } catch (const std::exception& e) {
    logError("home", e);
  }
}

}  // namespace plimo
