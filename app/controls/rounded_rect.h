#pragma once

// A rounded rectangle as a new sub-path of a Cairo context: the shape every drawn card, bar and plate
// of the views shares. The radius is held to half the shorter side (and to 0), so a narrow bar stays a
// capsule.

#include <cairomm/context.h>

namespace plimo {

void addRoundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double width, double height,
                    double radius);

}  // namespace plimo
