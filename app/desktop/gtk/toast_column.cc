/*
 * Works in two passes over the cards: the first counts those leaving and collapsing, the second
 * gives each card its slot from the share of height those counts leave over.
 */
#include "app/desktop/gtk/toast_column.h"

#include <algorithm>
#include <cmath>

namespace plimo::desktop {

ToastColumn ToastColumn::layout(const std::vector<ToastArgs>& cards, std::optional<int> heightLimit) {
  ToastColumn column;
  int live = 0;
  int collapsing = 0;
  for (const ToastArgs& card : cards) {
    if (!card.leaving) ++live;
    if (card.collapsing) ++collapsing;
  }
  const int staying = static_cast<int>(cards.size()) - collapsing;
  column.showBar = cards.size() >= 2;
  const bool barCollapsing = column.showBar && staying < 2;
  column.barHidesAll = live >= 2;
  const int collapsingHeight = kCardHeight * collapsing + (barCollapsing ? kBarHeight : 0);
  const int remaining = heightLimit ? *heightLimit - (kCardHeight * staying + (column.showBar && !barCollapsing ? kBarHeight : 0))
                                    : collapsingHeight;
  // Three cards, one collapsing, limit 230: the others and the bar need 160 + 30, so 40 of 80
  // remain and the fraction is 0.5. With nothing collapsing, the division by zero is skipped.
  column.fraction = collapsingHeight == 0 ? 1.0 : std::clamp(double(remaining) / collapsingHeight, 0.0, 1.0);
  auto shrunk = [&](int full) { return Slot{static_cast<int>(std::lround(full * column.fraction)), column.fraction}; };
  if (barCollapsing) column.bar = shrunk(kBarHeight);
  for (const ToastArgs& card : cards) column.cards.push_back(card.collapsing ? shrunk(kCardHeight) : Slot{});
  return column;
}

}  // namespace plimo::desktop
