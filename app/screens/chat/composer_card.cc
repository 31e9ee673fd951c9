/*
 * Lays out one horizontal card and reuses its labels for each new content. The constructor builds
 * the whole row once, from the accent bar to the close button. After that the owner calls `set` to
 * fill it, and a press on the button goes back to the owner through `_onClose`.
 */
#include "app/screens/chat/composer_card.h"

#include <algorithm>

#include "app/localisation.h"
#include "app/screens/chat/chat_screen_styles.h"
#include "toolkit/control_key.h"

namespace plimo::chat {

ComposerCard::ComposerCard(ComposerCardKeys keys, std::string closeTooltip, std::function<void()> onClose)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10), _onClose(std::move(onClose)) {
  if (closeTooltip.empty()) closeTooltip = std::string(tr("Đóng"));
  get_style_context()->add_class("composer-card");
  toolkit::setControlKey(*this, keys.card);
  _accent.get_style_context()->add_class("composer-card-accent");
  _accent.set_size_request(3, 36);
  pack_start(_accent, Gtk::PACK_SHRINK);
  _leading.get_style_context()->add_class("plimo-icon");
  _leading.get_style_context()->add_class("composer-card-leading");
  _leading.set_size_request(36, 36);
  // Keeps the glyph out of the `show_all()` below, so it takes no room until `set` passes an icon.
  _leading.set_no_show_all(true);
  pack_start(_leading, Gtk::PACK_SHRINK);
  toolkit::setControlKey(_title, keys.title);
  _title.get_style_context()->add_class("composer-card-title");
  _title.set_xalign(0);
  _title.set_ellipsize(Pango::ELLIPSIZE_END);
  _title.set_single_line_mode(true);
  toolkit::setControlKey(_text, keys.text);
  _text.get_style_context()->add_class("composer-card-text");
  _text.set_xalign(0);
  _text.set_ellipsize(Pango::ELLIPSIZE_END);
  _text.set_single_line_mode(true);
  _texts.set_valign(Gtk::ALIGN_CENTER);
  _texts.pack_start(_title, Gtk::PACK_SHRINK);
  _texts.pack_start(_text, Gtk::PACK_SHRINK);
  pack_start(_texts, Gtk::PACK_EXPAND_WIDGET);
  toolkit::setControlKey(_close, keys.close);
  _close.get_style_context()->add_class("chat-flat");
  _close.add(*chatIcon("close"));
  _close.set_tooltip_text(closeTooltip);
  _close.get_accessible()->set_name(closeTooltip);
  _close.set_valign(Gtk::ALIGN_CENTER);
  _close.signal_clicked().connect([this] {
    // Calling an empty std::function throws, so a card built without an action ignores the press.
    if (_onClose) _onClose();
  });
  pack_start(_close, Gtk::PACK_SHRINK);
  show_all();
}

void ComposerCard::set(const std::string& title, const std::string& text, const std::string& icon) {
  std::string oneLine = text;
  // One space per line break: "a\nb" shows as "a b", and "a\n\nb" keeps two spaces.
  std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
  _title.set_text(title);
  _text.set_text(oneLine);
  get_accessible()->set_name(title);
  _leading.set_text(icon);
  // `set_visible` is not held back by the no-show-all flag, so this line alone decides whether the
  // glyph shows.
  _leading.set_visible(!icon.empty());
}

}  // namespace plimo::chat
