#pragma once

// A card that drops in from the top of an overlay host as its motion runs (notices, message
// banners): where it stands at the motion's present moment, and keeping the host laying it out on
// every frame while the motion moves.

#include <gtkmm.h>

#include "toolkit/route_motion.h"

namespace toolkit {

struct DropInLook {
  int maxWidth = 0;
  int sideMargin = 0;
  int topMargin = 0;
  // How far above its resting place the card starts.
  double rise = 0;
  // Whether the card is never wider than it asks to be (else it takes the widest it may).
  bool naturalWidth = true;
};

// The card's place in a host `hostWidth` wide: centred, `offsetY` below its resting place (a drag),
// sliding down from `rise` above as the motion enters and back up as it reverses. Sets the card's
// opacity to the same share.
Gdk::Rectangle dropInPlace(Gtk::Widget& card, const RouteMotion& motion, const DropInLook& look, int hostWidth,
                           double offsetY = 0);

// Called with each status of the card's motion: while it runs forward or back, a tick callback on
// the card (kept in `tick`, 0 when none) asks the host to lay it out on every frame; the host lays it
// out once more at each status.
void followDropIn(Gtk::Widget& card, const RouteMotion& motion, MotionStatus status, guint& tick);

}  // namespace toolkit
