/*
 * Holds the look of the search screens in one style sheet and hands it to the screen on request.
 * Widgets take part only by adding the class names used here, so renaming a class means changing
 * the builders that add it too. installSearchStyles applies the shared sheet, and the widget
 * builders call it before adding their classes. bareEntry works differently: it attaches a small
 * sheet to one entry alone, for cases where the shared rules must not be overruled by the theme's
 * own entry frame.
 */
#include "app/screens/search/search_styles.h"

#include <gtkmm/cssprovider.h>

#include <string>

#include "toolkit/screen_style.h"

#include "app/appearance/text_size.h"

namespace plimo {
namespace {

// The string is built once, during static initialisation, so cssFontSize must be able to run
// before main, and the text does not change afterwards. The flat buttons clear background-image as
// well as the colour, because a theme may paint its button face as an image that would cover the
// colour. Order matters where rules are equally specific: .search-hit.selected follows
// .search-hit:hover, so a selected row keeps its colour under the pointer. A button inside
// .find-pill matches two classes instead of one, so its icon is 20px and muted, not 22px. The
// @plimo_ colours must be defined by another style sheet on the same screen.
const std::string kStyle =
    // The home search field.
    ".search-field-row { background-color: @plimo_panel_high; border-radius: 22px; padding: 0 8px 0 12px;"
    " min-height: 44px; margin: 4px 12px 8px 12px; }"
    ".search-field-row entry { background: none; border: none; box-shadow: none; font-size: " + cssFontSize(15) + ";"
    " color: @plimo_text; }"
    ".search-field-icon { font-size: 22px; color: @plimo_muted; }"
    ".search-clear { background-image: none; background-color: transparent; border: none; box-shadow: none;"
    " padding: 0 4px; min-height: 28px; }"
    ".search-clear label { font-size: " + cssFontSize(20) + "; color: @plimo_muted; }"
    ".search-progress { background-color: @plimo_teal; min-height: 2px; margin: 0 12px; }"
    // Section headers and notes of the results.
    ".search-section { font-size: " + cssFontSize(11.5) + "; font-weight: 700; letter-spacing: 0.6px; color: @plimo_muted;"
    " padding: 14px 16px 6px 16px; }"
    ".search-note { color: @plimo_muted; padding: 12px 16px; font-size: " + cssFontSize(13) + "; }"
    ".search-found { background-image: none; background-color: transparent; border: none; box-shadow: none;"
    " border-radius: 0; padding: 8px 16px; }"
    ".search-found:hover { background-color: alpha(@plimo_text, 0.06); }"
    ".search-found-name { font-size: " + cssFontSize(16) + "; font-weight: 600; color: @plimo_text; }"
    ".search-found-handle { font-size: " + cssFontSize(13) + "; color: @plimo_teal; }"
    // Found messages.
    ".search-hit { background-image: none; background-color: transparent; border: none; box-shadow: none;"
    " border-radius: 0; padding: 8px 14px; transition: background-color 200ms ease-out; }"
    ".search-hit:hover { background-color: alpha(@plimo_text, 0.06); }"
    ".search-hit.selected { background-color: @plimo_selected; }"
    ".search-hit-title { font-size: " + cssFontSize(16) + "; font-weight: 500; color: @plimo_text; }"
    ".search-hit-date { font-size: " + cssFontSize(12) + "; color: @plimo_muted; }"
    ".search-hit-snippet { font-size: " + cssFontSize(14) + "; color: @plimo_muted; }"
    ".search-line { padding: 8px 16px; }"
    ".search-line-icon { font-size: 18px; color: @plimo_muted; }"
    ".search-line-text { font-size: " + cssFontSize(13) + "; color: @plimo_muted; }"
    ".search-line.warning .search-line-icon { color: @plimo_amber; }"
    ".search-line.warning .search-line-text { color: @plimo_amber_text; }"
    ".search-retry { background-image: none; background-color: transparent; border: none; box-shadow: none; }"
    ".search-retry label { color: @plimo_teal; font-weight: bold; font-size: " + cssFontSize(13) + "; }"
    ".search-empty { padding: 24px 16px; }"
    ".search-empty-icon { font-size: 36px; color: @plimo_muted; }"
    ".search-more { padding: 12px 16px; }"
    // Find in chat.
    ".find-field-row { background-color: @plimo_panel; border-bottom: 1px solid @plimo_line; padding: 6px 10px; }"
    ".find-pill { background-color: @plimo_panel_high; border-radius: 20px; padding: 0 6px 0 12px; }"
    ".find-pill-icon { font-size: 20px; color: @plimo_muted; }"
    ".find-icon-button { background-image: none; background-color: transparent; border: none; box-shadow: none;"
    " padding: 4px; }"
    ".find-icon-button label { font-size: 22px; color: @plimo_text; }"
    ".find-icon-button:disabled label { color: alpha(@plimo_muted, 0.45); }"
    ".find-pill .find-icon-button label { font-size: 20px; color: @plimo_muted; }"
    ".find-bar { background-color: @plimo_panel; border-top: 1px solid @plimo_line; }"
    ".find-bar-row { padding: 8px 12px 10px 16px; min-height: 44px; }"
    ".find-progress { background-color: transparent; }"
    ".find-progress.loading { background-color: @plimo_teal; }"
    ".find-count { font-size: " + cssFontSize(15) + "; color: @plimo_muted; }"
    ".find-note { font-size: " + cssFontSize(12.5) + "; color: @plimo_amber_text; }"
    // The share-link sheet.
    ".share-dialog { background-color: @plimo_panel; border-radius: 16px; border: 1px solid @plimo_line; }"
    ".share-sheet { padding: 20px 24px 24px 24px; }"
    ".share-thumb { font-size: " + cssFontSize(26) + "; color: @plimo_teal; background-color: alpha(@plimo_teal, 0.14);"
    " border-radius: 12px; }"
    ".share-title { font-size: " + cssFontSize(16) + "; font-weight: bold; color: @plimo_text; }"
    ".share-subtitle, .share-note, .share-hint { font-size: " + cssFontSize(13) + "; color: @plimo_muted; }"
    ".share-label { font-size: " + cssFontSize(13) + "; font-weight: 600; color: @plimo_muted; }"
    ".share-body { font-size: " + cssFontSize(14) + "; color: @plimo_text; }"
    ".share-icon { font-size: 20px; color: @plimo_muted; }"
    ".share-error { font-size: " + cssFontSize(13) + "; color: @plimo_danger; }"
    ".share-banner { background-color: @plimo_amber_fill; border-radius: 10px; padding: 8px 10px; }"
    ".share-banner-icon { font-size: 20px; color: @plimo_amber; }"
    ".share-banner-text { font-size: " + cssFontSize(13) + "; color: @plimo_amber_text; }"
    ".share-flat { background-image: none; background-color: transparent; border: none; box-shadow: none; padding: 4px; }"
    ".share-card { background-image: none; background-color: transparent; border: 1px solid @plimo_line;"
    " border-radius: 12px; padding: 10px 12px; box-shadow: none; transition: background-color 200ms ease-out; }"
    ".share-card.chosen { border-color: @plimo_teal; background-color: alpha(@plimo_teal, 0.1); }"
    ".share-card.chosen .share-radio { color: @plimo_teal; }"
    ".share-card-title { font-size: " + cssFontSize(14) + "; font-weight: 600; color: @plimo_text; }"
    ".share-chip { background-image: none; background-color: transparent; border: 1px solid @plimo_line;"
    " border-radius: 16px; padding: 4px 12px; box-shadow: none; }"
    ".share-chip:checked { background-color: alpha(@plimo_teal, 0.16); border-color: @plimo_teal; }"
    ".share-chip label { font-size: " + cssFontSize(13) + "; color: @plimo_text; }"
    ".share-primary { background-image: none; background-color: @plimo_teal_fill; border: none; border-radius: 12px;"
    " min-height: 44px; box-shadow: none; }"
    ".share-primary .share-button-label { color: @plimo_on_teal_fill; font-weight: bold; font-size: " + cssFontSize(15) + "; }"
    ".share-primary:disabled { opacity: 0.45; }"
    ".share-secondary { background-image: none; background-color: @plimo_panel_high; border: none; border-radius: 12px;"
    " min-height: 40px; box-shadow: none; }"
    ".share-secondary .share-button-label, .share-secondary .share-button-icon { color: @plimo_text; font-size: " + cssFontSize(14) + "; }"
    ".share-secondary.danger .share-button-label, .share-secondary.danger .share-button-icon { color: @plimo_danger; }"
    ".share-button-icon { font-size: 18px; }"
    ".share-url { font-family: DejaVu Sans Mono; font-size: " + cssFontSize(13) + "; color: @plimo_text;"
    " background-color: @plimo_panel_high; border-radius: 8px; padding: 10px 12px; }";

}  // namespace

// Callers do not track whether the sheet is already in place: SearchField and both row builders
// simply call this each time, and the same string is passed on. A new builder that uses these
// classes should do likewise, or its widgets stay unstyled whenever it happens to be the first one
// shown.
void installSearchStyles() { toolkit::addScreenStyle(kStyle); }

// Strips the frame, background and shadow from one entry so that the row around it can serve as
// its face. A fontPx of 0 or less leaves the size to the other style rules, while 16 adds a
// font-size for 16 inside the same block. Each call adds another provider to the entry, so once
// per entry is enough.
void bareEntry(Gtk::Entry& entry, int fontPx) {
  auto provider = Gtk::CssProvider::create();
  // Left open on purpose: the closing brace is added when the text is loaded, after the optional
  // size, so the size lands inside the rule.
  std::string css = "entry, entry:focus { background: none; border: none; box-shadow: none;";
  if (fontPx > 0) css += " font-size: " + cssFontSize(fontPx) + ";";
  provider->load_from_data(css + " }");
  // A provider added to a widget's own context styles that widget only, so other entries keep
  // their frame. GTK compares priority before selector detail, so one step above the application
  // level beats application and theme rules however specific they are, while a user's own style
  // sheet, at a higher priority, can still win. The context keeps its own reference to the
  // provider, so the local one may go.
  entry.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

}  // namespace plimo
