#pragma once

// A view's share of the shared tickers (second_clock.h) for views that are not built as an
// EveryMinute: it calls `tick` on each tick of the application beat's minute (or second) ticker
// while `widget` is shown, and listens to nothing while it is hidden or while `wanted` says no. When
// the widget is shown again it also calls `tick` once (on the next idle turn), so it never shows a
// stale time for long.
// The beat is the one that runs on `clock` (the app state's clock); without one it never ticks.
// Main thread only; it must not outlive `widget`.

#include <functional>
#include <optional>

#include <gtkmm/widget.h>
#include <sigc++/connection.h>

#include "app/async/clock.h"
#include "app/controls/second_clock.h"

namespace plimo {

class ShownTicker {
 public:
  enum class Period { second, minute };

  ShownTicker(Gtk::Widget& widget, const async::Clock& clock, Period period, std::function<void()> tick);
  ~ShownTicker();
  ShownTicker(const ShownTicker&) = delete;
  ShownTicker& operator=(const ShownTicker&) = delete;

  // Whether the view has something that moves; listening needs this as well as being shown.
  void setWanted(bool wanted);
  bool listening() const { return _listening.has_value(); }

 private:
  void _sync(bool shown);
  SecondClock* _ticker() const;

  Gtk::Widget& _widget;
  const async::Clock& _clock;
  Period _period;
  std::function<void()> _tick;
  bool _wanted = true;
  std::optional<SecondClock::ListenerId> _listening;
  SecondClock* _listeningOn = nullptr;
  sigc::connection _map;
  sigc::connection _unmap;
  sigc::connection _catchUp;
};

}  // namespace plimo
