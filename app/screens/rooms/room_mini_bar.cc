/*
 * Draws the strip that stands in for a minimised room call: a wide button with the title, the
 * people and the running time, and two round buttons for the microphone and for leaving. The clock
 * line reads the controller through a callback, while the controller's change signal remakes the
 * round buttons when the microphone state differs from the one shown. Opening goes out through the
 * callback given at construction; muting and leaving run as room steps. Controller and clock are
 * held by reference and must outlive the bar.
 */
#include "app/screens/rooms/room_mini_bar.h"

#include <gtkmm/button.h>

#include "app/async/task.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/rating_info_card.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/screens/rooms/room_buttons.h"
#include "app/screens/rooms/room_clock_text.h"
#include "app/screens/rooms/room_steps.h"
#include "app/screens/rooms/room_texts.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"

namespace plimo::rooms_view {

RoomMiniBar::RoomMiniBar(rooms::RoomCalls& calls, std::function<void()> onOpen, async::Clock& clock)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), _calls(calls), _onOpen(std::move(onOpen)), _clock(clock) {
  toolkit::setControlKey(*this, "room-bar");
  set_size_request(-1, 44);
  const PlimoPalette& palette = PlimoPalette::current();
  const Argb ink = palette.onTealFill;
  auto* strip = Gtk::make_managed<chat::RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 0, palette.teal,
                                                    message_list::Corners{0, 0, 0, 0});
  strip->set_margin_start(0);
  auto* openRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  openRow->set_margin_start(12);
  openRow->pack_start(*chat::iconGlyph("call", ink, 18), Gtk::PACK_SHRINK);
  // The line reads the controller, never the bar, which may go while others still hold the line.
  _text = Gtk::make_managed<RoomClockText>(_calls, _clock, [calls = &_calls](const std::string& clockText) {
    return calls->ringTitle() + " · " + roomPeopleText(static_cast<int64_t>(calls->people().size())) + " · " +
           clockText;
  });
  styleRoomLabel(*_text, ink, 14, true);
  openRow->pack_start(*_text, Gtk::PACK_EXPAND_WIDGET);
  auto* open = Gtk::make_managed<Gtk::Button>();
  open->set_relief(Gtk::RELIEF_NONE);
  open->add(*openRow);
  toolkit::setControlKey(*open, "room-bar-open");
  open->get_accessible()->set_name(std::string(tr("Mở lại cuộc gọi")));
  // A button keeps its content from assistive tools: its running line is told as its description.
  auto tell = [open, text = _text] { open->get_accessible()->set_description(text->get_text()); };
  // The signal fires on later changes of the label, so the direct call after it covers the text
  // that is already there.
  _text->property_label().signal_changed().connect(tell);
  tell();
  open->signal_clicked().connect([this] {
    if (_onOpen) _onOpen();
  });
  strip->pack_start(*open, Gtk::PACK_EXPAND_WIDGET);
  _buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  _buttons->set_margin_end(10);
  strip->pack_start(*_buttons, Gtk::PACK_SHRINK);
  pack_start(*strip, Gtk::PACK_EXPAND_WIDGET);
  _listening = _calls.signalChanged().connect(sigc::mem_fun(*this, &RoomMiniBar::_rebuild));
  // Set to the opposite of the real state so that the first _rebuild does not return early. With
  // the microphone off, the default false would match and the bar would have no round buttons.
  _shownMicOn = !_calls.micOn();
  _rebuild();
  show_all();
}

// Cut before the members go, so that a late change signal cannot reach _rebuild.
RoomMiniBar::~RoomMiniBar() { _listening.disconnect(); }

std::string RoomMiniBar::words() const { return _text->get_text().raw(); }

void RoomMiniBar::_rebuild() {
  // Only the microphone button depends on the controller beyond the clock line, which follows it
  // on its own; the buttons are remade when the microphone flips.
  if (_shownMicOn == _calls.micOn()) return;
  _shownMicOn = _calls.micOn();
  toolkit::dropChildren(*_buttons);
  const PlimoPalette& palette = PlimoPalette::current();
  const Argb ink = palette.onTealFill;
  const bool on = _shownMicOn;
  // The icon shows the present state and the words name the action: while the microphone is on,
  // "mic" goes with "Tắt mic". The press asks the controller afresh, so a microphone that is on at
  // that moment gives setMuted(true) and one that is off gives setMuted(false).
  _buttons->pack_start(*roomRoundButton("room-bar-mic", on ? "mic" : "mic_off", std::string(tr(on ? "Tắt mic" : "Bật mic")),
                                        chat::withAlpha(ink, 0.16), ink, 30,
                                        [this] { runRoomStep(_calls.setMuted(_calls.micOn()), "mute"); }),
                       Gtk::PACK_SHRINK);
  _buttons->pack_start(*roomRoundButton("room-bar-leave", "call_end", std::string(tr("Rời cuộc")), palette.danger,
                                        0xFFFFFFFF, 30, [this] { runRoomStep(_calls.leave(), "leave"); }),
                       Gtk::PACK_SHRINK);
  // The constructor's show_all reaches just the first pair; buttons made later start hidden and
  // need this call.
  _buttons->show_all();
}

}  // namespace plimo::rooms_view
