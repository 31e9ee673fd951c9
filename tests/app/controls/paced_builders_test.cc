// The beat views in real windows, on a beat over a virtual clock: they build on the beat while shown,
// and leave the beat asleep while hidden or while the platform asks for no animations.
#include "app/controls/paced_builders.h"
#include "app/controls/shown_loop.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <vector>

#include "app/async/virtual_clock.h"
#include "tests/app/controls/controls_gtk.h"
#include "toolkit/implicit_animation.h"

namespace plimo {
namespace {

using std::chrono::milliseconds;
using testing::settle;

// These tests put a view into a real GTK window, move a virtual clock by hand and compare the
// builds that follow with the time that passed. Showing and hiding go through GTK, so each is
// followed by settle() before the clock moves; advance() then drives the beat that the fixture's
// views share. The expected counts rest on a beat of 50 ms: 200 ms give four steps. While a view
// is hidden or motion is off, the tests also ask the beat itself whether a loop or its timer is
// still awake.
class BeatViews : public ::testing::Test {
 protected:
  // The setting belongs to the process-wide default settings, so a test that turns animations off
  // would otherwise pass that on to the tests after it.
  void TearDown() override { Gtk::Settings::get_default()->property_gtk_enable_animations() = true; }

  // A window holds one child, so this is for the first showing; hide() and showAgain() then work
  // on the view already inside.
  void show(Gtk::Widget& view) {
    _window.add(view);
    _window.show_all();
    settle();
  }
  void hide() {
    _window.hide();
    settle(milliseconds(50));
  }
  void showAgain() {
    _window.show();
    settle();
  }
  void advance(int64_t ms) { _clock.advance(milliseconds(ms)); }

