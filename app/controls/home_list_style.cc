/*
 * Builds one style sheet as a string and hands it to the toolkit for the whole screen. The rules
 * match by style class alone, so a widget takes its look by carrying a class such as chat-tile,
 * and its state by a second class on the same widget, such as selected, accent, muted or lifted.
 * Renaming a class here or in a view silently drops its look. Font sizes given through cssFontSize
 * are worked out while the string is built, whereas the @plimo_ colours stay as names inside it
 * for GTK to look up.
 */
#include "app/controls/home_list_style.h"

#include "toolkit/screen_style.h"

#include "app/appearance/text_size.h"

namespace plimo {
namespace {

// Built once during static initialisation, so cssFontSize must work that early and its results
// stay fixed in the text. Order matters between rules of equal weight: hover follows checked, so a
// checked entry still lights up, and lifted follows selected, so a face with both gets the lifted
// colours. Buttons clear background-image because a theme's image would cover the background
// colour. The muted count swaps padding for border to keep its width: 3.5 + 1.5 = 5 px a side, the
// plain count's padding. A literal that continues a rule starts with a blank, as adjacent literals
// join without one.
const std::string kStyle =
    // Tiles.
    ".chat-tile { background-color: transparent; transition: background-color 200ms ease-out; }"
    ".chat-tile.selected { background-color: @plimo_selected; }"
    ".chat-tile-button { padding: 0; border: none; border-radius: 0; background-image: none; box-shadow: none; }"
    ".chat-tile-row { padding: 8px 14px; }"
    ".chat-tile-saved { background-color: @plimo_teal_fill; color: @plimo_on_teal_fill; border-radius: 22px; }"
    ".chat-tile-title { font-size: " + cssFontSize(16) + "; font-weight: 600; color: @plimo_text; }"
    ".chat-tile-stranger { font-size: " + cssFontSize(14) + "; color: @plimo_muted; }"
    ".chat-tile-line { font-size: " + cssFontSize(14) + "; color: @plimo_muted; }"
    ".chat-tile-line.accent { color: @plimo_teal; }"
    ".chat-tile-time { font-size: " + cssFontSize(12) + "; color: @plimo_muted; }"
    ".chat-tile-time.accent { color: @plimo_teal; }"
    ".chat-tile-ticks { font-size: " + cssFontSize(14) + "; color: @plimo_muted; }"
    ".chat-tile-ticks.read { color: @plimo_teal; }"
    ".chat-tile-mark { color: @plimo_muted; }"
    ".chat-tile-call { color: @plimo_teal; }"
    // The tile menu.
    ".tile-menu-entry { padding: 0 12px; min-height: 40px; border-radius: 8px; background-image: none;"
    " background-color: transparent; border: none; box-shadow: none; }"
    ".tile-menu-entry:checked { background-color: transparent; }"
    ".tile-menu-entry:hover { background-color: @plimo_selected; }"
    ".tile-menu-entry label { color: @plimo_text; }"
    ".tile-menu-entry:disabled label { color: @plimo_muted; }"
    ".tile-menu-entry .danger { color: @plimo_rose; }"
    ".tile-menu-sub { padding-left: 18px; }"
    ".tile-menu-icon { font-size: 20px; color: @plimo_muted; }"
    // The notes and the empty folder.
    ".home-note { color: @plimo_muted; padding: 28px; }"
    ".folder-empty-box { background-color: @plimo_panel; border: 1px solid @plimo_line; border-radius: 26px; }"
    ".folder-empty-title { font-size: " + cssFontSize(19) + "; font-weight: bold; color: @plimo_text; }"
    ".folder-empty-text { font-size: " + cssFontSize(14.5) + "; color: @plimo_muted; }"
    ".folder-empty-add { min-height: 44px; border-radius: 12px; background-image: none;"
    " background-color: @plimo_teal_fill; color: @plimo_on_teal_fill; font-size: " + cssFontSize(15) + "; font-weight: bold; border: none; }"
    ".folder-empty-add label { color: @plimo_on_teal_fill; }"
    ".folder-empty-edit { font-size: " + cssFontSize(15) + "; font-weight: 600; color: @plimo_teal; background-image: none;"
    " background-color: transparent; border: none; box-shadow: none; }"
    ".folder-empty-edit label { color: @plimo_teal; }"
    // The folder strip.
    ".folder-strip { background-color: @plimo_folder_strip; border: 1px solid @plimo_line; border-radius: 22px;"
    " margin: 0 12px 8px 12px; }"
    ".folder-tab { padding: 0 12px; border-radius: 17px; background-image: none; background-color: transparent;"
    " border: none; box-shadow: none; min-height: 34px; }"
    ".folder-tab label { font-size: " + cssFontSize(14.5) + "; font-weight: 600; }"
    ".folder-count { font-size: " + cssFontSize(11) + "; font-weight: bold; border-radius: 9px; min-height: 18px; min-width: 18px;"
    " padding: 0 5px; background-color: @plimo_folder_count_fill; color: @plimo_folder_count_text; }"
    ".folder-count.muted { background-color: transparent; border: 1.5px solid @plimo_folder_muted_count;"
    " color: @plimo_folder_muted_count; padding: 0 3.5px; }"
    // The folder rail.
    ".folder-rail { background-color: @plimo_rail_ink; border-right: 1px solid @plimo_line; }"
    ".folder-rail-face { border-radius: 12px; padding: 8px 2px; }"
    ".folder-rail-face.selected { background-color: @plimo_panel_high; }"
    ".folder-rail-face.lifted { background-color: @plimo_panel_high; border: 1.5px solid @plimo_teal; }"
    ".folder-rail-title { font-size: " + cssFontSize(11) + "; font-weight: 600; color: @plimo_muted; }"
    ".folder-rail-face.selected .folder-rail-title, .folder-rail-face.selected .folder-rail-icon"
    " { color: @plimo_teal_text; }"
    ".folder-rail-face.lifted .folder-rail-title, .folder-rail-face.lifted .plimo-icon { color: @plimo_text; }"
    ".folder-rail-icon { font-size: 26px; color: @plimo_muted; }"
    ".folder-rail-emoji { font-size: 24px; }"
    ".folder-rail-button { background-image: none; background-color: transparent; border: none; box-shadow: none;"
    " padding: 0; border-radius: 12px; }"
    ".folder-rail-tip { background-color: @plimo_panel_high; border: 1px solid @plimo_line; border-radius: 10px;"
    " padding: 6px 10px; font-size: " + cssFontSize(13) + "; font-weight: 600; color: @plimo_text;"
    " box-shadow: 0 4px 12px alpha(black, 0.4); }"
    ".folder-rail-drop-line { background-color: @plimo_teal; border-radius: 2px; min-height: 3px; min-width: 56px; }"
    ".folder-rail-divider { background-color: @plimo_line; min-height: 1px; margin: 6px 16px; }";

}  // namespace

// Keeps no flag of its own: each call passes the same unchanged string, and adding the rules only
// once is left to addScreenStyle. Any view that uses these classes can therefore call it without
// knowing whether another already has.
void useHomeListStyle() { toolkit::addScreenStyle(kStyle); }

}  // namespace plimo
