/*
 * Draws the controller's current ring as a card and keeps it in step with the controller. The
 * constructor and the change signal both run the same rebuild, which folds what the card shows
 * into one stamp string and stops there while the stamp is unchanged. On a new stamp the old
 * children go, and either a fresh card is built or the box hides. The buttons just call the
 * controller: a press changes nothing in the card itself, which waits for the next change signal.
 */
#include "app/screens/rooms/room_ring_card.h"

#include <gtkmm/button.h>

#include "app/controls/avatar_view.h"
#include "app/localisation/localisation.h"
#include "app/rooms/room_calls.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/screens/rooms/room_buttons.h"
#include "app/screens/rooms/room_steps.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"

namespace plimo::rooms_view {

// The first part names the caller, the second is added from the room's block. With caller An,
// three people in and the separator " · " it reads "An đang gọi nhóm · 3 người đã vào"; with
// nobody in yet it stops after "nhóm", without a trailing separator.
std::string roomRingSubtitle(const rooms::RoomCalls& calls, const RoomRing& ring, const std::string& separator) {
  std::string text = trf("{name} đang gọi nhóm", {{"name", ring.from.name()}});
  std::optional<RoomBlock> block = calls.roomOfId(ring.roomId);
  // The block can carry another session than the ring's, or none. Its head count would then
  // describe a different call, so it is left out.
  if (block && block->session == ring.session && block->people > 0) {
    text += separator;
    text += block->people == 1 ? std::string(tr("1 người đã vào"))
                               : trf("{n} người đã vào", {{"n", std::to_string(block->people)}});
  }
  return text;
}

// The box opts out of show_all, so a parent that shows its whole tree does not reveal an empty
// card; _rebuild alone shows and hides it.
RoomRingCard::RoomRingCard(rooms::RoomCalls& calls) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), _calls(calls) {
  toolkit::setControlKey(*this, "room-ring-card");
  set_no_show_all(true);
  _listening = _calls.signalChanged().connect(sigc::mem_fun(*this, &RoomRingCard::_rebuild));
  // The signal reports later changes only, so a ring that is already there is drawn here. Without
  // one the stamp is "", equal to the initial _shown, and the box simply stays unshown as it was
  // created.
  _rebuild();
}

RoomRingCard::~RoomRingCard() { _listening.disconnect(); }

void RoomRingCard::_rebuild() {
  const std::optional<RoomRing>& ring = _calls.ring();
  // An empty stamp means no ring; a ring's stamp holds at least its two line breaks, so the two
  // cannot be confused. The subtitle is part of it, so a count going from 2 to 3 rebuilds the card
  // while an unrelated room change leaves the buttons alone. Anything new the card shows from the
  // ring must join the stamp, or its changes go unseen.
  const std::string stamp = ring ? ring->session + "\n" + ring->title + "\n" + roomRingSubtitle(_calls, *ring) : "";
  if (stamp == _shown) return;
  _shown = stamp;
  toolkit::dropChildren(*this);
  if (!ring) {
    hide();
    return;
  }
  const PlimoPalette& palette = PlimoPalette::current();
  auto* card = Gtk::make_managed<chat::RoundedBox>(Gtk::ORIENTATION_VERTICAL, 12, palette.panelHigh,
                                                   message_list::Corners{16, 16, 16, 16}, palette.line);
  card->set_size_request(372, -1);
  // The size request is the lower bound and this the upper one, so the card keeps its width and a
  // long title is cut with an ellipsis instead of widening it.
  card->setMaxWidth(372);
  auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  inner->set_margin_start(14);
  inner->set_margin_end(14);
  inner->set_margin_top(14);
  inner->set_margin_bottom(14);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  row->pack_start(*Gtk::make_managed<Avatar>(AvatarSources{}, Avatar::Inputs{.id = 0, .name = ring->title, .size = 48,
                                                                              .group = true, .live = false}),
                  Gtk::PACK_SHRINK);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->set_valign(Gtk::ALIGN_CENTER);
  Gtk::Label* title = chat::plainLabel(ring->title, palette.text, 15, true);
  title->set_ellipsize(Pango::ELLIPSIZE_END);
  title->set_single_line_mode(true);
  toolkit::setControlKey(*title, "room-ring-title");
  texts->pack_start(*title, Gtk::PACK_SHRINK);
  Gtk::Label* subtitle = chat::plainLabel(roomRingSubtitle(_calls, *ring), palette.muted, 13);
  subtitle->set_line_wrap(true);
  subtitle->set_lines(2);
  subtitle->set_ellipsize(Pango::ELLIPSIZE_END);
  toolkit::setControlKey(*subtitle, "room-ring-subtitle");
  texts->pack_start(*subtitle, Gtk::PACK_SHRINK);
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  inner->pack_start(*row, Gtk::PACK_SHRINK);
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  // Both buttons get the same width whatever their labels: 372 less two margins of 14 leaves 344,
  // less the spacing of 10 leaves 334, about 167 for each.
  buttons->set_homogeneous(true);
  auto button = [](const std::string& key, const std::string& label, Argb fill, Argb ink) {
    // The corner radius of 20 is half the height of 40, which makes the ends fully round.
    auto* face = Gtk::make_managed<chat::RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 0, fill,
                                                     message_list::Corners{20, 20, 20, 20});
    face->set_size_request(-1, 40);
    Gtk::Label* text = roomCentredText(label, ink, 14, true);
    face->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    auto* b = Gtk::make_managed<Gtk::Button>();
    b->set_relief(Gtk::RELIEF_NONE);
    b->add(*face);
    toolkit::setControlKey(*b, key);
    // The button holds a drawn box instead of a label of its own, so its accessible name is given
    // by hand.
    b->get_accessible()->set_name(label);
    return b;
  };
  Gtk::Button* decline = button("room-ring-decline", std::string(tr("Từ chối")), palette.danger, 0xFFFFFFFF);
  decline->signal_clicked().connect([this] { _calls.declineRing(); });
  Gtk::Button* join = button("room-ring-join", std::string(tr("Vào cuộc")), palette.teal, palette.onTealFill);
  // acceptRing is a coroutine that nobody here awaits; runRoomStep starts it and logs a failure.
  // Declining is a plain call.
  join->signal_clicked().connect([this] { runRoomStep(_calls.acceptRing(), "answer ring"); });
  buttons->pack_start(*decline, Gtk::PACK_EXPAND_WIDGET);
  buttons->pack_start(*join, Gtk::PACK_EXPAND_WIDGET);
  inner->pack_start(*buttons, Gtk::PACK_SHRINK);
  card->pack_start(*inner, Gtk::PACK_EXPAND_WIDGET);
  pack_start(*card, Gtk::PACK_SHRINK);
  // show_all has to go to the inner card, because on this box it does nothing after
  // set_no_show_all; the box then needs its own show().
  card->show_all();
  show();
}

}  // namespace plimo::rooms_view
