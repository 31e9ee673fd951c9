// The folder strip's arrange mode: folder tabs that wobble in dashed outlines and are dragged along
// the strip after a short hold, the marker where a drop would put them, scrolling while a dragged tab
// nears an end, the shield over the rest of the window, and the one save at the end.

#include <glibmm/main.h>
#include <gdkmm/seat.h>
#include <gtkmm/adjustment.h>

#include <algorithm>
#include <cmath>

#include "app/async/task.h"
#include "app/controls/menu_guard.h"
#include "app/controls/theme_css.h"
#include "app/localisation/localisation.h"
#include "app/screens/home/folder_rail.h"
#include "app/screens/home/folder_strip_rules.h"
#include "app/screens/home/folder_strip_shared.h"
#include "app/state/app_state.h"
#include "app/state/folders/folders_state.h"
#include "toolkit/control_key.h"
#include "toolkit/overlay_host.h"

namespace toolkit {
bool animationsAllowed(const Gtk::Widget& widget);
}  // namespace toolkit

namespace plimo {

using namespace strip_paint;

namespace {

// The wobble turns each tab at most this far either way, in fractions of a full turn.
constexpr double kWobbleTurn = 0.004;
// The strip's margins belong to its box: 12 px at the sides, 8 px below.
constexpr int kSideMargin = 12;
constexpr int kBottomMargin = 8;

// The shield's four panels around the strip's box, in the host's coordinates.
enum class Side { above, left, right, below };

}  // namespace

bool FolderTabStrip::MovableTab::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  cr->save();
  cr->translate(w / 2, h / 2);
  cr->rotate(_strip.wobbleTurn() * 2 * M_PI);
  cr->translate(-w / 2, -h / 2);
  const bool drawn = Gtk::EventBox::on_draw(cr);
  pill(cr, TabBox{0.5, 0.5, w - 1, h - 1});
  cr->set_line_width(1);
  const std::vector<double> dashes = {4, 4};
  cr->set_dash(dashes, 0);
  setSourceColour(cr, palette::muted());
  cr->stroke();
  cr->restore();
  return drawn;
}

void FolderTabStrip::MovableTab::on_realize() {
  Gtk::EventBox::on_realize();
  // On the tab's own input window, which lies in the strip's window: never on that window itself.
  GdkWindow* parent = gtk_widget_get_window(GTK_WIDGET(gobj()));
  if (parent == nullptr) return;
  auto cursor = Gdk::Cursor::create(get_display(), "grab");
  for (GList* child = gdk_window_peek_children(parent); child != nullptr; child = child->next) {
    auto* window = static_cast<GdkWindow*>(child->data);
    gpointer owner = nullptr;
    gdk_window_get_user_data(window, &owner);
    if (owner == gobj()) gdk_window_set_cursor(window, cursor->gobj());
  }
}

FolderTabStrip::ShieldPanel::ShieldPanel(bool dims, std::function<void()> press) : _dims(dims) {
  set_visible_window(false);
  set_app_paintable(true);
  add_events(Gdk::BUTTON_PRESS_MASK);
  signal_button_press_event().connect(
      [press = std::move(press)](GdkEventButton*) {
        press();
        return true;
      },
      false);
}

bool FolderTabStrip::ShieldPanel::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!_dims) return false;
  cr->rectangle(0, 0, get_allocated_width(), get_allocated_height());
  setSourceColour(cr, shieldFill());
  cr->fill();
  return false;
}

double FolderTabStrip::wobbleTurn() const {
  if (!_wobbling) return 0;
  // 0 → 1 over one way, back over the next, mapped onto ±kWobbleTurn.
  const double ways = double(_clock.monotonicMs() - _wobbleFrom) / double(kWobble.count());
  const double phase = std::fmod(ways, 2.0);
  const double t = phase <= 1 ? phase : 2 - phase;
  return -kWobbleTurn + 2 * kWobbleTurn * t;
}

void FolderTabStrip::arrange() {
  if (_arranging) return;
  _showShield(true);
  _arranging = true;
  _order.clear();
  for (const ChatFolder& folder : _state.folderState().foldersShownIn(_tab)) _order.push_back(folder.id);
  update();
  _wobbleStart();
}

