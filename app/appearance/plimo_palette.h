#pragma once

// The two colour palettes of the interface and the palette in force. Views draw with the named roles,
// mostly through the getters at the bottom, which read the current palette at the moment of the call:
// a palette swap reaches every view because the theme controller redraws everything after it.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace plimo {

// 32-bit colour written as 0xAARRGGBB.
using Argb = uint32_t;

enum class Brightness { dark, light };

enum class GradientDirection {
  topLeftToBottomRight,
  leftToRight,  // the default direction of a linear gradient
};

// A linear gradient of two stops, clamped at its ends.
struct LinearGradient {
  Argb from = 0;
  Argb to = 0;
  GradientDirection direction = GradientDirection::leftToRight;

  bool operator==(const LinearGradient&) const = default;
};

// A colour as the four channels of Cairo, each 0.0 to 1.0.
struct Rgba {
  double red = 0, green = 0, blue = 0, alpha = 0;
};
Rgba toRgba(Argb colour);

struct PlimoPalette {
  Brightness brightness = Brightness::dark;
  Argb ink = 0;
  Argb panel = 0;
  Argb panelHigh = 0;
  Argb line = 0;
  Argb text = 0;
  Argb muted = 0;
  Argb teal = 0;
  Argb tealText = 0;
  Argb tealFill = 0;
  Argb onFill = 0;
  Argb onTealFill = 0;
  Argb violet = 0;
  Argb famClaude = 0;
  Argb famGpt = 0;
  Argb famGrok = 0;
  Argb famGemini = 0;
  Argb mineBubble = 0;
  Argb mineText = 0;
  Argb mineMuted = 0;
  Argb mineToken = 0;
  Argb theirBubble = 0;
  Argb theirEdge = 0;
  Argb bubbleMeta = 0;
  Argb chatBg = 0;
  Argb codeBg = 0;
  Argb codeText = 0;
  Argb mark = 0;
  Argb amber = 0;
  Argb amberFill = 0;
  Argb amberText = 0;
  Argb rose = 0;
  Argb roseText = 0;
  Argb danger = 0;
  Argb railInk = 0;
  Argb scrim = 0;
  Argb shadow = 0;
  std::optional<LinearGradient> gradient;
  Argb selected = 0;
  Argb unreadText = 0;
  Argb unreadLine = 0;
  Argb glass = 0;
  Argb glassEdge = 0;
  Argb glassShadow = 0;
  Argb glassBand = 0;

  bool operator==(const PlimoPalette&) const = default;

  static const PlimoPalette& dark();
  static const PlimoPalette& light();
  static const PlimoPalette& forBrightness(Brightness b) { return b == Brightness::light ? light() : dark(); }

  // The palette in force: the dark palette until the theme controller sets another. Main thread only.
  // Process-wide on purpose, like the language: every painted view of the one toolkit reads it, and
  // there is one style sheet on the screen. Nothing else of the application is process-wide; the
  // rest is owned (AppEnvironment, and the entry's owner until the application state exists).
  static const PlimoPalette& current();
  static void setCurrent(const PlimoPalette& palette);

  // Every colour interpolated channel by channel between this palette (t = 0) and `other` (t = 1);
  // brightness and gradient are `other`'s from t = 0.5 on (and when t is not a number), else this
  // palette's. Without `other`, this palette unchanged.
  PlimoPalette lerp(const PlimoPalette* other, double t) const;
};

// The colour roles in their table order, by name: for generated style sheets and tests.
struct PaletteRole {
  std::string_view name;
  Argb PlimoPalette::*colour;
};
extern const std::array<PaletteRole, 43> kPaletteRoles;

// Channel-wise linear interpolation of two colours, rounded and clamped.
Argb lerpArgb(Argb a, Argb b, double t);

// Getters of the current palette, read at the moment of the call.
namespace palette {

Argb ink();
Argb panel();
Argb panelHigh();
Argb line();
Argb muted();
Argb teal();
Argb tealText();
Argb violet();
Argb amber();
Argb rose();
Argb mineBubble();
Argb mineToken();
Argb remember();
Argb onBadge();
Argb stCancel();
Argb stCancelText();
Argb stDone();
Argb stDeployed();
// The dark palette's gradient; in the light palette, a flat tealFill gradient.
LinearGradient brandGradient();
// `dark` while the current palette is dark, else `light`.
Argb tone(Argb dark, Argb light);

}  // namespace palette
}  // namespace plimo
