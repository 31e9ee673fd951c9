// The folder strip's tab menus: the entries of each tab, the lifted look of the tab whose menu is
// open, and the scrim that dims the window around it.

#include <glibmm/main.h>
#include <gtkmm/separator.h>

#include <algorithm>

#include "app/async/task.h"
#include "app/controls/menu_guard.h"
#include "app/controls/theme_css.h"
#include "app/screens/home/folder_strip_rules.h"
#include "app/screens/home/folder_strip_shared.h"
#include "app/state/app_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/folders/folders_state.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"
#include "toolkit/overlay_host.h"

namespace toolkit {
bool animationsAllowed(const Gtk::Widget& widget);
}  // namespace toolkit

namespace plimo {

using namespace strip_paint;

// The origin moves to the button's centre, the scale applies there and the origin moves back, so
// at a scale of 1.1 a 100 px wide tab draws from −5 to 105. Only the painting grows: the
// allocation, and with it the place of the neighbouring tabs, stays as it was.
bool FolderTabStrip::TabButton::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (_scale == 1) return Gtk::Button::on_draw(cr);
  const double cx = get_allocated_width() / 2.0;
  const double cy = get_allocated_height() / 2.0;
  cr->save();
  cr->translate(cx, cy);
  cr->scale(_scale, _scale);
  cr->translate(-cx, -cy);
  const bool drawn = Gtk::Button::on_draw(cr);
  cr->restore();
  return drawn;
}

// Asking again for the target already set is ignored, or each menu change would restart a running
// motion. With `now` the start and the end are both the target, so the step at the end lands on it
// whatever the time.
void FolderTabStrip::TabButton::liftTo(double target, int64_t nowMs, bool now) {
  if (target == _target && !now) return;
  _from = now ? target : _scale;
  _target = target;
  _startMs = nowMs;
  step(nowMs);
}

// Moves evenly from _from to _target: halfway through kLift, a lift from 1 to 1.2 stands at 1.1.
// The elapsed share is clamped, so a late frame does not overshoot. At the end the target itself
// is assigned rather than computed, because the result below and the shortcut in on_draw both
// compare exactly.
bool FolderTabStrip::TabButton::step(int64_t nowMs) {
  const double t = std::clamp(double(nowMs - _startMs) / double(kLift.count()), 0.0, 1.0);
  const double scale = t >= 1 ? _target : _from + (_target - _from) * t;
  if (scale != _scale) {
    _scale = scale;
    queue_draw();
  }
  return _scale != _target;
}

FolderTabStrip::Scrim::Scrim(FolderTabStrip& strip) : _strip(strip) {
  set_app_paintable(true);
  toolkit::setControlKey(*this, "folder-menu-scrim");
}

bool FolderTabStrip::Scrim::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // The scrim can stay in the host for a moment after the menu closes, until _hideScrimAfterFrame
  // takes it out; it paints nothing then.
  if (!_strip.heldIndex()) return false;
  cr->rectangle(0, 0, get_allocated_width(), get_allocated_height());
  if (auto hole = _strip.scrimHole()) {
    // The host and this layer share their origin: the hole is in the host's coordinates.
    pill(cr, *hole);
    // Under the even-odd rule the pill inside the rectangle counts as outside and stays unpainted,
    // which makes the hole.
    cr->set_fill_rule(Cairo::FILL_RULE_EVEN_ODD);
  }
  setSourceColour(cr, scrimFill());
  cr->fill();
  return false;
}

// Gives the controller for a folder, or for the "all" tab when there is no id, making it on first
// use and putting it under the guard's watch once. The map owns it, so a rebuilt tab gets the same
// controller back.
toolkit::MenuController& FolderTabStrip::_menuOf(std::optional<int64_t> folderId) {
  auto& controller = _menus[folderId];
  if (!controller) {
    controller = std::make_unique<toolkit::MenuController>();
    _guard.watch(*controller);
  }
  return *controller;
}