void FolderTabStrip::done() {
  if (!_arranging) return;
  _stopEdge();
  _holdTimer.stop();
  _unlift();
  _drag.reset();
  _hover(std::nullopt);
  _showShield(false);
  _wobbleStop();
  _arranging = false;
  std::vector<int64_t> shown;
  for (const ChatFolder& folder : _state.folderState().foldersShownIn(_tab)) shown.push_back(folder.id);
  const std::optional<std::vector<int64_t>> save = orderToSave(shown, _order);
  update();
  if (save) async::spawn(_state.owned(_state.folderState().orderShownFolders(*save)), "home");
}

bool FolderTabStrip::edgeScrolling() const { return _edgeTimer.running(); }

void FolderTabStrip::_wobbleStart() {
  if (!toolkit::animationsAllowed(*this)) return;
  _wobbling = true;
  _wobbleFrom = _clock.monotonicMs();
  if (_wobbleTick != 0) return;
  _wobbleTick = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
    for (Tab& tab : _tabs) {
      if (dynamic_cast<MovableTab*>(tab.root) != nullptr) tab.root->queue_draw();
    }
    return true;
  });
}

void FolderTabStrip::_wobbleStop() {
  _wobbling = false;
  if (_wobbleTick != 0) remove_tick_callback(_wobbleTick);
  _wobbleTick = 0;
  for (Tab& tab : _tabs) tab.root->queue_draw();
}

void FolderTabStrip::_buildMovable(Tab& tab, const ChatFolder& folder) {
  auto* movable = Gtk::manage(new MovableTab(*this));
  movable->set_visible_window(false);
  // Presses on the label (whose overlay has windows of its own) reach the tab's drag.
  movable->set_above_child(true);
  movable->set_valign(Gtk::ALIGN_CENTER);
  movable->get_style_context()->add_class("folder-tab-movable");
  movable->set_margin_start(2);
  toolkit::setControlKey(*movable, "folder-tab-" + std::to_string(folder.id));
  Gtk::Widget* face = _face(tab, /*plain=*/true);
  face->set_margin_start(12);
  face->set_margin_end(12);
  movable->add(*face);
  movable->set_size_request(-1, 34);
  const int64_t id = folder.id;
  tab.root = movable;
  _dragHelpers.push_back(std::make_unique<toolkit::DragHelper>(
      *movable, toolkit::DragPointers::Any,
      toolkit::DragHelper::Handlers{
          .start = [this, id, movable](double x, double y) { return _dragStart(id, *movable, x, y); },
          .update = [this](double dx, double) { _dragMove(dx); },
          .end = [this](toolkit::VelocityTracker::Velocity) { _dragEnd(true); },
          .cancel = [this] { _dragEnd(false); }}));
}

bool FolderTabStrip::_dragStart(int64_t folderId, Gtk::Widget& tab, double x, double y) {
  if (!_arranging || _drag) return false;
  int sx = 0, sy = 0;
  tab.translate_coordinates(_scroll, int(x), int(y), sx, sy);
  _drag = Drag{.folder = folderId, .pointerX = double(sx), .grabX = x, .grabY = y};
  // Held long enough, the press becomes a drag; a release before that does nothing.
  _holdTimer.start(kHold, [this] {
    if (!_drag) return;
    _drag->held = true;
    if (Gtk::Widget* own = tabWidget(_drag->folder)) own->set_opacity(0.3);
    _lift(_drag->folder);
    _dragMove(0);
  });
  return true;
}

