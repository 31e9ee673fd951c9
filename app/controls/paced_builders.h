#pragma once

// Views on the paced beat (paced_loop.h): containers whose `build` callback updates what they hold,
// driven by a loop's phase, by a change signal at most once per beat, or by the second and minute
// tickers. They act only while shown (mapped): a hidden view keeps no loop live and no ticker running.
// Main thread only; the beat, the loops and the change signals they are given must outlive them.

#include <gtkmm/box.h>
#include <sigc++/sigc++.h>

#include <functional>
#include <optional>

#include "app/controls/paced_loop.h"
#include "app/controls/second_clock.h"

namespace plimo {

// Builds with the loop's phase on every step of the loop. While the platform asks for no animations
// it builds once with phase 0 and leaves the loop alone, so the beat can sleep.
class PacedLoopBuilder : public Gtk::Box {
 public:
  using Build = std::function<void(double phase)>;

  PacedLoopBuilder(PacedLoop& loop, Build build);
  ~PacedLoopBuilder() override;

  // Another loop: listening moves to it and the view builds with its phase.
  void setLoop(PacedLoop& loop);
  bool listening() const { return _listening.has_value(); }

 protected:
  void on_map() override;
  void on_unmap() override;

 private:
  bool _motion();
  void _choose();
  void _stopListening();
  void _rebuild();

  PacedLoop* _loop;
  Build _build;
  std::optional<PacedLoop::ListenerId> _listening;
  sigc::connection _animations;
};

// Builds after changes of `changed`, at most once per beat: changes before the next beat make one
// build. While hidden it does not listen; when shown again it builds on the next beat to catch up.
// While the application is in the background the beat holds the build until it is back.
class PacedListenableBuilder : public Gtk::Box {
 public:
  using Build = std::function<void()>;

  PacedListenableBuilder(PacedBeat& beat, sigc::signal<void()>& changed, Build build);
  ~PacedListenableBuilder() override;

  // Builds now for a reason of the caller's; a build waiting for the beat is dropped.
  void rebuild();
  bool listening() const { return _listening.connected(); }

 protected:
  void on_map() override;
  void on_unmap() override;

 private:
  void _changed();
  void _deferred();

  PacedBeat& _beat;
  sigc::signal<void()>& _source;
  Build _build;
  sigc::connection _listening;
  PacedCallback _pending{[this] { _deferred(); }};
};

// Builds when shown and then on every tick of the second ticker (or the minute ticker with `minute`).
class EverySecond : public Gtk::Box {
 public:
  using Build = std::function<void()>;

  EverySecond(PacedBeat& beat, Build build, bool minute = false);
  ~EverySecond() override;

  bool active() const { return _listening.has_value(); }

 protected:
  void on_map() override;
  void on_unmap() override;

 private:
  void _stop();

  SecondClock& _clock;
  Build _build;
  std::optional<SecondClock::ListenerId> _listening;
};

// An EverySecond on the minute ticker.
class EveryMinute : public EverySecond {
 public:
  EveryMinute(PacedBeat& beat, Build build) : EverySecond(beat, std::move(build), true) {}
};

}  // namespace plimo