void FolderTabStrip::_forgetStaleMenus() {
  // The "all" tab's menu, the one without an id, is listed from the start and so is never dropped
  // here.
  std::vector<std::optional<int64_t>> shown = {std::nullopt};
  for (const ChatFolder& folder : _state.folderState().foldersShownIn(_tab)) shown.push_back(folder.id);
  for (auto it = _menus.begin(); it != _menus.end();) {
    if (std::find(shown.begin(), shown.end(), it->first) == shown.end()) {
      // Closing and forgetting both need the controller, so they come before the pointer is moved
      // out. With the remembered entries erased too, a folder that comes back has its menu filled
      // afresh.
      it->second->close();
      _guard.forget(*it->second);
      _menuEntries.erase(it->first);
      // The dropped tab's anchor still names it until it goes.
      toolkit::releaseAfterDropped(std::move(it->second));
      it = _menus.erase(it);
    } else {
      ++it;
    }
  }
}

// Refreshes a tab's menu from the current state in both its forms: the accessibility actions are
// set on each call, the buttons are made again only when the entries differ. A tab without an
// anchor, such as the "all" tab while arranging, is left alone.
void FolderTabStrip::_fillMenu(Tab& tab) {
  toolkit::MenuAnchor* anchor = tab.anchor;
  if (anchor == nullptr) return;
  FolderMenuInputs inputs{.allTab = !tab.id};
  if (tab.id) {
    inputs.unread = _state.folderState().folderUnreadIn(_tab, *tab.id).count;
    inputs.allMuted = _state.folderState().folderAllMuted(*tab.id);
    inputs.hasChats = !_state.sections().chatsIn(*tab.id).empty();
  } else {
    inputs.unread = _state.sections().tabUnread(_state.sections().chatsInTab(_tab)).count;
  }
  std::vector<FolderMenuEntry> entries = folderMenuEntries(inputs);
  if (auto* button = dynamic_cast<ActionsButton*>(tab.button)) {
    // The entries that can run are the tab's accessibility actions too, as a menu would run them.
    std::vector<AccessibleAction> actions;
    for (const FolderMenuEntry& entry : entries) {
      if (entry.action == FolderMenuAction::divider || !entry.enabled) continue;
      // The entry and the id are captured by value, since the action may run long after this
      // call's locals are gone; track_obj makes the slot empty once the strip is destroyed.
      actions.push_back({entry.label, sigc::track_obj(_guard.unlessOpen([this, entry, folderId = tab.id] {
                                                        _run(entry, folderId);
                                                      }),
                                                      *this)});
    }
    button->setActions(std::move(actions));
  }
  auto known = _menuEntries.find(tab.id);
  // The box given to the anchor in _build is looked for as the first child of the anchor's card.
  // If it is not there the buttons are left out, though the actions above are already set.
  auto* card = dynamic_cast<Gtk::Container*>(&anchor->menu());
  auto* box = card == nullptr || card->get_children().empty() ? nullptr
                                                              : dynamic_cast<Gtk::Box*>(card->get_children().front());
  if (box == nullptr) return;
  // Made again only when an entry changed: an open menu keeps its buttons (and the focus in them).
  if (known != _menuEntries.end() && known->second == entries && !box->get_children().empty()) return;
  // Remembered per folder, not per tab, so the comparison above also works across a rebuild; a new
  // tab's empty box still gets its buttons, because the check asks for children as well. The
  // trailing count is part of the comparison, so a changed badge text makes the buttons again.
  _menuEntries[tab.id] = entries;
  toolkit::dropChildren(*box);
  toolkit::MenuController* controller = &_menuOf(tab.id);
  const std::optional<int64_t> folderId = tab.id;
  for (const FolderMenuEntry& entry : entries) {
    if (entry.action == FolderMenuAction::divider) {
      auto* line = Gtk::manage(new Gtk::Separator());
      line->set_margin_top(4);
      line->set_margin_bottom(4);
      box->pack_start(*line, Gtk::PACK_SHRINK);
      continue;
    }
    auto* button = Gtk::manage(new Gtk::Button());
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    auto* icon = glyph(entry.icon.c_str(), 20);
    icon->get_style_context()->add_class("tile-menu-icon");
    row->pack_start(*icon, Gtk::PACK_SHRINK);
    auto* label = Gtk::manage(new Gtk::Label(entry.label));
    label->set_xalign(0);
    row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
    if (!entry.trailing.empty()) {
      auto* trailing = Gtk::manage(new Gtk::Label(entry.trailing));
      trailing->get_style_context()->add_class("folder-menu-trailing");
      toolkit::setControlKey(*trailing, entry.key + "-count");
      row->pack_end(*trailing, Gtk::PACK_SHRINK);
    }
    if (entry.danger) {
      icon->get_style_context()->add_class("danger");
      label->get_style_context()->add_class("danger");
    }
    button->add(*row);
    button->set_relief(Gtk::RELIEF_NONE);
    button->get_style_context()->add_class("tile-menu-entry");
    button->get_accessible()->set_name(entry.label);
    toolkit::setControlKey(*button, entry.key);
    button->set_sensitive(entry.enabled);
    if (entry.enabled) {
      button->signal_clicked().connect([this, controller, entry, folderId] {
        controller->close();
        // After this turn: arranging rebuilds the tabs, and with them this menu and its buttons.
        Glib::signal_idle().connect_once(
            sigc::track_obj([this, entry, folderId] { _run(entry, folderId); }, *this));
      });
    }
    box->pack_start(*button, Gtk::PACK_SHRINK);
  }
  box->show_all();
}

