/*
 * Keeps the chat screen's CSS as one string and builds the small icon widgets that rely on it.
 * `installChatScreenStyles` hands the string to the toolkit; the widgets opt in to its rules
 * through class names, so a class renamed here must be renamed wherever it is added.
 * `chatCloseButton` joins both halves: it installs the sheet and wraps a `chatIcon` glyph.
 */
#include "app/screens/chat/rows/chat_screen_styles.h"

#include "app/appearance/text_size.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "toolkit/control_key.h"
#include "toolkit/screen_style.h"

namespace plimo::chat {
namespace {

// Built once, during the program's static initialisation, with the results of `cssFontSize` pasted
// in as text. The `@plimo_` names are GTK named colours that this string uses but doesn't define.
// Button rules clear the background image, border and shadow because the desktop theme would
// otherwise draw its own button under them. `saved-from` lists its disabled label too, so that the
// text keeps its teal when the button is inert.
const std::string kStyle =
    ".chat-header-bar { background-color: @plimo_panel; border-bottom: 1px solid @plimo_line; min-height: 56px;"
    " padding: 0 4px; }"
    ".chat-header-bar .plimo-icon { color: @plimo_text; font-size: 22px; }"
    "button.chat-flat { background-image: none; background-color: transparent; border: none; box-shadow: none;"
    " padding: 4px; border-radius: 10px; min-width: 40px; min-height: 40px; }"
    "button.chat-flat:hover { background-color: alpha(@plimo_text, 0.06); }"
    "button.chat-flat:disabled { opacity: 0.45; }"
    // The close glyph of panels, cards and sheets reads on every page colour, not the toolkit's dim label.
    "button.chat-close .plimo-icon { color: @plimo_muted; }"
    "button.chat-close:hover .plimo-icon { color: @plimo_text; }"
    ".chat-title { color: @plimo_text; font-size: " + cssFontSize(17) + "; font-weight: 700; }"
    ".chat-subtitle { color: @plimo_muted; font-size: " + cssFontSize(12.5) + "; }"
    ".chat-subtitle.online, .chat-subtitle.typing, .chat-subtitle.accent { color: @plimo_teal_text; }"
    ".chat-side-panel { background-color: @plimo_panel; border-left: 1px solid @plimo_line; }"
    ".stranger-bar { background-color: @plimo_panel; border-bottom: 1px solid @plimo_line; padding: 10px 12px; }"
    ".stranger-note { color: @plimo_muted; font-size: " + cssFontSize(12.5) + "; }"
    "button.stranger-action { background-image: none; background-color: @plimo_panel_high; border: none;"
    " border-radius: 8px; box-shadow: none; min-height: 34px; }"
    "button.stranger-action label { font-weight: 600; }"
    "button.stranger-action.accent label { color: @plimo_teal_text; }"
    "button.stranger-action.danger label { color: @plimo_rose; }"
    ".chat-dock-bar { background-color: @plimo_panel; border-top: 1px solid @plimo_line; padding: 12px 16px;"
    " min-height: 32px; }"
    ".chat-dock-bar label { color: @plimo_muted; }"
    ".chat-dock-bar .plimo-icon { font-size: 20px; }"
    ".chat-dock-bar button label { color: @plimo_teal_text; font-weight: 600; }"
    ".composer-place .plimo-icon { color: @plimo_muted; font-size: 22px; }"
    ".composer-place { background-color: @plimo_panel; border-top: 1px solid @plimo_line; min-height: 56px;"
    " padding: 0 8px; }"
    ".chat-centre-note { color: @plimo_muted; font-size: " + cssFontSize(14) + "; }"
    ".chat-gone-note { color: @plimo_muted; font-size: " + cssFontSize(15) + "; }"
    ".saved-card { background-color: @plimo_panel; border: 1px solid @plimo_line; border-radius: 20px; padding: 24px; }"
    ".saved-card-title { color: @plimo_text; font-size: " + cssFontSize(18) + "; font-weight: 700; }"
    ".saved-card-bullet { color: @plimo_teal; font-size: " + cssFontSize(14) + "; }"
    ".saved-card-line { color: @plimo_muted; font-size: " + cssFontSize(14) + "; }"
    "button.chat-menu-entry { background-image: none; background-color: transparent; border: none;"
    " box-shadow: none; border-radius: 8px; padding: 0 12px; }"
    "button.chat-menu-entry:hover { background-color: alpha(@plimo_text, 0.06); }"
    "button.chat-menu-entry.danger label { color: @plimo_danger; }"
    "button.saved-from { background-image: none; background-color: transparent; border: none; box-shadow: none;"
    " padding: 0; min-height: 0; }"
    "button.saved-from label, button.saved-from:disabled label { color: @plimo_teal_text; font-size: " + cssFontSize(13) + ";"
    " font-weight: 700; }"
    ".chat-description { color: @plimo_muted; font-size: " + cssFontSize(14) + "; }";

}  // namespace

void installChatScreenStyles() { toolkit::addScreenStyle(kStyle); }

Gtk::Label* chatIcon(const char* name) {
  auto* label = Gtk::manage(new Gtk::Label(name));
  // The icon rules in the sheet match on this class; the label's text is just the glyph's name.
  label->get_style_context()->add_class("plimo-icon");
  return label;
}

Gtk::Label* chatIcon(const char* name, Argb colour) {
  Gtk::Label* label = chatIcon(name);
  // Pango attributes on a label win over the colour its CSS gives it, which is how `colour` holds
  // inside containers that style `.plimo-icon` themselves.
  PangoAttrList* ink = pango_attr_list_new();
  addColour(ink, colour);
  gtk_label_set_attributes(label->gobj(), ink);
  // The label took its own reference in the call above, so the one from `pango_attr_list_new` has
  // to be given back here or the list leaks.
  pango_attr_list_unref(ink);
  return label;
}

Gtk::Button* chatCloseButton(const std::string& key, const std::string& label) {
  auto* close = Gtk::make_managed<Gtk::Button>();
  close->set_relief(Gtk::RELIEF_NONE);
  // Installed here as well, so that the button's two classes have their rules even when it is used
  // before a chat screen has asked for the sheet.
  installChatScreenStyles();
  close->get_style_context()->add_class("chat-flat");
  close->get_style_context()->add_class("chat-close");
  close->add(*chatIcon("close"));
  close->set_tooltip_text(label);
  // Without an explicit name GTK would take the button's name from its inner label, which is the
  // glyph name "close" and not a translated text.
  close->get_accessible()->set_name(label);
  toolkit::setControlKey(*close, key);
  return close;
}

}  // namespace plimo::chat
