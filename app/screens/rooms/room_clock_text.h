#pragma once

// The running time of the user's own room as a one-line label: the builder turns the clock label
// (m:ss, h:mm:ss from one hour) into the shown text. It ticks every second only while the room is
// live and has a start and while it is shown (on the shared ticker), and redraws on every change of
// the controller.

#include <functional>
#include <string>

#include <gtkmm/label.h>

#include "app/async/clock.h"
#include "app/controls/shown_ticker.h"
#include "app/rooms/room_calls.h"

namespace plimo::rooms_view {

class RoomClockText : public Gtk::Label {
 public:
  using Builder = std::function<std::string(const std::string& clock)>;
  RoomClockText(rooms::RoomCalls& calls, async::Clock& clock, Builder builder);
  ~RoomClockText() override;

  // Follows another controller from now on.
  void follow(rooms::RoomCalls& calls);
  bool ticking() const { return _second.listening(); }

 private:
  void _changed();
  void _draw();

  rooms::RoomCalls* _calls;
  async::Clock& _clock;
  Builder _builder;
  sigc::connection _listening;
  ShownTicker _second;
};

}  // namespace plimo::rooms_view
