/*
 * Builds one person's tile for the room call screen and rebuilds it when its look changes. A new
 * look is compared with the stored one and, if it differs or nothing was built yet, stored and
 * drawn by replacing the overlay's main child. The press button lies over that content and
 * survives the rebuilds; its handler reads the stored look, so it acts on the person shown at the
 * moment of the press.
 */
#include "app/screens/rooms/room_person_tile.h"

#include <gtkmm/overlay.h>

#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/rating_info_card.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"

namespace plimo::rooms_view {
namespace {

const PlimoPalette& dark() { return PlimoPalette::dark(); }

// Keeps the text on one line and cuts it with an ellipsis, so a long name does not make the tile
// taller.
Gtk::Label* centredLine(const std::string& text, Argb colour, double size, bool bold = false) {
  Gtk::Label* label = chat::plainLabel(text, colour, size, bold);
  label->set_xalign(0.5);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  label->set_single_line_mode(true);
  return label;
}

}  // namespace

RoomPersonTile::RoomPersonTile(AvatarSources avatars, std::function<void(const RoomPerson&)> onTap)
    : _press(*Gtk::make_managed<Gtk::Button>()), _avatars(avatars), _onTap(std::move(onTap)) {
  _press.set_relief(Gtk::RELIEF_NONE);
  _press.signal_clicked().connect([this] {
    // The callback receives a reference into _look, which a later show() overwrites, so it must
    // copy whatever it keeps beyond the call.
    if (!_look.person.me && _onTap) _onTap(_look.person);
  });
  // The overlay owns the managed button from here on, which keeps the _press reference valid for
  // the tile's life.
  add_overlay(_press);
}

bool RoomPersonTile::show(const Look& look) {
  // _built is needed besides the comparison: a first look equal to the default one would otherwise
  // leave the tile empty.
  if (_built && look == _look) return false;
  _look = look;
  _build();
  _built = true;
  return true;
}

void RoomPersonTile::_build() {
  // get_child() gives the main child, not the press button, which is an overlay child. The old
  // content has to go first, because the container takes one main child and would refuse the add()
  // at the end.
  if (Gtk::Widget* old = get_child()) toolkit::dropChild(*old);
  const RoomPerson& p = _look.person;
  toolkit::setControlKey(_press, "room-person-" + p.identity);
  const std::string shownName = p.me ? std::string(tr("Bạn")) : p.name;
  // The own tile opens nothing.
  _press.set_sensitive(!p.me);
  _press.get_accessible()->set_name(shownName);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  column->set_margin_top(6);
  column->set_margin_bottom(6);
  const int size = _look.avatarSize;
  // The ring is 8 larger than the avatar: a size of 72 gives a square of 80 with radius 40, a full
  // circle with 4 to spare on each side.
  const double ringRadius = (size + 8) / 2.0;
  auto* ring = Gtk::make_managed<chat::RoundedBox>(Gtk::ORIENTATION_VERTICAL, 0, 0x00000000,
                                                   message_list::Corners{ringRadius, ringRadius, ringRadius, ringRadius},
                                                   p.speaking ? dark().teal : 0x00000000);
  // The size is the same with or without speech and just the colour changes, so the tile does not
  // shift when somebody starts to speak.
  ring->set_margin_start(0);
  ring->set_size_request(size + 8, size + 8);
  ring->set_halign(Gtk::ALIGN_CENTER);
  if (p.speaking) toolkit::setControlKey(*ring, "room-speaking-" + p.identity);
  // The own letter comes from the own name, or from "Bạn" without one.
  const std::string letterName = p.me && p.name.empty() ? std::string(tr("Bạn")) : p.name;
  auto* avatar = Gtk::make_managed<Avatar>(
      _avatars, Avatar::Inputs{.id = p.id, .name = letterName, .avatar = p.avatar, .size = static_cast<double>(size)});
  avatar->set_halign(Gtk::ALIGN_CENTER);
  avatar->set_valign(Gtk::ALIGN_CENTER);
  auto* overlay = Gtk::make_managed<Gtk::Overlay>();
  overlay->add(*avatar);
  if (p.muted) {
    auto* badge = Gtk::make_managed<chat::RoundedBox>(Gtk::ORIENTATION_VERTICAL, 0, dark().panelHigh,
                                                      message_list::Corners{11, 11, 11, 11}, dark().ink);
    badge->set_margin_start(0);
    badge->set_size_request(22, 22);
    badge->set_halign(Gtk::ALIGN_END);
    badge->set_valign(Gtk::ALIGN_END);
    Gtk::Label* glyph = chat::iconGlyph("mic_off", dark().text, 13);
    glyph->set_xalign(0.5);
    badge->pack_start(*glyph, Gtk::PACK_EXPAND_WIDGET);
    toolkit::setControlKey(*badge, "room-mic-off-" + p.identity);
    overlay->add_overlay(*badge);
  }
  // Centring shrinks the overlay to the avatar, so the badge sits at the avatar's corner rather
  // than the ring's.
  overlay->set_halign(Gtk::ALIGN_CENTER);
  overlay->set_valign(Gtk::ALIGN_CENTER);
  ring->pack_start(*overlay, Gtk::PACK_EXPAND_WIDGET);
  column->pack_start(*ring, Gtk::PACK_SHRINK);
  column->pack_start(*centredLine(shownName, dark().text, 13, p.me), Gtk::PACK_SHRINK);
  if (p.blocked) column->pack_start(*centredLine(std::string(tr("Đã chặn")), dark().muted, 11), Gtk::PACK_SHRINK);
  // waitingKey has no effect on another person's tile.
  if (p.me && _look.waitingKey) {
    column->pack_start(*centredLine(std::string(tr("Đang lấy khoá…")), dark().amber, 11), Gtk::PACK_SHRINK);
  }
  add(*column);
  show_all();
}

}  // namespace plimo::rooms_view
