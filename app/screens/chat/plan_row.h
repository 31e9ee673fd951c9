#pragma once

// The plan row of a bot chat's pin bar: a count ring, the plan's counts, the current entry with its
// clock or its failure, the progress strip on a wide bar and the open button; or, for a few seconds
// after the last open work ended, the all-done strip. It keeps nothing between builds: the pin bar
// builds a new one whenever what it shows may have changed.

#include <functional>
#include <string>

#include <gtkmm/eventbox.h>

#include "app/records/plan_rules.h"

namespace plimo::chat {

class PlanRow : public Gtk::EventBox {
 public:
  // `now` in seconds since the epoch; `where` the status text of the current job, or "".
  PlanRow(const ChatPlan& plan, double now, const std::string& where, bool wide, std::function<void()> onOpen,
          bool strip);

  // What screen readers read for the row.
  const std::string& spoken() const { return _spoken; }

 private:
  void _buildRunning(const ChatPlan& plan, double now, const std::string& where, bool wide);
  void _buildDone(const ChatPlan& plan, double now);

  std::function<void()> _onOpen;
  std::string _spoken;
};

// A duration as a screen reader says it: "{n} giây", "{n} phút", "{n} giờ", "{h} giờ {m} phút".
std::string spokenDuration(double seconds);

}  // namespace plimo::chat