// Carries out an entry chosen from the menu or as an accessibility action. Entries that act on a
// folder do nothing without an id, and a screen callback that was not set is skipped. Reading
// passes the id on as it is, since no id stands for the "all" tab.
void FolderTabStrip::_run(const FolderMenuEntry& entry, std::optional<int64_t> folderId) {
  switch (entry.action) {
    case FolderMenuAction::read:
      async::spawn(_state.owned(_state.folderState().readFolder(folderId, _tab)), "home");
      break;
    case FolderMenuAction::manage:
      if (_actions.manage) _actions.manage();
      break;
    case FolderMenuAction::add:
      if (_actions.add && folderId) _actions.add(*folderId);
      break;
    case FolderMenuAction::edit:
      if (_actions.edit && folderId) _actions.edit(*folderId);
      break;
    case FolderMenuAction::mute:
    case FolderMenuAction::unmute:
      if (folderId) {
        async::spawn(_state.owned(_state.folderState().muteFolder(*folderId, entry.action == FolderMenuAction::mute)), "home");
      }
      break;
    case FolderMenuAction::arrange:
      arrange();
      break;
    case FolderMenuAction::remove:
      if (_actions.remove && folderId) _actions.remove(*folderId);
      break;
    case FolderMenuAction::divider:
      break;
  }
}

void FolderTabStrip::openMenu(std::optional<int64_t> folderId) {
  if (_guard.menuOpen()) return;
  _openMenu(folderId);
}

// Opens at x, y within `from` when it is given, otherwise where the controller places it. Nothing
// happens while arranging, for a folder that has no controller, or while the strip stands in no
// overlay host.
void FolderTabStrip::_openMenu(std::optional<int64_t> folderId, Gtk::Widget* from, double x, double y) {
  if (_arranging) return;
  auto menu = _menus.find(folderId);
  if (menu == _menus.end()) return;
  toolkit::OverlayHost* host = toolkit::OverlayHost::of(*this);
  if (host == nullptr) return;
  // The scrim first, so that the menu stands above it.
  if (!_scrim) _scrim = std::make_unique<Scrim>(*this);
  // A scrim still in the host from a menu closed a moment ago is used again: its pending removal
  // finds a held tab and leaves it there.
  if (!host->holds(*_scrim)) {
    _scrim->show();
    host->insert(toolkit::OverlayLayer::menus, *_scrim, {}, /*passThrough=*/true);
  }
  if (from != nullptr) {
    menu->second->openAt(*from, x, y);
  } else {
    menu->second->open();
  }
}

// Derived from the controllers on each call. The lift, the labels and the scrim's hole all ask
// here, so there is no separate record of the held tab to keep in step.
std::optional<size_t> FolderTabStrip::heldIndex() const {
  for (size_t i = 0; i < _tabs.size(); ++i) {
    auto menu = _menus.find(_tabs[i].id);
    if (menu != _menus.end() && menu->second->isOpen()) return i;
  }
  return std::nullopt;
}

