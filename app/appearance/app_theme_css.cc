#include "app/appearance/app_theme_css.h"

#include <cstdio>

#include "app/appearance/text_size.h"
#include "app/kit/machine_number.h"

namespace plimo {
namespace {

// The folder strip's twelve colours (the home screen's folder tabs and rail), one set per brightness,
// registered beside the palette as "@plimo_folder_<role>".
struct FolderStripColour {
  std::string_view role;
  Argb dark;
  Argb light;
};
constexpr FolderStripColour kFolderStripColours[] = {
    {"strip", 0xFF0E1430, 0xFFEEEFF1},        {"thumb", 0xFF243058, 0xFFE2F0ED},
    {"thumbEdge", 0xFF33407A, 0xFFE3E5E8},    {"selectedText", 0xFFFFFFFF, 0xFF1B1E22},
    {"tabText", 0xFF93A0C4, 0xFF5D636C},      {"countFill", 0xFF14B8A6, 0xFF0F766E},
    {"countText", 0xFF0B1020, 0xFFFFFFFF},    {"mutedCount", 0xFF93A0C4, 0xFF5D636C},
    {"hiddenDot", 0xFF14B8A6, 0xFF0D9488},    {"scrim", 0x9E0B1020, 0x520E1430},
    {"liftedEdge", 0xFF14B8A6, 0xFF0D9488},   {"selectedRow", 0x14FFFFFF, 0x0F0E1430},
};

std::string gradientCss(const LinearGradient& g) {
  const char* direction = g.direction == GradientDirection::topLeftToBottomRight ? "to bottom right" : "to right";
  return std::string("linear-gradient(") + direction + ", " + cssColour(g.from) + ", " + cssColour(g.to) + ")";
}

}  // namespace

std::string cssColour(Argb colour) {
  const unsigned a = (colour >> 24) & 0xFF, r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
  char text[40];
  if (a == 0xFF) {
    std::snprintf(text, sizeof text, "#%02x%02x%02x", r, g, b);
  } else {
    std::snprintf(text, sizeof text, "rgba(%u,%u,%u,", r, g, b);
    return text + kit::significantNumber(a / 255.0, 3) + ")";
  }
  return text;
}

std::string roleCssName(std::string_view role, char separator) {
  std::string name;
  for (char c : role) {
    if (c >= 'A' && c <= 'Z') {
      name += separator;
      name += static_cast<char>(c - 'A' + 'a');
    } else {
      name += c;
    }
  }
  return name;
}

std::string buildAppTheme(const PlimoPalette& p) {
  const bool light = p.brightness == Brightness::light;
  std::string css;
  css.reserve(12000);
  auto add = [&css](std::string_view text) { css.append(text).append("\n"); };
  auto colour = [](std::string_view role) { return "@plimo_" + roleCssName(role, '_'); };

  add(light ? "/* PLIMO Chat: light palette */" : "/* PLIMO Chat: dark palette */");
  for (const auto& role : kPaletteRoles) {
    add("@define-color plimo_" + roleCssName(role.name, '_') + " " + cssColour(p.*role.colour) + ";");
  }
  for (const auto& colour : kFolderStripColours) {
    add("@define-color plimo_folder_" + roleCssName(colour.role, '_') + " " +
        cssColour(light ? colour.light : colour.dark) + ";");
  }
  // The names GTK themes and widgets read for their own colours.
  add("@define-color theme_bg_color " + colour("ink") + ";");
  add("@define-color theme_fg_color " + colour("text") + ";");
  add("@define-color theme_base_color " + colour("panel") + ";");
  add("@define-color theme_text_color " + colour("text") + ";");
  add("@define-color theme_selected_bg_color " + colour("teal") + ";");
  add("@define-color theme_selected_fg_color " + colour("onFill") + ";");
  add("@define-color insensitive_fg_color " + colour("muted") + ";");
  add("@define-color borders " + colour("line") + ";");
  add("@define-color error_color " + colour("rose") + ";");
  add("@define-color warning_color " + colour("amber") + ";");

  for (const auto& role : kPaletteRoles) {
    const std::string cls = roleCssName(role.name, '-');
    add(".plimo-fg-" + cls + " { color: " + colour(role.name) + "; }");
    add(".plimo-bg-" + cls + " { background-color: " + colour(role.name) + "; background-image: none; }");
  }

  // Pages, bars and dividers.
  add("window, .background { background-color: @plimo_ink; color: @plimo_text; font-family: Roboto, sans-serif; }");
  add("headerbar, .titlebar { background-image: none; background-color: @plimo_panel; box-shadow: none; "
      "border-color: @plimo_line; }");
  if (light) add("headerbar, .titlebar { color: @plimo_text; }");
  add("separator { background-color: @plimo_line; }");
  add(".dim-label { color: @plimo_muted; }");
  add("*:selected, row:selected { background-color: @plimo_selected; color: @plimo_text; }");
  add("selection { background-color: alpha(@plimo_teal, 0.35); color: @plimo_text; }");

  // Text inputs: filled, rounded, teal when focused.
  add("entry, textview.plimo-input { background-color: @plimo_panel_high; background-image: none; color: @plimo_text; "
      "caret-color: @plimo_teal; border: 1px solid @plimo_line; border-radius: 14px; box-shadow: none; }");
  add("entry:focus, textview.plimo-input:focus { border-color: @plimo_teal; box-shadow: inset 0 0 0 0.5px @plimo_teal; }");
  add("textview.plimo-input { padding: 6px 10px; }");
  add("textview.plimo-input text { background-color: transparent; color: @plimo_text; }");
  add("entry image, entry placeholder { color: @plimo_muted; }");
  // The multi-line field: the scrolled area carries the input's look, the text view inside is clear.
  add("scrolledwindow.plimo-input-area { background-color: @plimo_panel_high; border: 1px solid @plimo_line; "
      "border-radius: 14px; }");
  add("scrolledwindow.plimo-input-area.focused { border-color: @plimo_teal; }");
  add("scrolledwindow.plimo-input-area textview, scrolledwindow.plimo-input-area textview text "
      "{ background-color: transparent; color: @plimo_text; caret-color: @plimo_teal; }");

  // The call screen is dark in every theme: its own message field.
  add("scrolledwindow.plimo-input-area.call-compose { background-color: rgba(255,255,255,0.08); "
      "border-color: rgba(255,255,255,0.16); }");
  add("scrolledwindow.plimo-input-area.call-compose.focused { border-color: @plimo_teal; }");
  add("scrolledwindow.plimo-input-area.call-compose textview, scrolledwindow.plimo-input-area.call-compose textview text "
      "{ color: #ffffff; caret-color: #ffffff; }");

  // Menus and popovers.
  const std::string menuBackground = light ? "@plimo_panel" : "@plimo_panel_high";
  add("menu, .menu, .context-menu { background-color: " + menuBackground +
      "; border: 1px solid @plimo_line; border-radius: 14px; padding: 6px 0; }");
  add("menu menuitem, .menu menuitem, popover.menu modelbutton { padding: 0 14px; min-height: 42px; "
      "min-width: 200px; color: @plimo_text; }");
  add("menu menuitem:hover, popover.menu modelbutton:hover { background-color: @plimo_selected; }");
  add("popover { border-radius: 14px; border-color: @plimo_line; }");
  if (light) {
    add("popover { background-color: @plimo_panel; box-shadow: 0 2px 8px @plimo_shadow; }");
  } else {
    add("popover { background-color: @plimo_panel_high; }");
  }

  // Buttons: text buttons take the accent in the light theme; checks, switches and progress the accent.
  // In the dark theme they take the text colour: the toolkit's own is a dark grey.
  add(std::string("button.flat, button.text-button.flat { color: ") + (light ? "@plimo_teal_text" : "@plimo_text") +
      "; }");
  // An unchecked switch lies on the palette's line colour: the toolkit's own light track would glare
  // in the dark theme.
  add("switch { background-image: none; background-color: @plimo_line; border-color: @plimo_line; }");
  add("switch:checked, check:checked, radio:checked { background-image: none; background-color: @plimo_teal; "
      "border-color: @plimo_teal; color: @plimo_on_fill; }");
  // A control that cannot be used now shows it: its track and knob are faded, a checked one keeps
  // only a trace of the accent, so that it never reads as a live, active switch.
  add("switch:disabled, check:disabled, radio:disabled { opacity: 0.5; }");
  add("switch:checked:disabled, check:checked:disabled, radio:checked:disabled { "
      "background-color: alpha(@plimo_teal, 0.35); border-color: transparent; }");
  add("switch:disabled slider { background-image: none; background-color: @plimo_muted; }");
  // Their marks are the toolkit's pre-drawn symbolic pictures, not its vector ones: one tick on the
  // sign-in page would otherwise load an SVG renderer and an XML parser into the process.
  const std::string assets = "resource:///org/gtk/libgtk/theme/Adwaita/assets/";
  auto mark = [&](const char* selector, const char* name) {
    add(std::string(selector) + " { -gtk-icon-source: -gtk-recolor(url(\"" + assets + name +
        "-symbolic.symbolic.png\")); }");
  };
  mark("check:checked", "check");
  mark("radio:checked", "bullet");
  mark("check:indeterminate, radio:indeterminate", "dash");
  add("progressbar progress, scale highlight, levelbar block.filled { background-image: none; "
      "background-color: @plimo_teal; border-color: @plimo_teal; }");
  add("spinner { color: @plimo_teal; }");
  // Hovered, pressed and checked flat buttons: flatButtonStates(), beneath the views' own sheets.

  // Dialogs and snack bars.
  add("dialog, messagedialog, .plimo-dialog { background-color: @plimo_panel; border-radius: 18px; }");
  add(std::string(".plimo-snackbar { background-color: ") + (light ? "#1f2937" : "@plimo_panel_high") +
      "; color: #ffffff; border-radius: 10px; padding: 12px 16px; }");

  // The brand's gradient button; flat tealFill where the palette has no gradient.
  const std::string fill = p.gradient ? gradientCss(*p.gradient) : "none";
  add("button.gradient-button { background-image: " + fill + "; background-color: @plimo_teal_fill; "
      "color: @plimo_on_fill; border: none; border-radius: 14px; min-height: 50px; padding: 0 16px; box-shadow: none; "
      "font-size: " + cssFontSize(16) + "; font-weight: 700; text-shadow: none; transition: background-color 200ms, opacity 200ms; }");
  add("button.gradient-button label, button.gradient-button image, button.gradient-button spinner "
      "{ color: @plimo_on_fill; }");
  add("button.gradient-button.busy { opacity: 0.6; }");

  // Icons: the rounded icon font, drawn from the icon's name as a ligature.
  add(".plimo-icon { font-family: \"Material Icons Round\"; font-weight: 400; font-style: normal; "
      "font-feature-settings: \"liga\"; }");

  // The drop hint: the dark ink tint in both themes, a card in the palette at its centre.
  add(".drop-hint { background-color: " + cssColour(0xAA0B1020) + "; }");
  add(".drop-hint-card { background-color: @plimo_panel; border: 1px solid @plimo_line; border-radius: 16px; "
      "padding: 14px 22px; }");
  add(".drop-hint-text { color: @plimo_text; font-size: " + cssFontSize(16) + "; font-weight: 700; }");
  return css;
}

std::string_view flatButtonStates() {
  return "button.flat:hover { background-image: image(alpha(currentColor, 0.08)); border-color: transparent; "
         "box-shadow: none; text-shadow: none; -gtk-icon-shadow: none; }\n"
         "button.flat:active, button.flat:checked { background-image: image(alpha(currentColor, 0.12)); "
         "border-color: transparent; box-shadow: none; text-shadow: none; -gtk-icon-shadow: none; }\n";
}

std::string_view focusRing() {
  // Inside the control's edge: a parent that clips its children still shows the whole ring.
  return "*:focus { outline-color: @plimo_teal; outline-style: solid; outline-width: 2px; outline-offset: -2px; "
         "-gtk-outline-radius: 10px; }\n"
         // The call screen's controls stand on its dark page in every theme: a white ring.
         "button.call-tap:focus { outline-color: #ffffff; -gtk-outline-radius: 12px; }\n";
}

}  // namespace plimo
