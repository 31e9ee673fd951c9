/*
 * Traces the outline clockwise from the top-right corner; Cairo joins each arc to the end of the
 * one before, which draws the straight edges.
 */
#include "app/controls/rounded_rect.h"

#include <algorithm>
#include <cmath>

namespace plimo {

void addRoundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double width, double height,
                    double radius) {
  // The outer max keeps a negative width or height from giving a negative radius.
  radius = std::max(0.0, std::min({radius, width / 2, height / 2}));
  cr->begin_new_sub_path();
  cr->arc(x + width - radius, y + radius, radius, -M_PI / 2, 0);
  cr->arc(x + width - radius, y + height - radius, radius, 0, M_PI / 2);
  cr->arc(x + radius, y + height - radius, radius, M_PI / 2, M_PI);
  cr->arc(x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

}  // namespace plimo
