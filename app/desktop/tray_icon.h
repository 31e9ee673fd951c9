#pragma once

// The tray icon as raw pictures for the status notifier protocol: the application's tray picture in
// four sizes, with an optional red unread badge.

#include <glib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plimo::desktop {

struct TrayPixmap {
  int width = 0;
  int height = 0;
  // 4 bytes per pixel, rows from the top left, each pixel alpha, red, green, blue (straight).
  std::vector<uint8_t> argb;

  // From straight RGBA bytes.
  static TrayPixmap fromRgba(int width, int height, const std::vector<uint8_t>& rgba);
  // The "(iiay)" structure, floating.
  GVariant* toDBus() const;
  friend bool operator==(const TrayPixmap&, const TrayPixmap&) = default;
};

// The badge text of a badge value: "" for 0, the digit for 1 to 9, "9+" for 10.
std::string badgeLabel(int count);

// The pictures for badge value `count` (0 to 10) in the sizes 22, 32, 48 and 64, drawn from the PNG
// at `assetPath`. Throws std::runtime_error when the asset cannot be loaded.
std::vector<TrayPixmap> drawTrayIcon(int count, const std::string& assetPath);

}  // namespace plimo::desktop
