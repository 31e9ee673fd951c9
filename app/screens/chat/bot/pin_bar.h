#pragma once

// The strip under a chat's header: the bot's plan row and the chat's pins, one pin at a time. A tap
// on the pin goes to that message and moves on to the next pin; the list button opens all pins; the
// plan row opens the plan. While the pins load it shows a skeleton after 300 ms, after a failed load
// an error row with a retry, and nothing at all when it has nothing to show.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include <gtkmm/box.h>

#include "app/async/clock.h"
#include "app/controls/shown_loop.h"
#include "app/controls/shown_ticker.h"
#include "app/records/chat_plan.h"
#include "toolkit/implicit_animation.h"
#include "toolkit/tick_source.h"

namespace plimo {
class AppState;
}

namespace plimo::chat {

class PinBar : public Gtk::Box {
 public:
  struct Hooks {
    std::function<void(int64_t messageId)> onJump;
    std::function<void()> onOpenPins;
    // Empty where the chat has no plan panel: a tap on the plan row then does nothing.
    std::function<void()> onOpenPlan;
  };
  // `state` outlives the bar.
  PinBar(AppState& state, int64_t chatId, Hooks hooks);
  ~PinBar() override;

  // Shows another chat: back to its first pin, and the skeleton waits 300 ms again.
  void setChat(int64_t chatId);

  // The skeleton's shimmer: one turn in this time, for this long after the skeleton first shows.
  static constexpr Micros kShimmerPeriod{1'300'000};
  static constexpr async::Millis kShimmerFor{10'000};

 protected:
  // The bar paints its own panel colour and borders: under a window manager without compositing
  // nothing beneath it would.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  // A plan row built for the other side of the wide width is built again.
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  void _changed();
  void _rebuild();
  void _minute();
  void _tap();
  bool _stripActive(const ChatPlan& plan, double now);
  Gtk::Widget* _pinRow();
  Gtk::Widget* _skeleton();
  // Whether this build shows the skeleton: its shimmer starts when it first shows and stops ten
  // seconds later.
  void _skeletonShown(bool shown);
  Gtk::Widget* _errorRow();

  AppState& _state;
  int64_t _chat;
  Hooks _hooks;
  size_t _position = 0;
  uint64_t _generation = 0;
  std::optional<std::string> _etag;
  bool _slow = false;
  async::Timer _slowTimer;
  async::Timer _stripTimer;
  ShownTicker _minutes;  // the shared minute ticker, while shown with a plan
  ShownLoop _shimmer;    // on the shared beat, while the skeleton shimmers and the bar shows
  async::Timer _shimmerStop;
  bool _shimmerSince = false;  // the skeleton is up and its ten seconds run or ran
  // The plan row's ring fraction on screen, moved across the row's builds on the bar's frames.
  toolkit::FrameClockTicks _frames;
  toolkit::ImplicitAnimation _ring;
  bool _ringShown = false;  // a plan row was up at the last build
  std::optional<int64_t> _stripFor;
  std::optional<int64_t> _stripEnded;
  std::optional<std::tuple<int64_t, int64_t, int64_t>> _lastCounts;
  bool _planShown = false;    // a plan row is in the bar
  bool _builtWide = false;    // the width form that row was built in
  bool _wideRebuild = false;  // a rebuild for a new width form waits for the next idle turn
  sigc::connection _stateChanged;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace plimo::chat