  async::VirtualClock _clock;
  // Built from the clock, so it has to stay declared after it; members go in reverse order, and
  // the beat is gone before its clock.
  PacedBeat _beat{_clock};
  Gtk::Window _window;
};

TEST_F(BeatViews, ALoopBuilderBuildsWithEachPhaseWhileShownOnly) {
  // With a period of one second the phase is the share of a second that has run: 200 ms give 0.2.
  PacedLoop loop(Micros(1'000'000), {}, _beat);
  std::vector<double> phases;
  PacedLoopBuilder view(loop, [&](double phase) { phases.push_back(phase); });
  EXPECT_EQ(phases, std::vector<double>{0.0});  // the first build, before it is shown
  EXPECT_EQ(_beat.liveLoops(), 0u);

  show(view);
  EXPECT_TRUE(view.listening());
  // Drops the builds made before and during the showing, so the count below covers the 200 ms
  // alone.
  phases.clear();
  advance(200);
  ASSERT_EQ(phases.size(), 4u);
  EXPECT_NEAR(phases.back(), 0.2, 1e-9);

  hide();
  EXPECT_FALSE(view.listening());
  EXPECT_EQ(_beat.liveLoops(), 0u);
  EXPECT_FALSE(_beat.timerArmed());
  phases.clear();
  advance(500);
  EXPECT_TRUE(phases.empty());

  showAgain();  // builds at once with the phase where the loop stopped, then moves on
  ASSERT_FALSE(phases.empty());
  // The 500 ms spent hidden do not count: the phase goes on from 0.2 and not from 0.7.
  EXPECT_NEAR(phases.front(), 0.2, 1e-9);
  advance(50);
  EXPECT_NEAR(phases.back(), 0.25, 1e-9);
}

TEST_F(BeatViews, WithoutAnimationsALoopBuilderBuildsWithPhaseZeroAndKeepsTheLoopAsleep) {
  Gtk::Settings::get_default()->property_gtk_enable_animations() = false;
  PacedLoop loop(Micros(1'000'000), {}, _beat);
  std::vector<double> phases;
  PacedLoopBuilder view(loop, [&](double phase) { phases.push_back(phase); });
  show(view);
  advance(300);
  EXPECT_FALSE(view.listening());
  EXPECT_EQ(_beat.liveLoops(), 0u);
  EXPECT_FALSE(_beat.timerArmed());
  // How many builds there were is left open; what matters is that none of them saw a phase other
  // than zero.
  for (double phase : phases) EXPECT_EQ(phase, 0.0);

  Gtk::Settings::get_default()->property_gtk_enable_animations() = true;  // motion back: the loop runs
  // There is no settle() in between, so the builder has to react within the notification of the
  // setting itself.
  EXPECT_TRUE(view.listening());
  // Taken after motion is back, so a build made by the switch is not counted among the two beats
  // of the 100 ms.
  const size_t before = phases.size();
  advance(100);
  EXPECT_EQ(phases.size(), before + 2);
}

TEST_F(BeatViews, AListenableBuilderBuildsOncePerBeatHowEverOftenItsSourceChanges) {
  sigc::signal<void()> changed;
  int builds = 0;
  PacedListenableBuilder view(_beat, changed, [&] { ++builds; });
  show(view);
  advance(100);  // the catch-up build of becoming shown
  builds = 0;

  // Ten changes only mark the view as due: the next beat builds once, and the 200 ms after it find
  // nothing left to do.
  for (int i = 0; i < 10; ++i) changed.emit();
  EXPECT_EQ(builds, 0);
  advance(50);
  EXPECT_EQ(builds, 1);
  advance(200);
  EXPECT_EQ(builds, 1);

  changed.emit();
  view.rebuild();  // a build for another reason drops the one waiting for the beat
  EXPECT_EQ(builds, 2);
  advance(200);
  EXPECT_EQ(builds, 2);

  hide();
  changed.emit();
  advance(200);
  EXPECT_EQ(builds, 2);
  showAgain();
  advance(50);
  EXPECT_EQ(builds, 3);  // caught up once
}

TEST_F(BeatViews, AListenableBuilderWaitsForTheWindowToComeBack) {
  sigc::signal<void()> changed;
  int builds = 0;
  PacedListenableBuilder view(_beat, changed, [&] { ++builds; });
  show(view);
  advance(100);
  builds = 0;
  // The test's own window stays shown, so here it is the beat, not the widget, that holds the
  // waiting change back.
  _beat.setWindowVisible(false);  // the application went to the tray
  changed.emit();
  advance(5000);
  EXPECT_EQ(builds, 0);
  EXPECT_FALSE(_beat.timerArmed());
  _beat.setWindowVisible(true);
  advance(50);
  EXPECT_EQ(builds, 1);
}

TEST_F(BeatViews, EverySecondAndEveryMinuteBuildOnTheirTickersWhileShown) {
  struct Case {
    bool minute;
    int64_t period;
  } cases[] = {{false, 1000}, {true, 60'000}};
  for (const Case& c : cases) {
    Gtk::Window window;
    int builds = 0;
    std::unique_ptr<EverySecond> view = c.minute ? std::make_unique<EveryMinute>(_beat, [&] { ++builds; })
                                                 : std::make_unique<EverySecond>(_beat, [&] { ++builds; });
    window.add(*view);
    window.show_all();
    settle();
    EXPECT_TRUE(view->active());
    EXPECT_EQ(builds, 2) << "built when made and again when shown";
    // Any span of three periods holds three ticks wherever it begins, so the second case can run
    // on a clock the first has already moved; 2 + 3 gives 5.
    advance(c.period * 3);
    EXPECT_EQ(builds, 5) << c.period;

    window.hide();
    settle(milliseconds(50));
    EXPECT_FALSE(view->active());
    EXPECT_FALSE((c.minute ? _beat.minute() : _beat.second()).ticking());
    advance(c.period * 3);
    EXPECT_EQ(builds, 5) << c.period;
    // Takes the view out of the window before its unique_ptr destroys it.
    window.remove();
  }
}

// A drawing's loop on the beat of its clock: it moves only while the drawing is shown, the platform
// allows animations, its place in a list lets it and the view wants it; otherwise the beat sleeps.
TEST_F(BeatViews, AShownLoopMovesOnlyWhileEverythingLetsItMove) {
  // Each case has one way to stop the loop and the step that undoes it; the cases share one loop,
  // so each must leave it moving for the next.
  struct Case {
    const char* name;
    std::function<void(Gtk::Box& place, ShownLoop& loop)> still;
    std::function<void(Gtk::Box& place, ShownLoop& loop)> moving;
  };
  const std::vector<Case> cases = {
      {"the window hidden", [this](Gtk::Box&, ShownLoop&) { hide(); }, [this](Gtk::Box&, ShownLoop&) { showAgain(); }},
      {"a row off screen", [](Gtk::Box& place, ShownLoop&) { toolkit::setAnimationsAllowed(place, false); },
       [](Gtk::Box& place, ShownLoop&) { toolkit::setAnimationsAllowed(place, true); }},
      {"the view wants no motion", [](Gtk::Box&, ShownLoop& loop) { loop.setWanted(false); },
       [](Gtk::Box&, ShownLoop& loop) { loop.setWanted(true); }},
      {"animations off", [](Gtk::Box&, ShownLoop&) { Gtk::Settings::get_default()->property_gtk_enable_animations() = false; },
       [](Gtk::Box&, ShownLoop&) { Gtk::Settings::get_default()->property_gtk_enable_animations() = true; }},
  };
  Gtk::Box place;
  Gtk::DrawingArea drawing;
  int moves = 0;
  // The loop gets the clock and not the beat, yet the checks below ask the fixture's beat: the two
  // meet through the clock.
  ShownLoop loop(drawing, _clock, Micros(1'000'000), {}, [&] { ++moves; });
  place.pack_start(drawing, Gtk::PACK_EXPAND_WIDGET);
  show(place);
  for (const Case& c : cases) {
    ASSERT_TRUE(loop.listening()) << c.name;
    moves = 0;
    advance(200);
    EXPECT_EQ(moves, 4) << c.name << ": one step a beat";
    const double phase = loop.phase();
    c.still(place, loop);
    settle();
    EXPECT_FALSE(loop.listening()) << c.name;
    EXPECT_FALSE(_beat.timerArmed()) << c.name;
    moves = 0;
    advance(500);
    EXPECT_EQ(moves, 0) << c.name;
    c.moving(place, loop);
    settle();
    EXPECT_TRUE(loop.listening()) << c.name;
    EXPECT_DOUBLE_EQ(loop.phase(), phase) << c.name << ": it goes on from where it stopped";
  }
  _window.remove();
}

TEST_F(BeatViews, AShownLoopWithoutABeatOnItsClockStaysAtZero) {
  // No beat was made on this clock. Its 500 ms are half a period, so a running loop would stand at
  // 0.5.
  async::VirtualClock other;
  Gtk::DrawingArea drawing;
  int moves = 0;
  ShownLoop loop(drawing, other, Micros(1'000'000), {}, [&] { ++moves; });
  show(drawing);
  other.advance(milliseconds(500));
  EXPECT_FALSE(loop.listening());
  EXPECT_EQ(moves, 0);
  EXPECT_EQ(loop.phase(), 0);
  _window.remove();
}

}  // namespace
}  // namespace plimo
