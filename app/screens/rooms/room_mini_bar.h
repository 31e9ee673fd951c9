#pragma once

// The 44-high bar that stands for the room call screen while the user's own room is minimised: the
// room's title, people and running time (a tap brings the screen back), a mute button and a leave
// button.

#include <functional>

#include <gtkmm/box.h>

#include "app/async/clock.h"
#include "app/rooms/room_calls.h"

namespace plimo::rooms_view {

class RoomClockText;

class RoomMiniBar : public Gtk::Box {
 public:
  RoomMiniBar(rooms::RoomCalls& calls, std::function<void()> onOpen, async::Clock& clock);
  ~RoomMiniBar() override;

  std::string words() const;

 private:
  void _rebuild();

  rooms::RoomCalls& _calls;
  std::function<void()> _onOpen;
  async::Clock& _clock;
  sigc::connection _listening;
  RoomClockText* _text = nullptr;
  Gtk::Box* _buttons = nullptr;
  bool _shownMicOn = false;
};

}  // namespace plimo::rooms_view
