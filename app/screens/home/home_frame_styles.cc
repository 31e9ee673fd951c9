/*
 * Puts the CSS of the home frame on the default screen: app bar, tab bar, update bar, account
 * menu, empty pane and chat page bar. A fixed sheet is built as one string, parsed, then attached
 * to the whole screen, so widgets take part just by carrying the class names used here. A second,
 * text-scaled rule is registered after it for the tab names. The @plimo_ colours are used but not
 * defined here, so another style provider on the screen has to define them.
 */
#include "app/screens/home/home_frame_styles.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <string>

#include "app/appearance/text_size.h"
#include "app/controls/text_scale.h"
#include "app/kit/log.h"

namespace plimo {

// Can be called repeatedly: the first call that finds a screen does the work and later ones return
// at once.
void installHomeFrameStyles() {
  static bool installed = false;
  auto screen = Gdk::Screen::get_default();
  // Without a default screen the flag stays false, so a call made once the display is open can
  // still install the styles.
  if (installed || !screen) return;
  // Set before parsing, so a refused sheet is logged once and not parsed again by later calls.
  installed = true;
  auto css = Gtk::CssProvider::create();
  try {
    // Adjacent literals merge into one, but each cssFontSize result needs a + on both sides. Where
    // selectors overlap, the one with more classes wins: a name inside .compact takes size 11 over
    // the plain 12, and .selected then changes just its weight and colour. In the same way
    // .downloading turns the update bar's white label to @plimo_text. A radius of half the height
    // gives round ends, as with 24px on the 48px update bar, so change the two together.
    css->load_from_data(
        // The section app bar and its reconnecting pill.
        ".section-app-bar { min-height: 56px; padding: 0 8px; }"
        ".section-title { font-weight: 800; font-size: " + cssFontSize(20) + "; color: @plimo_text; }"
        ".connecting-pill { background-color: @plimo_amber_fill; border: 1px solid alpha(@plimo_amber, 0.3); "
        "border-radius: 999px; padding: 3px 9px 3px 8px; margin-left: 10px; }"
        ".connecting-dot { background-color: @plimo_amber; border-radius: 3px; min-width: 6px; min-height: 6px; }"
        ".connecting-text { color: @plimo_amber_text; font-size: " + cssFontSize(11.5) + "; font-weight: 600; }"
        // The tab bar, the section faces and their count badges.
        ".home-tab-bar { background-color: @plimo_panel; border-top: 1px solid @plimo_line; min-height: 56px; }"
        "button.home-tab { background: none; border: none; box-shadow: none; padding: 0; border-radius: 0; "
        "outline-width: 0; }"
        "button.home-tab.compact { min-width: 64px; padding: 8px 2px; border-radius: 12px; }"
        "button.home-tab.compact.selected { background-color: @plimo_panel_high; }"
        ".home-tab-icon { font-size: 24px; color: @plimo_muted; }"
        ".selected .home-tab-icon { color: @plimo_teal; }"
        ".home-tab-name { font-size: " + cssFontSize(12) + "; font-weight: 500; color: @plimo_muted; }"
        ".compact .home-tab-name { font-size: " + cssFontSize(11) + "; }"
        ".selected .home-tab-name { font-weight: 700; color: @plimo_teal_text; }"
        // The update bar.
        "button.update-bar { margin: 6px 12px 12px 12px; min-height: 48px; border-radius: 24px; padding: 0; "
        "background-image: none; background-color: @plimo_teal; border: none; box-shadow: none; }"
        "button.update-bar label, button.update-bar spinner { color: #ffffff; }"
        "button.update-bar.downloading { background-color: @plimo_panel_high; border: 1px solid @plimo_line; }"
        "button.update-bar.downloading label { color: @plimo_text; }"
        "button.update-bar.downloading spinner { color: @plimo_teal; }"
        ".update-bar-label { font-size: " + cssFontSize(15) + "; font-weight: 700; }"
        ".update-bar-icon { font-size: 20px; }"
        "progressbar.update-bar-line trough { min-height: 3px; border-radius: 0; background-color: @plimo_panel_high; "
        "border: none; }"
        "progressbar.update-bar-line progress { min-height: 3px; border-radius: 0; background-color: @plimo_teal; }"
        // The account button and its menu.
        "button.account-menu { padding: 4px; border-radius: 999px; min-width: 0; min-height: 0; }"
        ".account-menu-card { padding: 8px 0; }"
        ".account-menu-header { padding: 8px 16px 12px 16px; }"
        ".account-menu-name { font-size: " + cssFontSize(15.5) + "; font-weight: 700; color: @plimo_text; }"
        ".account-menu-handle { font-size: " + cssFontSize(13) + "; color: @plimo_teal_text; }"
        "button.account-menu-entry { padding: 0 16px; min-height: 44px; border-radius: 0; background-image: none; "
        "background-color: transparent; border: none; box-shadow: none; text-shadow: none; }"
        // The toolkit's own hover is a light button face: the row takes the palette's instead.
        "button.account-menu-entry:hover, button.account-menu-entry:focus { background-image: none; "
        "background-color: @plimo_selected; }"
        ".account-menu-entry .plimo-icon { font-size: 20px; color: @plimo_text; }"
        ".account-menu-entry label { color: @plimo_text; }"
        ".account-menu-entry.saved .plimo-icon { color: @plimo_teal_text; }"
        ".account-menu-entry.danger label, .account-menu-entry.danger .plimo-icon { color: @plimo_rose; }"
        // The slots: the placeholder note, the empty pane and the chat and panel pages.
        ".home-slot-note { color: @plimo_muted; font-size: " + cssFontSize(13) + "; padding: 16px; }"
        ".empty-pane-title { font-size: " + cssFontSize(25) + "; font-weight: 600; letter-spacing: -0.2px; color: @plimo_text; }"
        ".empty-pane-help { font-size: " + cssFontSize(16.5) + "; color: @plimo_muted; }"
        "button.find-bot { background-image: none; background-color: @plimo_panel; border: 1px solid @plimo_line; "
        "border-radius: 999px; padding: 7px 14px 7px 12px; box-shadow: none; }"
        "button.find-bot label { font-size: " + cssFontSize(14.5) + "; font-weight: 500; color: @plimo_text; }"
        "button.find-bot .plimo-icon { font-size: 16px; }"
        ".chat-page-bar { min-height: 56px; padding: 0 8px; border-bottom: 1px solid @plimo_line; }"
        ".chat-page-bar .plimo-icon { font-size: 22px; color: @plimo_text; }"
        ".chat-page-title { font-size: " + cssFontSize(17) + "; font-weight: 700; color: @plimo_text; }");
  } catch (const Glib::Error& e) {
    // A single syntax error makes load_from_data throw, which costs the whole sheet and not just
    // the faulty rule; the message is the place to look when the frame appears unstyled.
    logLine("home", "style refused: " + std::string(e.what()));
    // Leaves before the provider is attached and before the scaled rule for the tab names is
    // registered, so neither applies after a failure.
    return;
  }
  // The screen holds its own reference, so the provider outlives the local pointer. Application
  // priority ranks above the theme, which lets these rules replace its button look, and below the
  // user's own GTK stylesheet.
  Gtk::StyleContext::add_provider_for_screen(screen, css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The bar's names grow with the desktop's text size up to 1.3 times, where its 56 px stop.
  addTextScaledScreenStyle(
      [] { return ".home-tab-bar .home-tab-name { font-size: " + cssCappedFontSize(12, kTabBarTextCap) + "; }"; });
}

}  // namespace plimo
