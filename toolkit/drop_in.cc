/*
 * Places a card at the present moment of its motion and keeps its host laying it out. The motion's
 * value is eased into one share that drives both opacity and vertical position. A tick callback
 * asks for a layout on each frame until the motion rests.
 */
#include "toolkit/drop_in.h"

#include <algorithm>
#include <cmath>

#include "toolkit/overlay_host.h"

namespace toolkit {

namespace {

void relayoutHostOf(Gtk::Widget& card) {
  if (auto* host = OverlayHost::of(card)) host->relayout();
}

}  // namespace

Gdk::Rectangle dropInPlace(Gtk::Widget& card, const RouteMotion& motion, const DropInLook& look, int hostWidth,
                           double offsetY) {
  const double t = motion.value();
  const double shown = motion.status() == MotionStatus::reverse ? easeInCubic(t) : easeOutCubic(t);
  card.set_opacity(std::clamp(shown, 0.0, 1.0));
  int min = 0, natural = 0, minH = 0, natH = 0;
  card.get_preferred_width(min, natural);
  int widest = std::min(look.maxWidth, hostWidth - 2 * look.sideMargin);
  if (look.naturalWidth) widest = std::min(widest, natural);
  // The card's minimum wins over the host's limit: minimum 300 in a host of 280 gives x = -10.
  const int w = std::max(min, widest);
  card.get_preferred_height_for_width(w, minH, natH);
  // With rise 20, a share of 0.25 puts the card 15 pixels above its resting place.
  const int y = look.topMargin + static_cast<int>(std::lround((shown - 1.0) * look.rise + offsetY));
  return Gdk::Rectangle((hostWidth - w) / 2, y, w, natH);
}

void followDropIn(Gtk::Widget& card, const RouteMotion& motion, MotionStatus status, guint& tick) {
  if ((status == MotionStatus::forward || status == MotionStatus::reverse) && tick == 0) {
    // The callback holds references, so `motion` and `tick` must outlive it.
    tick = card.add_tick_callback([&card, &motion, &tick](const Glib::RefPtr<Gdk::FrameClock>&) {
      relayoutHostOf(card);
      if (motion.animating()) return true;
      tick = 0;
      return false;
    });
  }
  relayoutHostOf(card);
}

}  // namespace toolkit
