#pragma once

// The strip under a chat's header: the bot's plan row and the chat's pins, one pin at a time. A tap
// on the pin goes to that message and moves on to the next pin; the list button opens all pins; the
// plan row opens the plan. While the pins load it shows a skeleton after 300 ms, after a failed load
// an error row with a retry, and nothing at all when it has nothing to show. Its height glides to
// every new height, the indicator's segments fade to their colours and another pin's preview
// cross-fades in, each at once when the desktop asks for no animations.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "app/async/change_watch.h"
#include "app/async/clock.h"
#include "app/controls/paced_travel.h"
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
  int64_t wakes() const { return _wakes; }  // test seam

  // The skeleton's shimmer: one turn in this time, for this long after the skeleton first shows.
  static constexpr Micros kShimmerPeriod{1'300'000};
  static constexpr async::Millis kShimmerFor{10'000};
  // A change of the bar's height glides over this time on an ease-out curve, anchored at the top.
  static constexpr std::chrono::milliseconds kGlide{200};
  // The indicator's segments change colour over this time.
  static constexpr std::chrono::milliseconds kSegmentFade{200};
  // Another pin's preview, or the same pin after a tap or a change of the pins, cross-fades in.
  static constexpr std::chrono::milliseconds kPreviewFade{220};

 protected:
  // The bar paints its own panel colour and borders: under a window manager without compositing
  // nothing beneath it would.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  // A plan row built for the other side of the wide width is built again.
  void on_size_allocate(Gtk::Allocation& allocation) override;
  // While the height glides, the height reached so far; else what the rows take.
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;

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
  // The indicator for `count` pins with `position` lit; its segments fade from the colours shown.
  Gtk::Widget* _indicator(size_t count, size_t position);
  // The preview line: `text` fading in over the one shown before when the pin shown changed.
  Gtk::Widget* _preview(const std::string& text, int64_t messageId);

  // Motion: whether this bar may move now (shown, and the desktop wants animations).
  bool _mayMove() const;
  // The height the rows take at the bar's width, and the one shown now.
  int _rowsHeight() const;
  int _shownHeight(int rows) const;
  // After a build: the height glides from what was shown to what the rows take now.
  void _glideFrom(int shown);
  // Shows a motion's present value; on every beat while it runs.
  void _moved(const PacedTravel& motion);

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
  Gtk::Widget* _pinPart = nullptr;  // the pin row, skeleton or error row in the bar; none without
  bool _builtWide = false;    // the width form that row was built in
  bool _wideRebuild = false;  // a rebuild for a new width form waits for the next idle turn
  // The motions run from 0 to 1 on the application's shared beat, so none keeps a timer of its own.
  // The height glide: from the height shown at the change to what the rows take.
  PacedTravel _glide;
  int _glideStart = 0;
  int _glideTo = 0;  // the rows' height the glide goes to
  // The segments' lit share (0 `line`, 1 `teal`) at the start and the end of their fade.
  PacedTravel _segmentFade;
  std::array<double, 4> _litFrom{};
  std::array<double, 4> _litTo{};
  bool _indicatorShown = false;  // an indicator was in the last build
  // The preview's cross-fade: the text going out, and what keys the preview shown.
  PacedTravel _previewFade;
  std::string _previewOutText;
  std::string _previewText;
  std::optional<std::pair<uint64_t, int64_t>> _previewKey;  // generation, message id
  Gtk::Label* _previewIn = nullptr;   // in the present build
  Gtk::Label* _previewOut = nullptr;  // in the present build, while the fade runs
  // The core of the state and the shown chat's pins: no other area wakes the bar.
  async::ChangeWatch _stateChanged;
  int64_t _wakes = 0;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace plimo::chat
