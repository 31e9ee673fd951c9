#pragma once

// The top notice: a small card that slides in at the top of the window with one line (a tick, or an
// error mark for a warning), may carry one action, and leaves by itself. At most one is on screen: a
// new one replaces the old at once. It enters over 260 ms, stays for its time, and leaves over 260 ms;
// a press on it or an upward fling makes it leave early.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <gtkmm/widget.h>

#include "toolkit/overlay_host.h"

namespace plimo {

struct TopNoticeOptions {
  // The action button's label; without one, no button.
  std::optional<std::string> action;
  // Runs when the action is pressed on the notice on screen (which goes at once); without one the
  // button only makes the notice leave.
  std::function<void()> onAction;
  std::chrono::milliseconds shownFor{2600};
  bool warning = false;
};

class TopNotice {
 public:
  using Options = TopNoticeOptions;
  static constexpr std::chrono::milliseconds kMotion{260};

  // On the overlay host above `context`; nothing when there is none.
  static void show(Gtk::Widget& context, const std::string& message, Options options = {});
  // On `host`; the notice goes with the host.
  static void showOn(toolkit::OverlayHost& host, const std::string& message, Options options = {});
  // Removes the notice on screen at once, without its exit.
  static void clear();
};

}  // namespace plimo
