#pragma once

// The 44-unit strip that stands for a minimised call screen: the peer and the live status with its
// running clock (a tap brings the screen back), a mute button and an end button.

#include <functional>

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "app/async/clock.h"
#include "app/calls/call_controller.h"
#include "app/controls/shown_ticker.h"

namespace plimo::calls_view {

class CallBar : public Gtk::Box {
 public:
  CallBar(async::Clock& clock, calls::CallController& controller, std::function<void()> onOpen);
  ~CallBar() override;

  std::string words() const;

 private:
  void _rebuild();
  void _tick();

  async::Clock& _clock;
  calls::CallController& _controller;
  std::function<void()> _onOpen;
  sigc::connection _listening;
  Gtk::Label* _words = nullptr;
  Gtk::Widget* _open = nullptr;
  ShownTicker _second;  // the shared second ticker, while shown and the call runs
};

}  // namespace plimo::calls_view