void FolderTabStrip::_dragMove(double) {
  if (!_drag) return;
  // Read from the pointer itself: the gesture's offsets are in the tab's coordinates, which move
  // while the strip scrolls under a still pointer.
  Gtk::Widget* top = get_toplevel();
  if (top != nullptr && top->get_window()) {
    int x = 0, y = 0, sx = 0, sy = 0;
    Gdk::ModifierType mask;
    top->get_window()->get_device_position(get_display()->get_default_seat()->get_pointer(), x, y, mask);
    if (top->translate_coordinates(_scroll, x, y, sx, sy)) _drag->pointerX = sx;
  }
  if (!_drag->held) return;
  if (toolkit::OverlayHost* host = toolkit::OverlayHost::of(*this)) host->relayout();
  _edgeScroll(_drag->pointerX);
  // The tab under the pointer (not the dragged one) takes the drop before it; the end target after
  // the last one.
  int rx = 0, ry = 0;
  _scroll.translate_coordinates(*_row, int(_drag->pointerX), 0, rx, ry);
  std::optional<std::optional<int64_t>> target;
  for (const Tab& tab : _tabs) {
    if (!tab.id || dynamic_cast<MovableTab*>(tab.root) == nullptr) continue;
    const Gtk::Allocation box = tab.root->get_allocation();
    const Gtk::Allocation row = _row->get_allocation();
    const int left = box.get_x() - row.get_x();
    if (rx >= left && rx < left + box.get_width()) {
      if (*tab.id != _drag->folder) target = std::optional<int64_t>(tab.id);
      break;
    }
  }
  if (!target && _endTarget.get_realized()) {
    int ex = 0, ey = 0;
    _row->translate_coordinates(_endTarget, rx, 0, ex, ey);
    if (ex >= 0 && ex < _endTarget.get_allocated_width()) target = std::optional<int64_t>();
  }
  _hover(target);
}

void FolderTabStrip::_hover(std::optional<std::optional<int64_t>> target) {
  if (_dropTarget == target) return;
  _dropTarget = target;
  _row->queue_draw();
}

void FolderTabStrip::_paintDropBar(const Cairo::RefPtr<Cairo::Context>& cr, Gtk::Widget& row) {
  if (!_dropTarget) return;
  Gtk::Widget* at = *_dropTarget ? tabWidget(**_dropTarget) : &_endTarget;
  if (at == nullptr || !at->get_realized()) return;
  int x = 0, y = 0;
  at->translate_coordinates(row, 0, 0, x, y);
  const double barX = *_dropTarget ? x - 4 - 3 : x + (at->get_allocated_width() - 3) / 2.0;
  const double barY = (row.get_allocated_height() - 28) / 2.0;
  cr->rectangle(barX, barY, 3, 28);
  setSourceColour(cr, palette::teal());
  cr->fill();
}

void FolderTabStrip::_dragEnd(bool drop) {
  _holdTimer.stop();
  _stopEdge();
  if (!_drag) return;
  const Drag drag = *_drag;
  const auto target = _dropTarget;
  _drag.reset();
  _hover(std::nullopt);
  _unlift();
  if (Gtk::Widget* own = tabWidget(drag.folder)) own->set_opacity(1);
  if (!drop || !drag.held || !target) return;
  // Rebuilt after this turn: the drag helper that reports this end goes with the rebuild.
  std::weak_ptr<bool> alive = _alive;
  const int64_t dragged = drag.folder;
  const std::optional<int64_t> before = *target;
  Glib::signal_idle().connect_once([this, alive, dragged, before] {
    if (!alive.expired()) _dropBefore(dragged, before);
  });
}

void FolderTabStrip::_dropBefore(int64_t dragged, std::optional<int64_t> before) {
  if (!_arranging) return;
  _order = dropBefore(_order, dragged, before);
  update();
}

void FolderTabStrip::_edgeScroll(double x) {
  if (!_scroll.get_realized()) return;
  _edgeStep = edgeStepAt(x, _scroll.get_allocated_width());
  if (_edgeStep == 0) {
    _stopEdge();
    return;
  }
  if (_edgeTimer.running()) return;
  _edgeTimer.startPeriodic(kEdgeTick, [this] {
    auto adjustment = _scroll.get_hadjustment();
    const double maxOffset = std::max(adjustment->get_lower(), adjustment->get_upper() - adjustment->get_page_size());
    const double next = std::clamp(adjustment->get_value() + _edgeStep, adjustment->get_lower(), maxOffset);
    if (next != adjustment->get_value()) adjustment->set_value(next);
  });
}

void FolderTabStrip::_stopEdge() {
  _edgeTimer.stop();
  _edgeStep = 0;
}