double FolderTabStrip::tabScale(std::optional<int64_t> folderId) const {
  for (const Tab& tab : _tabs) {
    if (auto* button = dynamic_cast<const TabButton*>(tab.button); button != nullptr && tab.id == folderId) {
      return button->scale();
    }
  }
  // The resting scale also answers for a folder that has no tab button.
  return 1;
}

Gtk::Widget& FolderTabStrip::scrim() {
  if (!_scrim) _scrim = std::make_unique<Scrim>(*this);
  return *_scrim;
}

std::optional<TabBox> FolderTabStrip::scrimHole() const {
  const std::optional<size_t> held = heldIndex();
  toolkit::OverlayHost* host = toolkit::OverlayHost::of(const_cast<FolderTabStrip&>(*this));
  if (!held || host == nullptr) return std::nullopt;
  Gtk::Widget* tab = _tabs[*held].button;
  // An allocation of 1 px or less is what a widget has before it is laid out.
  if (tab == nullptr || !tab->get_realized() || tab->get_allocated_width() <= 1) return std::nullopt;
  int x = 0, y = 0;
  if (!tab->translate_coordinates(*host, 0, 0, x, y)) return std::nullopt;
  const double w = tab->get_allocated_width();
  const double h = tab->get_allocated_height();
  // The hole takes the full lifted size from the start, whatever scale the tab has reached, with 2
  // px to spare on each side. With a width of 80 and a scale of 1.1 it is 92 wide and starts 6 px
  // left of the tab.
  const double holeW = w * kLiftScale + 4;
  const double holeH = h * kLiftScale + 4;
  return TabBox{x + (w - holeW) / 2, y + (h - holeH) / 2, holeW, holeH};
}

// Runs when a menu opens or closes and brings the tabs, their labels and the scrim into line with
// heldIndex. With no menu open no index matches, so each tab heads back to 1.
void FolderTabStrip::_menusChanged() {
  const std::optional<size_t> held = heldIndex();
  for (size_t i = 0; i < _tabs.size(); ++i) {
    auto* button = dynamic_cast<TabButton*>(_tabs[i].button);
    if (button == nullptr) continue;
    const bool lifted = held == i;
    button->liftTo(lifted ? kLiftScale : 1.0, _clock.monotonicMs(), !toolkit::animationsAllowed(*this));
    if (lifted) {
      button->get_style_context()->add_class("lifted");
    } else {
      button->get_style_context()->remove_class("lifted");
    }
    if (_tabs[i].face != nullptr) toolkit::setControlKey(*_tabs[i].face, lifted ? "folder-lifted" : "");
  }
  _follow();
  if (_scrim) _scrim->queue_draw();
  if (!held) _hideScrimAfterFrame();
  // A callback already running picks up the new targets on its next frame.
  if (_liftTick != 0) return;
  // The tabs grow and shrink on the frame clock, timed by the strip's clock.
  _liftTick = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
    bool moving = false;
    for (Tab& tab : _tabs) {
      // step stands on the left of || so that it runs for each tab; the other way round, one
      // moving tab would keep those after it from being stepped.
      if (auto* button = dynamic_cast<TabButton*>(tab.button)) moving = button->step(_clock.monotonicMs()) || moving;
    }
    // Returning false removes the callback, so its id is cleared with it. A stale id would keep
    // the next lift from starting and would be removed a second time by the destructor.
    if (!moving) _liftTick = 0;
    return moving;
  });
}

void FolderTabStrip::_hideScrimAfterFrame() {
  if (!_scrim || _scrimHidePending) return;
  toolkit::OverlayHost* host = toolkit::OverlayHost::of(*_scrim);
  if (host == nullptr) return;
  _scrimHidePending = true;
  std::weak_ptr<bool> alive = _alive;
  // After the frame that shows the tab undimmed; a menu opened meanwhile keeps the scrim.
  Glib::signal_idle().connect_once([this, alive] {
    if (alive.expired()) return;
    // Cleared before the checks below, so that a removal given up for a newly opened menu does not
    // block the next one.
    _scrimHidePending = false;
    if (heldIndex() || !_scrim) return;
    if (toolkit::OverlayHost* host = toolkit::OverlayHost::of(*_scrim)) host->remove(*_scrim);
  });
}

}  // namespace plimo
