/*
 * Drives ticks in two ways: one registers each tick with GTK as a callback on a widget's frame
 * clock, the other keeps ticks in a map and runs them in id order from a single periodic timer.
 * Both hand out their own ids, counting up from 1, and forget a tick once it answers false.
 */
#include "toolkit/tick_source.h"

#include <gtk/gtk.h>

#include <memory>
#include <vector>

namespace toolkit {

namespace {

struct FrameTick {
  std::function<bool(int64_t)> tick;
  int64_t* lastFrameMs;
};

gboolean onFrame(GtkWidget*, GdkFrameClock* clock, gpointer data) {
  auto* frame = static_cast<FrameTick*>(data);
  // GDK gives microseconds, and the division drops the remainder: 5016667 becomes 5016. The value
  // is stored before the tick runs, so nowMs() can still answer with it when there is no frame
  // clock.
  int64_t now = gdk_frame_clock_get_frame_time(clock) / 1000;
  *frame->lastFrameMs = now;
  return frame->tick(now) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void dropFrame(gpointer data) { delete static_cast<FrameTick*>(data); }

}  // namespace

void removeTickCallback(Gtk::Widget& widget, guint& tick) {
  GObject* object = G_OBJECT(widget.gobj());
  if (tick != 0 && object != nullptr && GTK_IS_WIDGET(object)) widget.remove_tick_callback(tick);
  tick = 0;
}

// Callbacks still registered hold a pointer to _lastFrameMs and a lambda that captured this, so
// they must be removed before the object goes.
FrameClockTicks::~FrameClockTicks() {
  for (auto& [id, callback] : _callbacks) removeTickCallback(_widget, callback);
}

int64_t FrameClockTicks::nowMs() const {
  GdkFrameClock* clock = _widget.get_realized() ? gtk_widget_get_frame_clock(const_cast<GtkWidget*>(_widget.gobj()))
                                                : nullptr;
  if (clock != nullptr) _lastFrameMs = gdk_frame_clock_get_frame_time(clock) / 1000;
  return _lastFrameMs;
}

uint64_t FrameClockTicks::addTick(std::function<bool(int64_t nowMs)> tick) {
  uint64_t id = _nextId++;
  // A tick that answers false is removed by GTK; forget its id then too, so removeTick stays harmless.
  auto wrapped = [this, id, tick = std::move(tick)](int64_t now) {
    if (tick(now)) return true;
    _callbacks.erase(id);
    return false;
  };
  guint callback = gtk_widget_add_tick_callback(_widget.gobj(), onFrame, new FrameTick{std::move(wrapped), &_lastFrameMs},
                                                dropFrame);
  _callbacks[id] = callback;
  return id;
}

void FrameClockTicks::removeTick(uint64_t id) {
  auto it = _callbacks.find(id);
  if (it == _callbacks.end()) return;
  guint callback = it->second;
  _callbacks.erase(it);
  gtk_widget_remove_tick_callback(_widget.gobj(), callback);
}

ClockTicks::ClockTicks(plimo::async::Clock& clock, plimo::async::Millis frame)
    : _clock(clock), _frameLength(frame), _timer(clock) {}

uint64_t ClockTicks::addTick(std::function<bool(int64_t nowMs)> tick) {
  uint64_t id = _nextId++;
  _ticks.emplace(id, std::move(tick));
  if (!_timer.running()) _timer.startPeriodic(_frameLength, [this] { _frame(); });
  return id;
}

void ClockTicks::removeTick(uint64_t id) {
  _ticks.erase(id);
  if (_ticks.empty()) _timer.stop();
}

void ClockTicks::_frame() {
  int64_t now = _clock.monotonicMs();
  // Ticks added during this frame start on the next one, as on a frame clock.
  std::vector<uint64_t> ids;
  ids.reserve(_ticks.size());
  for (auto& [id, tick] : _ticks) ids.push_back(id);
  for (uint64_t id : ids) {
    auto it = _ticks.find(id);
    // An earlier tick of this frame may have removed this one: if tick 1 removes tick 2, the
    // copied list still names 2, but it is skipped.
    if (it == _ticks.end()) continue;
    // Kept alive while it runs: the tick may remove itself.
    auto tick = std::make_shared<std::function<bool(int64_t)>>(it->second);
    // Erased by id because the iterator is invalid if the tick removed itself; erasing an absent
    // id does nothing.
    if (!(*tick)(now)) _ticks.erase(id);
  }
  if (_ticks.empty()) _timer.stop();
}

}  // namespace toolkit
