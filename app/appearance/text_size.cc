/*
 * Converts pixels to points, rounded to thousandths before formatting: 13.3333 pixels are 9.999975
 * points, written "10pt".
 */
#include "app/appearance/text_size.h"

#include <cmath>

#include "app/kit/machine_number.h"

namespace plimo {

std::string cssNumber(double value) { return kit::shortestNumber(std::round(value * 1000.0) / 1000.0); }

std::string cssFontSize(double px) { return cssNumber(px * kPointsPerPixel) + "pt"; }

}  // namespace plimo
