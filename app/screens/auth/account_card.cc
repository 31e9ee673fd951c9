#include "app/screens/auth/account_card.h"

#include <gtkmm/image.h>

#include <string>
#include <utility>

#include "app/controls/pointer_cursor.h"
#include "app/localisation/localisation.h"
#include "toolkit/control_key.h"

namespace plimo {
namespace {

constexpr int kMinHeight = 72;

void iconButton(Gtk::Button& button, const char* icon, const std::string& key, std::string_view tip) {
  auto* glyph = Gtk::manage(new Gtk::Label(icon));
  glyph->get_style_context()->add_class("plimo-icon");
  glyph->get_style_context()->add_class("account-card-icon");
  // Shown with the button: the back arrow's button is left out of show_all() (it shows only with a
  // back action), and so would its glyph be.
  glyph->show();
  button.add(*glyph);
  button.set_relief(Gtk::RELIEF_NONE);
  button.set_valign(Gtk::ALIGN_CENTER);
  button.set_size_request(44, 44);
  button.set_tooltip_text(std::string(tip));
  button.get_accessible()->set_name(std::string(tip));
  toolkit::setControlKey(button, key);
}

// The remembered picture as it was when the account was last used: no live lookup.
Avatar::Inputs faceOf(const RememberedAccount& account) {
  Avatar::Inputs face;
  face.id = account.userId;
  face.name = account.title();
  face.avatar = account.avatarKey;
  face.size = 48;
  face.live = false;
  return face;
}

}  // namespace

AccountCard::AccountCard(RememberedAccount account, AvatarSources avatars, std::function<void()> onForget)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0),
      _account(std::move(account)),
      _onForget(std::move(onForget)),
      _avatar(avatars, faceOf(_account)) {
  get_style_context()->add_class("account-card");
  set_size_request(-1, kMinHeight);

  iconButton(_back, "arrow_back", "cards-back", tr("Tài khoản khác đã nhớ"));
  _back.signal_clicked().connect([this] {
    if (_onBack) _onBack();
  });
  _back.set_no_show_all(true);

  _avatar.set_size_request(48, 48);
  _avatar.set_valign(Gtk::ALIGN_CENTER);
  // Names come from the server or the device: plain text, one line, cut with an ellipsis.
  _title.set_text(_account.title());
  _title.get_style_context()->add_class("account-card-title");
  _handle.set_text("@" + _account.username);
  _handle.get_style_context()->add_class("plimo-fg-muted");
  for (Gtk::Label* line : {&_title, &_handle}) {
    line->set_xalign(0);
    line->set_ellipsize(Pango::ELLIPSIZE_END);
    line->set_single_line_mode(true);
    _names.pack_start(*line, Gtk::PACK_SHRINK);
  }
  _names.set_valign(Gtk::ALIGN_CENTER);
  _face.pack_start(_avatar, Gtk::PACK_SHRINK);
  _face.pack_start(_names, Gtk::PACK_EXPAND_WIDGET);
  _open.add(_face);
  _open.set_relief(Gtk::RELIEF_NONE);
  _open.get_style_context()->add_class("account-card-open");
  _open.get_accessible()->set_name(_account.title() + " @" + _account.username);
  toolkit::setControlKey(_open, "account-card-" + std::to_string(_account.userId));
  _open.signal_clicked().connect(sigc::mem_fun(*this, &AccountCard::_tapped));

  iconButton(_forget, "more_vert", "forget-account", tr("Quên tài khoản này"));
  _forget.signal_clicked().connect([this] {
    if (_onForget) _onForget();
  });

  pack_start(_back, Gtk::PACK_SHRINK);
  pack_start(_open, Gtk::PACK_EXPAND_WIDGET);
  pack_start(_forget, Gtk::PACK_SHRINK);
  setOnTap({});
}

void AccountCard::setOnTap(std::function<void()> onTap) {
  _onTap = std::move(onTap);
  // A card without a tap shows the arrow and ignores clicks, yet keeps its look.
  setReacts(_open, static_cast<bool>(_onTap));
}

void AccountCard::setOnBack(std::function<void()> onBack) {
  _onBack = std::move(onBack);
  _back.set_visible(static_cast<bool>(_onBack));
  if (_onBack) _back.show_all();
  // Inner space: 14 on the left without the arrow, 2 with it (the style sheet's "with-back").
  get_style_context()->remove_class("with-back");
  if (_onBack) get_style_context()->add_class("with-back");
}

void AccountCard::_tapped() {
  if (_onTap) _onTap();
}

}  // namespace plimo