void FolderTabStrip::_lift(int64_t folderId) {
  toolkit::OverlayHost* host = toolkit::OverlayHost::of(*this);
  Gtk::Widget* own = tabWidget(folderId);
  const ChatFolder* folder = _state.folderState().folderById(folderId);
  if (host == nullptr || own == nullptr || folder == nullptr) return;
  _unlift();
  auto lifted = std::make_unique<Gtk::Label>(folder->title);
  lifted->get_style_context()->add_class("folder-tab-lifted");
  lifted->get_style_context()->add_class(kSelectedText);
  toolkit::setControlKey(*lifted, "folder-lifted");
  lifted->set_size_request(own->get_allocated_width(), own->get_allocated_height());
  lifted->show();
  int ox = 0, oy = 0;
  own->translate_coordinates(*host, 0, 0, ox, oy);
  int sx = 0, sy = 0;
  _scroll.translate_coordinates(*host, 0, 0, sx, sy);
  const int top = oy;
  // Along the strip only, keeping the grab point under the pointer.
  host->insert(
      toolkit::OverlayLayer::menus, *lifted,
      [this, sx, top](int, int, Gtk::Widget& entry) {
        int min = 0, width = 0, height = 0;
        entry.get_preferred_width(min, width);
        entry.get_preferred_height(min, height);
        const double x = _drag ? sx + _drag->pointerX - _drag->grabX : sx;
        return Gdk::Rectangle(int(std::lround(x)), top, width, height);
      },
      /*passThrough=*/true);
  _lifted = std::move(lifted);
}

void FolderTabStrip::_unlift() {
  if (!_lifted) return;
  if (toolkit::OverlayHost* host = toolkit::OverlayHost::of(*_lifted)) host->remove(*_lifted);
  _lifted.reset();
}

std::optional<Gdk::Rectangle> FolderTabStrip::_stripBox() const {
  auto& self = const_cast<FolderTabStrip&>(*this);
  toolkit::OverlayHost* host = toolkit::OverlayHost::of(self);
  if (host == nullptr || !get_realized() || get_allocated_width() <= 1) return std::nullopt;
  int x = 0, y = 0;
  if (!self.translate_coordinates(*host, 0, 0, x, y)) return std::nullopt;
  return Gdk::Rectangle(x - kSideMargin, y, get_allocated_width() + 2 * kSideMargin,
                        get_allocated_height() + kBottomMargin);
}

void FolderTabStrip::_showShield(bool show) {
  toolkit::OverlayHost* host = toolkit::OverlayHost::of(*this);
  if (!show || host == nullptr) {
    for (auto& panel : _shield) {
      if (toolkit::OverlayHost* holder = toolkit::OverlayHost::of(*panel)) holder->remove(*panel);
    }
    _shield.clear();
    return;
  }
  if (!_shield.empty()) return;
  for (Side side : {Side::above, Side::left, Side::right, Side::below}) {
    // The press ends arrange mode after this turn: the panel that takes it goes with the shield.
    std::weak_ptr<bool> alive = _alive;
    auto panel = std::make_unique<ShieldPanel>(side == Side::below, [this, alive] {
      Glib::signal_idle().connect_once([this, alive] {
        if (!alive.expired()) done();
      });
    });
    if (side == Side::below) {
      // Read as one button that ends arrange mode.
      toolkit::setControlKey(*panel, "folder-arrange-shield");
      atk_object_set_role(panel->get_accessible()->gobj(), ATK_ROLE_PUSH_BUTTON);
      panel->get_accessible()->set_name(std::string(tr("Xong sắp xếp")));
    }
    panel->show();
    // Around the strip's box, so that presses on the strip reach it; without a laid-out strip the
    // panel below covers everything.
    host->insert(toolkit::OverlayLayer::menus, *panel, [this, side](int width, int height, Gtk::Widget&) {
      const std::optional<Gdk::Rectangle> strip = _stripBox();
      if (!strip) return side == Side::below ? Gdk::Rectangle(0, 0, width, height) : Gdk::Rectangle(0, 0, 0, 0);
      const int top = std::clamp(strip->get_y(), 0, height);
      const int bottom = std::clamp(strip->get_y() + strip->get_height(), 0, height);
      const int left = std::clamp(strip->get_x(), 0, width);
      const int right = std::clamp(strip->get_x() + strip->get_width(), 0, width);
      switch (side) {
        case Side::above:
          return Gdk::Rectangle(0, 0, width, top);
        case Side::left:
          return Gdk::Rectangle(0, top, left, bottom - top);
        case Side::right:
          return Gdk::Rectangle(right, top, width - right, bottom - top);
        case Side::below:
          break;
      }
      return Gdk::Rectangle(0, bottom, width, height - bottom);
    });
    _shield.push_back(std::move(panel));
  }
}

}  // namespace plimo
