/*
 * Works out the window's starting size and title and trims link ends, in independent functions
 * without shared state.
 */
#include "app/desktop/window_measures.h"

#include <algorithm>
#include <cmath>

namespace plimo::desktop {
namespace {

constexpr double kWidthShare = 0.94;
constexpr int kHeightMargin = 110;
constexpr long long kUnreadCap = 99;

}  // namespace

WindowSize fitWindowSize(std::optional<WindowSize> screen) {
  // A size that is not positive counts as an unknown screen.
  if (!screen || screen->width <= 0 || screen->height <= 0) return kDefaultWindowSize;
  const int width = static_cast<int>(std::floor(screen->width * kWidthShare));
  // On a 1024 by 768 screen this gives 962 by 658; larger screens stop at the default.
  return {std::min(kDefaultWindowSize.width, width), std::min(kDefaultWindowSize.height, screen->height - kHeightMargin)};
}

std::string unreadTitle(long long count) {
  if (count < 1) return std::string(kWindowTitle);
  const std::string shown = count > kUnreadCap ? std::to_string(kUnreadCap) + "+" : std::to_string(count);
  return "(" + shown + ") " + std::string(kWindowTitle);
}

std::string trimLinkEnd(std::string_view text) {
  const size_t end = text.find_last_not_of(".,;:!?");
  // Text made only of these characters gives an empty string.
  return std::string(end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1));
}

}  // namespace plimo::desktop
