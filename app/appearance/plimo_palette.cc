/*
 * Fills in the colour values of the dark and light palettes, keeps the palette in force, and
 * blends colours and whole palettes. dark() and light() each build one object and hand out that
 * same object on every call, while setCurrent() copies a palette into separate storage that the
 * getters at the end read. The role table ties names to member pointers, so that lerp() and the
 * style sheet builder can walk the colours in a loop; a colour without a row there is neither
 * blended nor named in the sheet.
 */
#include "app/appearance/plimo_palette.h"

#include <algorithm>
#include <cmath>

namespace plimo {
namespace {

// A colour not assigned here would stay 0, which is fully transparent black. The top byte is the
// alpha: 0x61 in `mark` is 97 of 255, about 38 percent opaque, and the 0x00 of `theirEdge` and
// `shadow` makes them invisible.
PlimoPalette makeDark() {
  PlimoPalette p;
  p.brightness = Brightness::dark;
  p.ink = 0xFF0B1020;
  p.panel = 0xFF121933;
  p.panelHigh = 0xFF1A2344;
  p.line = 0xFF263056;
  p.text = 0xFFFFFFFF;
  p.muted = 0xFF93A0C4;
  p.teal = 0xFF14B8A6;
  p.tealText = 0xFF14B8A6;
  p.tealFill = 0xFF14B8A6;
  p.onFill = 0xFFFFFFFF;
  p.onTealFill = 0xFF061022;
  p.violet = 0xFF8B5CF6;
  p.famClaude = 0xFFD97757;
  p.famGpt = 0xFF7C8CF8;
  p.famGrok = 0xFFA1A1AA;
  p.famGemini = 0xFF4F8DF5;
  p.mineBubble = 0xFF2B5278;
  p.mineText = 0xFFFFFFFF;
  p.mineMuted = 0x99FFFFFF;
  p.mineToken = 0xFF9ED8FF;
  p.theirBubble = 0xFF1A2344;
  p.theirEdge = 0x00000000;
  p.bubbleMeta = 0x99FFFFFF;
  p.chatBg = 0xFF0B1020;
  p.codeBg = 0xFF070B18;
  p.codeText = 0xFFE2E8F0;
  p.mark = 0x61FBBF24;
  p.amber = 0xFFFBBF24;
  p.amberFill = 0x1FFBBF24;
  p.amberText = 0xFFFBBF24;
  p.rose = 0xFFF87171;
  p.roseText = 0xFFFCA5A5;
  p.danger = 0xFFDC2626;
  p.railInk = 0xFF0E1430;
  p.scrim = 0x80000000;
  p.shadow = 0x00000000;
  p.selected = 0xFF1A2344;
  p.unreadText = 0xFF5EEAD4;
  p.unreadLine = 0x8014B8A6;
  p.glass = 0x9E18203E;
  p.glassEdge = 0x1AFFFFFF;
  p.glassShadow = 0x47000000;
  p.glassBand = 0x590B1020;
  // The two stops repeat the values of `teal` and `violet` above; a change to either role does not
  // reach the gradient by itself.
  p.gradient = LinearGradient{0xFF14B8A6, 0xFF8B5CF6, GradientDirection::topLeftToBottomRight};
  return p;
}

// Leaves `gradient` empty, which brandGradient() and the style sheet's gradient button both answer
// with a flat `tealFill`.
PlimoPalette makeLight() {
  PlimoPalette p;
  p.brightness = Brightness::light;
  p.ink = 0xFFF1F2F4;
  p.panel = 0xFFF9FAFA;
  p.panelHigh = 0xFFEEEFF1;
  p.line = 0xFFE3E5E8;
  p.text = 0xFF1B1E22;
  p.muted = 0xFF5D636C;
  p.teal = 0xFF0D9488;
  p.tealText = 0xFF0F766E;
  p.tealFill = 0xFF0F766E;
  p.onFill = 0xFFFFFFFF;
  p.onTealFill = 0xFFFFFFFF;
  p.violet = 0xFF6D28D9;
  p.famClaude = 0xFFD97757;
  p.famGpt = 0xFF7C8CF8;
  p.famGrok = 0xFFA1A1AA;
  p.famGemini = 0xFF4F8DF5;
  p.mineBubble = 0xFFDCEFEA;
  p.mineText = 0xFF1B1E22;
  p.mineMuted = 0xFF3F6B63;
  p.mineToken = 0xFF0B5F8A;
  p.theirBubble = 0xFFFFFFFF;
  p.theirEdge = 0xFFE4E6E9;
  p.bubbleMeta = 0xFF686E77;
  p.chatBg = 0xFFECEDF0;
  p.codeBg = 0xFFF5F6F7;
  p.codeText = 0xFF24282E;
  p.mark = 0xFFFDE68A;
  p.amber = 0xFFB45309;
  p.amberFill = 0xFFFEF3C7;
  p.amberText = 0xFF9A3412;
  p.rose = 0xFFB91C1C;
  p.roseText = 0xFFB91C1C;
  p.danger = 0xFFDC2626;
  p.railInk = 0xFFE8EAED;
  p.scrim = 0x591B1E22;
  p.shadow = 0x0D101828;
  p.selected = 0xFFE2F0ED;
  p.unreadText = 0xFF0E6B63;
  p.unreadLine = 0x5C0F766E;
  p.glass = 0xB8FFFFFF;
  p.glassEdge = 0x141B1E22;
  p.glassShadow = 0x1A1B1E22;
  p.glassBand = 0x61ECEDF0;
  return p;
}

// Holds a copy, not a pointer to one of the two fixed palettes, so a blended palette can be put in
// force too. The object is never deleted and thus stays readable while other statics are destroyed
// at exit. Its address never changes: a reference from current() shows the new colours after a
// swap.
PlimoPalette& currentStorage() {
  static PlimoPalette* current = new PlimoPalette(PlimoPalette::dark());
  return *current;
}

// The byte that starts at bit `shift`: 24 is alpha, 16 red, 8 green, 0 blue. As a double, it can
// be divided and subtracted without truncation or unsigned wrap-around.
double channel(Argb colour, int shift) { return static_cast<double>((colour >> shift) & 0xFF); }

}  // namespace

// A new colour field needs a row here and a higher count, here and in the header. Too many rows do
// not compile, but too few leave a last entry with a null member pointer, which lerp() would
// follow.
const std::array<PaletteRole, 43> kPaletteRoles = {{
    PaletteRole{"ink", &PlimoPalette::ink},
    PaletteRole{"panel", &PlimoPalette::panel},
    PaletteRole{"panelHigh", &PlimoPalette::panelHigh},
    PaletteRole{"line", &PlimoPalette::line},
    PaletteRole{"text", &PlimoPalette::text},
    PaletteRole{"muted", &PlimoPalette::muted},
    PaletteRole{"teal", &PlimoPalette::teal},
    PaletteRole{"tealText", &PlimoPalette::tealText},
    PaletteRole{"tealFill", &PlimoPalette::tealFill},
    PaletteRole{"onFill", &PlimoPalette::onFill},
    PaletteRole{"onTealFill", &PlimoPalette::onTealFill},
    PaletteRole{"violet", &PlimoPalette::violet},
    PaletteRole{"famClaude", &PlimoPalette::famClaude},
    PaletteRole{"famGpt", &PlimoPalette::famGpt},
    PaletteRole{"famGrok", &PlimoPalette::famGrok},
    PaletteRole{"famGemini", &PlimoPalette::famGemini},
    PaletteRole{"mineBubble", &PlimoPalette::mineBubble},
    PaletteRole{"mineText", &PlimoPalette::mineText},
    PaletteRole{"mineMuted", &PlimoPalette::mineMuted},
    PaletteRole{"mineToken", &PlimoPalette::mineToken},
    PaletteRole{"theirBubble", &PlimoPalette::theirBubble},
    PaletteRole{"theirEdge", &PlimoPalette::theirEdge},
    PaletteRole{"bubbleMeta", &PlimoPalette::bubbleMeta},
    PaletteRole{"chatBg", &PlimoPalette::chatBg},
    PaletteRole{"codeBg", &PlimoPalette::codeBg},
    PaletteRole{"codeText", &PlimoPalette::codeText},
    PaletteRole{"mark", &PlimoPalette::mark},
    PaletteRole{"amber", &PlimoPalette::amber},
    PaletteRole{"amberFill", &PlimoPalette::amberFill},
    PaletteRole{"amberText", &PlimoPalette::amberText},
    PaletteRole{"rose", &PlimoPalette::rose},
    PaletteRole{"roseText", &PlimoPalette::roseText},
    PaletteRole{"danger", &PlimoPalette::danger},
    PaletteRole{"railInk", &PlimoPalette::railInk},
    PaletteRole{"scrim", &PlimoPalette::scrim},
    PaletteRole{"shadow", &PlimoPalette::shadow},
    PaletteRole{"selected", &PlimoPalette::selected},
    PaletteRole{"unreadText", &PlimoPalette::unreadText},
    PaletteRole{"unreadLine", &PlimoPalette::unreadLine},
    PaletteRole{"glass", &PlimoPalette::glass},
    PaletteRole{"glassEdge", &PlimoPalette::glassEdge},
    PaletteRole{"glassShadow", &PlimoPalette::glassShadow},
    PaletteRole{"glassBand", &PlimoPalette::glassBand},
}};

// Alpha moves from the first place to the last, and the colour channels are not multiplied by it:
// 0x80000000 becomes 0, 0, 0 and about 0.502.
Rgba toRgba(Argb colour) {
  return {channel(colour, 16) / 255.0, channel(colour, 8) / 255.0, channel(colour, 0) / 255.0,
          channel(colour, 24) / 255.0};
}

Argb lerpArgb(Argb a, Argb b, double t) {
  // NaN would pass through round() and clamp() unchanged, and converting it to an integer is
  // undefined. Returning `b` agrees with lerp(), which then takes the other palette's brightness
  // and gradient.
  if (std::isnan(t)) return b;
  Argb result = 0;
  for (int shift : {24, 16, 8, 0}) {
    const double from = channel(a, shift);
    const double value = std::round(from + (channel(b, shift) - from) * t);
    // A `t` outside 0 to 1 overshoots: from 11 to 241, 0.5 gives 126, but 1.2 gives 287, held at
    // 255 so that it cannot spill into the next channel's bits.
    result |= static_cast<Argb>(std::clamp(value, 0.0, 255.0)) << shift;
  }
  return result;
}

// ThemeController tells palettes apart by address, so this must keep returning the same object,
// not a fresh copy.
const PlimoPalette& PlimoPalette::dark() {
  static const PlimoPalette palette = makeDark();
  return palette;
}

const PlimoPalette& PlimoPalette::light() {
  static const PlimoPalette palette = makeLight();
  return palette;
}

const PlimoPalette& PlimoPalette::current() { return currentStorage(); }

// The argument need not outlive the call, since its value is copied. Nothing is redrawn or
// announced here; that is left to the caller.
void PlimoPalette::setCurrent(const PlimoPalette& palette) { currentStorage() = palette; }

PlimoPalette PlimoPalette::lerp(const PlimoPalette* other, double t) const {
  if (other == nullptr) return *this;
  PlimoPalette result = *this;
  for (const auto& role : kPaletteRoles) {
    result.*role.colour = lerpArgb(this->*role.colour, other->*role.colour, t);
  }
  // Neither value has a midpoint, as a gradient may exist on one side only, so both switch
  // together and stay consistent with each other.
  const bool takeOther = std::isnan(t) || t >= 0.5;
  result.brightness = takeOther ? other->brightness : brightness;
  result.gradient = takeOther ? other->gradient : gradient;
  return result;
}

namespace palette {
namespace {
const PlimoPalette& now() { return PlimoPalette::current(); }
bool isLight() { return now().brightness == Brightness::light; }
}  // namespace

Argb ink() { return now().ink; }
Argb panel() { return now().panel; }
Argb panelHigh() { return now().panelHigh; }
Argb line() { return now().line; }
Argb muted() { return now().muted; }
Argb teal() { return now().teal; }
Argb tealText() { return now().tealText; }
Argb violet() { return now().violet; }
Argb amber() { return now().amber; }
Argb rose() { return now().rose; }
Argb mineBubble() { return now().mineBubble; }
Argb mineToken() { return now().mineToken; }
// This colour and the five below it are not palette fields: they pick by brightness between fixed
// values and existing roles. While a blended palette is in force, they therefore jump at its
// halfway point instead of fading.
Argb remember() { return isLight() ? now().violet : 0xFFA78BFA; }
Argb onBadge() { return isLight() ? now().onFill : 0xFF0B1020; }
Argb stCancel() { return isLight() ? now().muted : 0xFF4B5675; }
Argb stCancelText() { return isLight() ? now().muted : 0xFF8A94B5; }
Argb stDone() { return isLight() ? 0xFF15803D : 0xFF86EFAC; }
Argb stDeployed() { return isLight() ? 0xFF1D4ED8 : 0xFF60A5FA; }

// Two equal stops paint as a flat fill, so callers can draw a gradient without asking whether the
// palette has one.
LinearGradient brandGradient() {
  if (now().gradient) return *now().gradient;
  return LinearGradient{now().tealFill, now().tealFill, GradientDirection::leftToRight};
}

Argb tone(Argb dark, Argb light) { return isLight() ? light : dark; }

}  // namespace palette
}  // namespace plimo
