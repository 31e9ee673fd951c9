/*
 * Builds the widgets that stand for the saved-messages chat: a painted avatar, the card for an
 * empty history, the origin line over a copy and the search result row. The avatar is reused by
 * the card at 56 px and by the search row at 44 px. The two buttons keep their callback as a
 * member and run it from the clicked signal, where exceptions are logged. Texts are looked up and
 * set once, in the constructors.
 */
#include "app/screens/chat/rows/saved_views.h"

#include <cmath>
#include <exception>

#include "app/appearance/plimo_palette.h"
#include "app/controls/theme_css.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/chat_screen_styles.h"
#include "app/screens/chat/rows/saved_text.h"
#include "toolkit/control_key.h"

namespace plimo::chat {
namespace {

// The fixed dark navy that the bookmark takes on the dark palette.
constexpr Argb kNavy = 0xFF0B1020;

}  // namespace

// The size request is only a minimum; the centre alignment is what keeps a larger parent from
// stretching the avatar.
SavedAvatar::SavedAvatar(double size) : _size(size) {
  installChatScreenStyles();
  set_size_request(static_cast<int>(size), static_cast<int>(size));
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
}

bool SavedAvatar::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // The palette is read at each draw rather than stored, so a redraw after a theme switch picks up
  // the new colours.
  const PlimoPalette& p = PlimoPalette::current();
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  setSourceColour(cr, p.tealFill);
  // The radius comes from the shorter side, so the disc stays round and inside the widget even if
  // the allocation is not square.
  cr->arc(w / 2, h / 2, std::min(w, h) / 2, 0, 2 * M_PI);
  cr->fill();
  // The bookmark glyph of the icon font, half the disc high, dark on the dark palette.
  auto layout = create_pango_layout("bookmark");
  // The font draws the word "bookmark" as a single glyph through a ligature; without that font the
  // word itself would appear.
  Pango::FontDescription font("Material Icons Round");
  // An absolute size is in device units times PANGO_SCALE and ignores the font resolution, so the
  // glyph keeps its proportion to the disc: an avatar of 56 gets a glyph of 28.
  font.set_absolute_size(_size / 2 * PANGO_SCALE);
  layout->set_font_description(font);
  int lw = 0;
  int lh = 0;
  layout->get_pixel_size(lw, lh);
  setSourceColour(cr, p.brightness == Brightness::dark ? kNavy : p.onTealFill);
  // The measured layout size is halved around the middle, because move_to sets the layout's top
  // left corner.
  cr->move_to((w - lw) / 2, (h - lh) / 2);
  layout->show_in_cairo_context(cr);
  return true;
}

SavedEmptyCard::SavedEmptyCard() {
  installChatScreenStyles();
  toolkit::setControlKey(*this, "saved-empty");
  // Without horizontal scrolling the window takes its width from the card; a low window scrolls
  // vertically instead of cutting the card off.
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _card.get_style_context()->add_class("saved-card");
  _card.set_halign(Gtk::ALIGN_CENTER);
  auto* avatar = Gtk::manage(new SavedAvatar(56));
  _card.pack_start(*avatar, Gtk::PACK_SHRINK);
  auto* title = Gtk::manage(new Gtk::Label(std::string(tr("Tin nhắn lưu trữ"))));
  title->get_style_context()->add_class("saved-card-title");
  title->set_margin_top(14);
  title->set_margin_bottom(16);
  title->set_justify(Gtk::JUSTIFY_CENTER);
  _card.pack_start(*title, Gtk::PACK_SHRINK);
  // Each string is also the key that tr looks up below, so changing the wording here means
  // changing its translations too.
  for (const char* line : {"Gửi tin cho chính mình để ghi nhớ", "Lưu tin từ các cuộc trò chuyện khác (chuột phải → Lưu)",
                           "Gửi ảnh, tệp, tin thoại để mở trên mọi thiết bị", "Mở lại từ ô tìm kiếm hoặc Tài khoản"}) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    row->set_margin_bottom(10);
    auto* bullet = Gtk::manage(new Gtk::Label("•"));
    bullet->get_style_context()->add_class("saved-card-bullet");
    // Keeps the bullet beside the first line when the text wraps.
    bullet->set_valign(Gtk::ALIGN_START);
    auto* text = Gtk::manage(new Gtk::Label(std::string(tr(line))));
    text->get_style_context()->add_class("saved-card-line");
    text->set_line_wrap(true);
    text->set_xalign(0);
    // Limits the natural width to about 40 characters, so that a long sentence wraps instead of
    // widening the card.
    text->set_max_width_chars(40);
    row->pack_start(*bullet, Gtk::PACK_SHRINK);
    row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    _card.pack_start(*row, Gtk::PACK_SHRINK);
  }
  _centre.set_border_width(24);
  _centre.set_valign(Gtk::ALIGN_CENTER);
  _centre.set_halign(Gtk::ALIGN_CENTER);
  _centre.pack_start(_card, Gtk::PACK_SHRINK);
  add(_centre);
}

