#include "app/controls/compact_tap_target.h"

#include <gtkmm/scrolledwindow.h>
#include <gtkmm/viewport.h>

#include <algorithm>
#include <functional>
#include <limits>

namespace plimo {
namespace {

constexpr const char* kTargetMark = "plimo-compact-tap-target";

bool isTarget(Gtk::Widget& widget) { return widget.get_data(kTargetMark) != nullptr; }

// Every marked button below `root`, in tree order.
void collectTargets(Gtk::Widget& root, std::vector<Gtk::Button*>& out) {
  auto* container = dynamic_cast<Gtk::Container*>(&root);
  if (container == nullptr) return;
  for (Gtk::Widget* child : container->get_children()) {
    if (auto* button = dynamic_cast<Gtk::Button*>(child); button != nullptr && isTarget(*button)) out.push_back(button);
    collectTargets(*child, out);
  }
}

// The target may take a press at (x, y) of `scope`: nothing between it and the scope hides it, turns
// pointer input off, or clips the press away (a scrolling area shows only its own box).
bool allowsHit(Gtk::Button& target, Gtk::Widget& scope, double x, double y) {
  if (!target.get_is_drawable() || !target.is_sensitive()) return false;
  for (Gtk::Widget* ancestor = target.get_parent(); ancestor != nullptr && ancestor != &scope;
       ancestor = ancestor->get_parent()) {
    if (!ancestor->get_is_drawable() || !ancestor->is_sensitive()) return false;
    if (dynamic_cast<Gtk::ScrolledWindow*>(ancestor) == nullptr && dynamic_cast<Gtk::Viewport*>(ancestor) == nullptr) {
      continue;
    }
    int ax = 0, ay = 0;
    if (!ancestor->translate_coordinates(scope, 0, 0, ax, ay)) return false;
    const double lx = x - ax, ly = y - ay;
    if (lx < 0 || ly < 0 || lx >= ancestor->get_allocated_width() || ly >= ancestor->get_allocated_height()) return false;
  }
  return true;
}

}  // namespace

void markCompactTapTarget(Gtk::Button& button) { button.set_data(kTargetMark, &button); }

CompactTapTargets::CompactTapTargets() {
  // A window of its own, under every window of its children: GTK hands a gesture only presses in
  // windows at or below its widget's window, and an input-only window would have no children. It
  // paints nothing (the theme gives event boxes no background).
  set_visible_window(true);
  set_above_child(false);
  _presses = Gtk::GestureMultiPress::create(*this);
  _presses->set_button(GDK_BUTTON_PRIMARY);
  _presses->set_propagation_phase(Gtk::PHASE_CAPTURE);
  _presses->signal_pressed().connect(sigc::mem_fun(*this, &CompactTapTargets::_pressed));
  _presses->signal_released().connect(sigc::mem_fun(*this, &CompactTapTargets::_released));
}

Gtk::Button* CompactTapTargets::winnerAt(double x, double y) {
  const double width = get_allocated_width();
  const double height = get_allocated_height();
  std::vector<Gtk::Button*> targets;
  collectTargets(*this, targets);
  Gtk::Button* winner = nullptr;
  double best = std::numeric_limits<double>::infinity();
  for (Gtk::Button* target : targets) {
    const double w = target->get_allocated_width();
    const double h = target->get_allocated_height();
    if (w <= 1 || h <= 1 || !allowsHit(*target, *this, x, y)) continue;
    int tx = 0, ty = 0;
    if (!target->translate_coordinates(*this, 0, 0, tx, ty)) continue;
    const double cx = tx + w / 2, cy = ty + h / 2;
    const double ew = std::max(w, double(kMinimum)), eh = std::max(h, double(kMinimum));
    double left = cx - ew / 2, top = cy - eh / 2;
    // Kept inside the scope: a control at its edge still has the whole area within it.
    if (left < 0) {
      left = 0;
    } else if (left + ew > width) {
      left = width - ew;
    }
    if (top < 0) {
      top = 0;
    } else if (top + eh > height) {
      top = height - eh;
    }
    if (x < left || x >= left + ew || y < top || y >= top + eh) continue;
    // Strictly nearer only: on equal distance the first in order keeps it.
    const double distance = (x - cx) * (x - cx) + (y - cy) * (y - cy);
    if (distance < best) {
      best = distance;
      winner = target;
    }
  }
  return winner;
}

void CompactTapTargets::_pressed(int, double x, double y) {
  _claimed = nullptr;
  Gtk::Button* winner = winnerAt(x, y);
  if (winner == nullptr) return;
  int tx = 0, ty = 0;
  winner->translate_coordinates(*this, 0, 0, tx, ty);
  const bool onIt = x >= tx && y >= ty && x < tx + winner->get_allocated_width() && y < ty + winner->get_allocated_height();
  // A press on the control itself is the control's own.
  if (onIt) return;
  _claimed = winner;
  _presses->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
}

void CompactTapTargets::_released(int, double x, double y) {
  Gtk::Button* claimed = _claimed;
  _claimed = nullptr;
  // Released where the same control still takes it: the press lands on it, at its nearest edge.
  if (claimed != nullptr && winnerAt(x, y) == claimed) claimed->clicked();
}

}  // namespace plimo
