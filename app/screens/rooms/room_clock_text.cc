/*
 * A change signal of the controller and a tick of the second ticker both end in the same draw,
 * which builds the label from the wall time at that moment.
 */
#include "app/screens/rooms/room_clock_text.h"

#include "app/screens/rooms/room_texts.h"
#include "toolkit/control_key.h"

namespace plimo::rooms_view {

RoomClockText::RoomClockText(rooms::RoomCalls& calls, async::Clock& clock, Builder builder)
    : _calls(&calls), _clock(clock), _builder(std::move(builder)),
      _second(*this, clock, ShownTicker::Period::second, [this] { _draw(); }) {
  toolkit::setControlKey(*this, "room-clock");
  set_ellipsize(Pango::ELLIPSIZE_END);
  set_single_line_mode(true);
  set_xalign(0);
  follow(calls);
}

RoomClockText::~RoomClockText() { _listening.disconnect(); }

void RoomClockText::follow(rooms::RoomCalls& calls) {
  // Disconnecting first leaves one subscription, so the former controller can no longer redraw
  // this label; on the first call the connection is still empty.
  _listening.disconnect();
  _calls = &calls;
  _listening = _calls->signalChanged().connect(sigc::mem_fun(*this, &RoomClockText::_changed));
  _changed();
}

void RoomClockText::_changed() {
  // A second timer only while there is a running time to show: an idle room wakes nothing.
  _second.setWanted(isLivePhase(_calls->phase()) && _calls->startedAt());
  _draw();
}

void RoomClockText::_draw() {
  const std::string text = _builder(roomClockLabel(*_calls, _clock.wallMs()));
  // A redraw that gives the same text leaves the label alone and causes no new layout.
  if (get_text() != text) set_text(text);
  get_accessible()->set_name(text);
}

}  // namespace plimo::rooms_view
