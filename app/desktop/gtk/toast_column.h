#pragma once

// The heights of a toast window's column: a hide-all bar over two or more cards, cards 80 high, and
// the cards that collapse sharing whatever height the window has left after the others (the bar
// collapses with them when fewer than two cards stay).

#include <optional>
#include <vector>

#include "app/desktop/gtk/toast_args.h"

namespace plimo::desktop {

struct ToastColumn {
  static constexpr int kCardHeight = 80;
  static constexpr int kBarHeight = 30;

  struct Slot {
    int height = kCardHeight;
    double opacity = 1;
  };

  bool showBar = false;
  // The bar takes presses only while two cards or more are not leaving.
  bool barHidesAll = false;
  Slot bar{kBarHeight, 1};
  // One per card, in order.
  std::vector<Slot> cards;
  // The share of their full height the collapsing parts keep, 0 to 1.
  double fraction = 1;

  // `heightLimit`: the window's height; none when unbounded.
  static ToastColumn layout(const std::vector<ToastArgs>& cards, std::optional<int> heightLimit);
};

}  // namespace plimo::desktop
