#pragma once

// Font sizes in style sheets. The views give every font size in pixels at normal text size; a sheet
// writes it with `cssFontSize`, in points, which GTK turns into pixels at the screen's resolution at
// every style pass. The desktop's text scaling factor and GDK_DPI_SCALE move that resolution, so text
// styled this way follows the desktop's text size, also when it changes while the program runs
// (app/controls/text_scale.h reads the same scale for geometry laid out with the text).

#include <string>

namespace plimo {

// Points per pixel at 96 dots per inch, the resolution GTK's pixels are laid out at.
inline constexpr double kPointsPerPixel = 72.0 / 96.0;

// A number for a style sheet, without the locale: at most three decimals, trailing zeros dropped
// (9.75 → "9.75", 66.0 → "66").
std::string cssNumber(double value);

// A CSS font-size value for `px` pixels at normal text size: 13 → "9.75pt", 14.5 → "10.875pt".
std::string cssFontSize(double px);

}  // namespace plimo
