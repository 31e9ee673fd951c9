/*
 * Builds a fixed row of accent bar, icon, picture, title over text and close button in the
 * constructor; set() then only swaps the contents. The icon and the picture take turns in one
 * place: set() puts the icon up and starts the load, and _loadPicture() swaps in the picture once
 * its pixels are there. _pictureSource tells whether a later set() carries the same picture, and
 * _pixbuf whether one has arrived, which is also what _drawPicture() paints from.
 */
#include "app/screens/chat/composer/composer_card.h"

#include <gdkmm/general.h>

#include <algorithm>
#include <exception>

#include "app/controls/compact_tap_target.h"
#include "app/controls/glass_surface.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/chat_screen_styles.h"
#include "toolkit/control_key.h"
#include "toolkit/screen_style.h"

namespace plimo::chat {
namespace {

constexpr int kLeading = 36;

// The close button stands in a 34 pixel box with a 20 pixel mark; the dock's scope lets it answer in 48.
constexpr const char* kStyle =
    "button.chat-flat.composer-card-close { min-width: 26px; min-height: 26px; padding: 4px; }"
    "button.chat-flat.composer-card-close .plimo-icon { color: @plimo_muted; font-size: 20px; }";
constexpr double kLeadingRadius = 6;

}  // namespace

ComposerCard::ComposerCard(ComposerCardKeys keys, std::string closeTooltip, std::function<void()> onClose)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), _onClose(std::move(onClose)) {
  if (closeTooltip.empty()) closeTooltip = std::string(tr("Đóng"));
  toolkit::addScreenStyle(kStyle);
  get_style_context()->add_class("composer-card");
  toolkit::setControlKey(*this, keys.card);
  _accent.get_style_context()->add_class("composer-card-accent");
  _accent.set_size_request(3, 36);
  // 10 after the accent bar, 8 after the leading view.
  _accent.set_margin_end(10);
  pack_start(_accent, Gtk::PACK_SHRINK);
  _leading.get_style_context()->add_class("plimo-icon");
  _leading.get_style_context()->add_class("composer-card-leading");
  _leading.set_size_request(kLeading, kLeading);
  _leading.set_margin_end(8);
  // The show_all() that ends the constructor, or one on a parent, would otherwise reveal the empty
  // icon; the picture is kept out of it the same way, and set() and _loadPicture() decide when
  // each is seen.
  _leading.set_no_show_all(true);
  pack_start(_leading, Gtk::PACK_SHRINK);
  if (!keys.picture.empty()) toolkit::setControlKey(_picture, keys.picture);
  _picture.set_size_request(kLeading, kLeading);
  _picture.set_margin_end(8);
  _picture.set_valign(Gtk::ALIGN_CENTER);
  _picture.get_accessible()->set_role(Atk::ROLE_IMAGE);
  _picture.signal_draw().connect(sigc::mem_fun(*this, &ComposerCard::_drawPicture));
  _picture.set_no_show_all(true);
  pack_start(_picture, Gtk::PACK_SHRINK);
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
  _close.get_style_context()->add_class("composer-card-close");
  _close.add(*chatIcon("close"));
  _close.set_tooltip_text(closeTooltip);
  _close.get_accessible()->set_name(closeTooltip);
  _close.set_valign(Gtk::ALIGN_CENTER);
  markCompactTapTarget(_close);
  _close.signal_clicked().connect([this] {
    if (_onClose) _onClose();
  });
  pack_start(_close, Gtk::PACK_SHRINK);
  show_all();
}

void ComposerCard::set(const std::string& title, const std::string& text, const std::string& icon,
                       ComposerCardPicture picture) {
  std::string oneLine = text;
  // Replacing single bytes is fine in UTF-8, where a newline byte never occurs inside a longer
  // character.
  std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
  _title.set_text(title);
  _text.set_text(oneLine);
  get_accessible()->set_name(title);
  _leading.set_text(icon);
  // The source is noted before the load ends, so repeated calls with it neither restart a running
  // load nor try a failed one again.
  if (picture.source != _pictureSource) {
    // Another content: what was shown or loading for the old one goes.
    _pictureSource = picture.source;
    _pixbuf.reset();
    _picture.hide();
    _pictureLoad = {};
    if (!picture.source.empty() && picture.load) {
      _picture.get_accessible()->set_name(picture.description);
      _pictureLoad = _loadPicture(picture.load());
    }
  }
  // Reached for an unchanged source too: with the picture already loaded the icon stays hidden,
  // even if its glyph is new.
  _leading.set_visible(!icon.empty() && !_pixbuf);
}

async::Task<void> ComposerCard::_loadPicture(async::Task<Glib::RefPtr<Gdk::Pixbuf>> loading) {
  Glib::RefPtr<Gdk::Pixbuf> pixbuf;
  try {
    pixbuf = co_await std::move(loading);
  } catch (const std::exception& e) {
    // The icon stays.
    logError("composer", e);
    co_return;
  }
  // _drawPicture() divides by both sizes, so an empty pixbuf is turned away here and the icon
  // stays up.
  if (!pixbuf || pixbuf->get_width() <= 0 || pixbuf->get_height() <= 0) co_return;
  _pixbuf = pixbuf;
  _leading.hide();
  _picture.show();
  _picture.queue_draw();
}

bool ComposerCard::_drawPicture(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!_pixbuf) return true;
  const double width = _picture.get_allocated_width();
  const double height = _picture.get_allocated_height();
  // Rounded corners, and the picture scaled to fill the square, its middle kept.
  addRoundedRect(cr, 0, 0, width, height, kLeadingRadius);
  // Clipped before the translate and scale below, so the corners keep their radius in widget
  // pixels whatever the picture's size.
  cr->clip();
  // The larger ratio covers both sides: 72x48 in a 36x36 square gives max(0.5, 0.75) = 0.75, so
  // 54x36 is drawn and shifted by (36 - 54) / 2 = -9, cutting 9 off the left and the right.
  const double scale = std::max(width / _pixbuf->get_width(), height / _pixbuf->get_height());
  cr->translate((width - _pixbuf->get_width() * scale) / 2, (height - _pixbuf->get_height() * scale) / 2);
  cr->scale(scale, scale);
  Gdk::Cairo::set_source_pixbuf(cr, _pixbuf, 0, 0);
  cr->paint();
  return true;
}

}  // namespace plimo::chat