// _tappable is computed from the member _onTap, not from the parameter, which has been moved from
// by then. This relies on _onTap being declared before _tappable in the class, as members are
// initialised in that order.
SavedFromLine::SavedFromLine(const SavedFrom& from, std::function<void()> onTap, AvatarSources avatars)
    : _onTap(std::move(onTap)), _tappable(!from.deleted && bool(_onTap)) {
  installChatScreenStyles();
  toolkit::setControlKey(*this, "saved-from");
  get_style_context()->add_class("saved-from");
  set_relief(Gtk::RELIEF_NONE);
  set_halign(Gtk::ALIGN_START);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  row->pack_start(*Gtk::manage(new Avatar(avatars, Avatar::Inputs{.id = from.chat,
                                                                   .name = from.shownName(),
                                                                   .avatar = from.deleted ? "" : from.avatar,
                                                                   .size = 16,
                                                                   .group = from.kind == "group"})),
                  Gtk::PACK_SHRINK);
  const std::string text = savedFromText(from);
  auto* label = Gtk::manage(new Gtk::Label(text));
  label->set_xalign(0);
  label->set_line_wrap(true);
  // The line limit works only together with wrapping and ellipsizing: a long origin name fills two
  // lines and then ends in dots.
  label->set_lines(2);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  row->pack_start(*label, Gtk::PACK_SHRINK);
  add(*row);
  // The accessible name holds the full text, even where the label is cut short.
  get_accessible()->set_name(text);
  // A deleted origin cannot be opened: the line takes no presses at all.
  set_sensitive(_tappable);
  signal_clicked().connect([this] {
    // A failing callback is logged here, so its exception does not travel on into GTK's signal
    // code.
    try {
      if (_tappable && _onTap) _onTap();
    } catch (const std::exception& e) {
      logError("chat", e);
    }
  });
}

// The summary is turned into text once, so a later change in count or size needs a new tile or it
// will not show. Without a summary the second line is the hint from savedSubtitle.
SavedSearchTile::SavedSearchTile(const std::optional<SavedInfo>& info, std::function<void()> onTap)
    : _onTap(std::move(onTap)) {
  installChatScreenStyles();
  toolkit::setControlKey(*this, "search-saved");
  get_style_context()->add_class("chat-flat");
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  row->pack_start(*Gtk::manage(new SavedAvatar(44)), Gtk::PACK_SHRINK);
  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  const std::string titleText(tr("Tin nhắn lưu trữ"));
  auto* title = Gtk::manage(new Gtk::Label(titleText));
  title->set_xalign(0);
  title->get_style_context()->add_class("folder-title");
  auto* subtitle = Gtk::manage(new Gtk::Label(savedSubtitle(info)));
  subtitle->set_xalign(0);
  subtitle->set_ellipsize(Pango::ELLIPSIZE_END);
  subtitle->get_style_context()->add_class("chat-subtitle");
  texts->pack_start(*title, Gtk::PACK_SHRINK);
  texts->pack_start(*subtitle, Gtk::PACK_SHRINK);
  texts->set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  add(*row);
  get_accessible()->set_name(titleText);
  signal_clicked().connect([this] {
    try {
      if (_onTap) _onTap();
    } catch (const std::exception& e) {
      logError("search", e);
    }
  });
}

}  // namespace plimo::chat
