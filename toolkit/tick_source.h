#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include <gtkmm/widget.h>

#include "app/async/clock.h"

namespace toolkit {

// What drives an animation from frame to frame: the frame clock of the widget that shows it in the
// application (no frames, so no work, while the window is hidden), and a clock in tests, where a
// virtual clock makes every duration exact.
class TickSource {
 public:
  virtual ~TickSource() = default;

  // The time of the current frame, in milliseconds of a monotonic clock.
  virtual int64_t nowMs() const = 0;
  // Calls `tick` with the frame time on every frame from the next one on, until it answers false or
  // is removed. Ids are never 0.
  virtual uint64_t addTick(std::function<bool(int64_t nowMs)> tick) = 0;
  // Unknown or finished ids are ignored; a tick may remove itself or others while it runs.
  virtual void removeTick(uint64_t id) = 0;
};

// Removes the tick callback `tick` of `widget` and sets it to 0. A widget being destroyed from the
// toolkit's side (its wrapper's destructor runs after the object went) took its callbacks along.
void removeTickCallback(Gtk::Widget& widget, guint& tick);

// The frames of a widget's frame clock. The widget must outlive this source.
class FrameClockTicks : public TickSource {
 public:
  explicit FrameClockTicks(Gtk::Widget& widget) : _widget(widget) {}
  ~FrameClockTicks() override;

  // The frame clock's time; before the widget is realised, the last frame seen (0 at first).
  int64_t nowMs() const override;
  uint64_t addTick(std::function<bool(int64_t nowMs)> tick) override;
  void removeTick(uint64_t id) override;

 private:
  Gtk::Widget& _widget;
  std::map<uint64_t, guint> _callbacks;  // our id -> GTK's tick callback id
  uint64_t _nextId = 1;
  mutable int64_t _lastFrameMs = 0;
};

// Frames every `frame` (16 ms unless given) of a clock, only while a tick is registered.
class ClockTicks : public TickSource {
 public:
  explicit ClockTicks(plimo::async::Clock& clock, plimo::async::Millis frame = plimo::async::Millis(16));

  int64_t nowMs() const override { return _clock.monotonicMs(); }
  uint64_t addTick(std::function<bool(int64_t nowMs)> tick) override;
  void removeTick(uint64_t id) override;

  size_t tickCount() const { return _ticks.size(); }

 private:
  void _frame();

  plimo::async::Clock& _clock;
  plimo::async::Millis _frameLength;
  plimo::async::Timer _timer;
  std::map<uint64_t, std::function<bool(int64_t)>> _ticks;
  uint64_t _nextId = 1;
};

}  // namespace toolkit
