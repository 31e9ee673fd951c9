#pragma once

// The plan row of a bot chat's pin bar: a count ring, the plan's counts, the current entry with its
// clock or its failure, the progress strip on a wide bar and the open button; or, for a few seconds
// after the last open work ended, the all-done strip. It keeps nothing between builds: the pin bar
// builds a new one whenever what it shows may have changed.

#include <functional>
#include <string>

#include <gtkmm/eventbox.h>

#include "app/records/plan_rules.h"

namespace plimo {
class PacedBeat;
}

namespace plimo::chat {

// What a plan row's running clock reads: the plan clock, and the beat whose minute ticker moves it on
// (none: the clock stays at the time of the build).
struct PlanRowClock {
  std::function<double()> now;
  PacedBeat* beat = nullptr;
  // The count ring's fraction on screen, which the bar moves across the row's builds; none: the
  // ring shows the plan's fraction at once.
  std::function<double()> ring;
};

class PlanRow : public Gtk::EventBox {
 public:
  using LiveClock = PlanRowClock;
  // `now` in seconds since the epoch; `where` the status text of the current job, or "".
  PlanRow(const ChatPlan& plan, double now, const std::string& where, bool wide, std::function<void()> onOpen,
          bool strip, LiveClock clock = {});

  // What screen readers read for the row.
  const std::string& spoken() const { return _spoken; }

 private:
  void _buildRunning(const ChatPlan& plan, double now, const std::string& where, bool wide, const LiveClock& clock);
  void _buildDone(const ChatPlan& plan, double now);

  std::function<void()> _onOpen;
  std::string _spoken;
};

// A duration as a screen reader says it: "{n} giây", "{n} phút", "{n} giờ", "{h} giờ {m} phút".
std::string spokenDuration(double seconds);

}  // namespace plimo::chat
