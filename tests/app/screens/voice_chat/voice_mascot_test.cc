// The mascot controller and view on a manual beat (a virtual clock): a pose change blends over four
// beats, none while inactive or with reduced motion; the level notifies on step changes only; the
// mood is read from the words being read; the speaking loop draws its rest frame, then the beat
// sleeps; and a painting failure turns every mascot, and every new one, into the listening ring.
// Pictures go to <build>/screenshots/screens.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>

#include "app/async/microtask.h"
#include "app/async/virtual_clock.h"
#include "app/screens/voice_chat/voice_chat_ring.h"
#include "app/screens/voice_chat/voice_mascot.h"
#include "tests/app/controls/controls_gtk.h"
#include "toolkit/control_key.h"

namespace plimo::voice_chat_views {
namespace {

using async::Millis;

// Stands in for the call's state. Tests may write the fields directly, which tells nobody, or go
// through set(), which also emits. That split lets a test prepare several fields and have the
// controller see them in one notification.
class FakeSource : public MascotSource {
 public:
  sigc::signal<void()>& signalChanged() override { return changed; }
  VoiceChatState state() const override { return voiceState; }
  bool muted() const override { return isMuted; }
  async::ObservableValue<double>& level() override { return db; }
  std::string readingText() const override { return text; }
  std::optional<int64_t> readingId() const override { return id; }
  // The object's own address, so the identity stays the same however the state, text and id
  // change.
  const void* identity() const override { return this; }
  // Stores the state before emitting, so a listener that reads state() gets the new value. It
  // emits even when the state is the one already held, and tests use that to have a changed text
  // or mute flag read again.
  void set(VoiceChatState s) {
    voiceState = s;
    changed.emit();
  }

  sigc::signal<void()> changed;
  VoiceChatState voiceState = VoiceChatState::listening;
  bool isMuted = false;
  // Starts below -60, the level at which the steps begin, so the first step is 0.
  async::ObservableValue<double> db{-100.0};
  std::string text;
  std::optional<int64_t> id;
};

class MascotTest : public ::testing::Test {
 protected:
  // The plain MascotTest cases create no window, so the beat is told directly that one is visible.
  MascotTest() { beat.setWindowVisible(true); }
  // Moves the clock one 50 ms beat at a time and drains the microtasks after each, so whatever one
  // beat queues has run before the next begins. A single jump of n * 50 ms would not give that
  // order.
  void beats(int n) {
    for (int i = 0; i < n; ++i) {
      clock.advance(Millis(50));
      async::drainMicrotasks();
    }
  }

  // Declaration order matters from here: the beat holds the clock and the loops hold the beat, so
  // each must be built after, and destroyed before, what it uses.
  async::VirtualClock clock;
  PacedBeat beat{clock};
  MascotLoops loops{beat};
  FakeSource source;
  sigc::signal<void()> app;
  // The controllers read this through a callback. Assigning it changes nothing on screen until the
  // app signal is emitted.
  MascotStyle style = MascotStyle::c;
};

TEST_F(MascotTest, APoseChangeBlendsOverFourBeats) {
  MascotController controller(source, [this] { return style; }, app, loops.transition);
  int notified = 0;
  controller.signalChanged().connect([&] { ++notified; });
  // Drawn before the state changes: this is the frame the blend starts from, and the shares below
  // are measured against it.
  const MascotFrame listening = controller.frameFor(0, 0);
  EXPECT_EQ(controller.pose(), MascotPose::listen);
  source.set(VoiceChatState::waitingBot);
  EXPECT_EQ(notified, 1);
  ASSERT_TRUE(controller.transitioning());
  const MascotFrame thinking = mascotFrame(MascotPose::think, MascotMood::neutral, 0, 0, 0);
  MascotFrame first = controller.frameFor(0, 0);
  EXPECT_DOUBLE_EQ(first.lookX, listening.lookX) << "the first frame after the change is the old one";
  // The blend is linear: after beat n the share is n / 4, so one beat puts lookX a quarter of the
  // way from the listening value to the thinking one.
  double shares[] = {0.25, 0.5, 0.75};
  for (double share : shares) {
    beats(1);
    const MascotFrame drawn = controller.frameFor(0, 0);
    EXPECT_NEAR(drawn.lookX, listening.lookX + (thinking.lookX - listening.lookX) * share, 1e-9) << share;
  }
  // The fourth beat completes the blend, and from there the frame must equal the thinking frame
  // exactly, not just nearly.
  beats(1);
  EXPECT_FALSE(controller.transitioning());
  EXPECT_EQ(controller.frameFor(0, 0), thinking);
  beats(2);
  EXPECT_FALSE(loops.transition.hasListeners()) << "the transition loop is left once the blend ends";
}

TEST_F(MascotTest, LeavingAHappySpeakerBlendsTheBodyWithANeutralFace) {
  // Set before the controller exists, so it starts out speaking and the first pose change is the
  // one made by set() below.
  source.voiceState = VoiceChatState::speaking;
  source.text = "Xong rồi 🎉";
  MascotController controller(source, [this] { return style; }, app, loops.transition);
  EXPECT_EQ(controller.frameFor(0, 0.125).mood, MascotMood::happy);
  source.set(VoiceChatState::listening);
  ASSERT_TRUE(controller.transitioning());
  const MascotFrame first = controller.frameFor(0, 0);
  // The call passes 0 as its second argument, yet dy is the value drawn at 0.125: while a blend
  // runs, its start comes from the last drawn frame, not from the arguments. The mood is not
  // blended, so it changes in the first frame.
  EXPECT_NEAR(first.dy, -2.2, 1e-9) << "the body starts where the speaker was";
  EXPECT_EQ(first.mood, MascotMood::neutral) << "the expression goes at once";
  // Two of the four beats, so the body is half way when the pose changes again.
  beats(2);
  const MascotFrame mid = controller.frameFor(0, 0);
  // A new pose half way: the next blend starts from the frame last drawn.
  source.set(VoiceChatState::waitingBot);
  EXPECT_TRUE(controller.transitioning());
  EXPECT_DOUBLE_EQ(controller.frameFor(0, 0).dy, mid.dy);
}

TEST_F(MascotTest, NoBlendWhileInactiveOrWithReducedMotion) {
  MascotController controller(source, [this] { return style; }, app, loops.transition);
  controller.frameFor(0, 0);
  controller.setActive(false);
  source.set(VoiceChatState::speaking);
  EXPECT_FALSE(controller.transitioning());
  // Active again before reduced motion is switched on, so the second half tests that setting
  // alone.
  controller.setActive(true);
  controller.setReduceMotion(true);
  // Draws a frame in the speaking pose, so that the missing blend below is due to reduced motion
  // and not to having nothing to blend from.
  controller.frameFor(0, 0);
  source.set(VoiceChatState::waitingBot);
  EXPECT_FALSE(controller.transitioning());
  EXPECT_EQ(controller.frameFor(0, 0).dots, 0.0) << "the new pose at once";
  // A change of look shows at once as well.
  int notified = 0;
  controller.signalChanged().connect([&] { ++notified; });
  style = MascotStyle::b;
  app.emit();
  EXPECT_EQ(controller.style(), MascotStyle::b);
  EXPECT_EQ(notified, 1);
}

TEST_F(MascotTest, TheLevelNotifiesOnStepChangesOnly) {
  MascotController controller(source, [this] { return style; }, app, loops.transition);
  int notified = 0;
  controller.signalChanged().connect([&] { ++notified; });
  ASSERT_TRUE(controller.followsLevel());
  // The expected steps fit 0.275 a decibel counted up from -60, then rounded: -20 gives 40 * 0.275
  // = 11, -19 gives 11.275 and stays at 11, -40 gives 5.5 and rounds to 6. Anything below -60 is
  // held at 0.
  source.db.set(-20);
  EXPECT_EQ(controller.level(), 11);
  EXPECT_EQ(notified, 1);
  source.db.set(-19);
  EXPECT_EQ(notified, 1) << "the same step";
  source.db.set(-40);
  EXPECT_EQ(controller.level(), 6);
  EXPECT_EQ(notified, 2);
  // Writing the flag tells nobody, so set() repeats the current state to make the controller look
  // again. The source still reports -40, so the level of 0 below comes from the mute and not from
  // silence.
  source.isMuted = true;
  source.set(VoiceChatState::listening);
  EXPECT_EQ(controller.pose(), MascotPose::idle) << "muted";
  EXPECT_FALSE(controller.followsLevel());
  EXPECT_EQ(controller.level(), 0);
  EXPECT_EQ(MascotController::quantize(-60), 0);
  EXPECT_EQ(MascotController::quantize(-100), 0);
  EXPECT_EQ(MascotController::quantize(-42), 5) << "4.95 rounds to 5";
}

TEST_F(MascotTest, TheMoodFollowsTheWordsBeingRead) {
  source.text = "Xin lỗi, mình không làm được.";
  source.id = 7;
  source.voiceState = VoiceChatState::speaking;
  MascotController controller(source, [this] { return style; }, app, loops.transition);
  EXPECT_EQ(controller.mood(), MascotMood::sorry);
  // The id stays 7 while the text changes, so a mood remembered by id alone would still be sorry
  // here.
  source.text = "Đã xong rồi 🎉";
  source.set(VoiceChatState::speaking);
  EXPECT_EQ(controller.mood(), MascotMood::happy) << "a text that changes while it is read";
  // The happy text is still in the source; only the state has changed, and that is enough to end
  // the expression.
  source.set(VoiceChatState::listening);
  EXPECT_EQ(controller.mood(), MascotMood::neutral);
  EXPECT_EQ(controller.frameFor(0, 0).mood, MascotMood::neutral) << "no expression away from speaking";
}

class VoiceMascotTest : public MascotTest {
 protected:
  // The animation setting belongs to the whole process and one test turns it off, so each test
  // starts by turning it on.
  void SetUp() override { Gtk::Settings::get_default()->property_gtk_enable_animations() = true; }
  void TearDown() override { window.remove(); }
  // Alternates microtasks and GTK's main loop because each can queue work for the other. The
  // iteration does not block, so the inner loop ends once nothing is ready. The virtual clock does
  // not move here.
  void pump() {
    for (int i = 0; i < 20; ++i) {
      async::drainMicrotasks();
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
    }
  }
  void show(Gtk::Widget& widget) {
    window.add(widget);
    window.show_all();
    testing::settle();
    pump();
  }
  void picture(const std::string& name) {
    pump();
    const auto folder = std::filesystem::path(PLIMO_BUILD_DIR) / "screenshots" / "screens";
    std::filesystem::create_directories(folder);
    testing::snapshot(window)->write_to_png((folder / (name + ".png")).string());
  }

  Gtk::Window window;
  // The fallback handed to the mascots, drawn at their size and fed by the same level.
  VoiceChatRing ring{176, source.db, clock};
};

TEST_F(VoiceMascotTest, TheSpeakingLoopDrawsItsRestFrameThenTheBeatSleeps) {
  source.voiceState = VoiceChatState::speaking;
  source.text = "Chào bạn.";
  VoiceMascot mascot(loops, source, [this] { return style; }, app, 176, ring, "Linh vật PLIMO Chat");
  show(mascot);
  ASSERT_EQ(mascot.currentLoop(), &loops.speak);
  EXPECT_EQ(toolkit::controlKey(mascot.canvas()), "voice-chat-mascot");
  int steps = 0;
  // Counts the loop's steps apart from the mascot, so the test can later show that the beat itself
  // was asleep.
  loops.speak.addListener([&] { ++steps; });
  // Each beat draws as the window would.
  bool held = false;
  // Drawing is part of the step: the last phase and the exit beat are checked against frames
  // really painted. The hold is brief, so it is collected along the way and checked after the
  // loop.
  auto beatAndDraw = [&] {
    beats(1);
    testing::snapshot(mascot);
    held = held || mascot.holdsExitBeat();
  };
  for (int i = 0; i < 20; ++i) beatAndDraw();
  EXPECT_GT(mascot.lastPhase(), 0);
  picture("voice_mascot_speaking");
  // Stops at the loop's first still value. The limit of 40 beats, two seconds, makes a loop that
  // never rests fail the assertion below instead of running for ever.
  for (int i = 0; i < 40 && !loops.speak.isStill(loops.speak.value()); ++i) beatAndDraw();
  ASSERT_TRUE(loops.speak.isStill(loops.speak.value()));
  EXPECT_TRUE(held) << "the last moving frame held an exit beat";
  // A still value does not mean the rest frame has been painted, so one more beat draws it and the
  // next lets the exit beat go.
  beatAndDraw();
  EXPECT_DOUBLE_EQ(mascot.lastPhase(), 0) << "the rest frame was drawn";
  beatAndDraw();
  EXPECT_FALSE(mascot.holdsExitBeat()) << "the exit beat goes once the rest frame is drawn";
  const int atRest = steps;
  // Fifty beats' worth of time in one jump; a beat that was still awake would add to the count.
  clock.advance(Millis(2500));
  async::drainMicrotasks();
  EXPECT_EQ(steps, atRest) << "at rest nothing wakes the mascot until the next cycle";
  picture("voice_mascot_speaking_rest");
}

TEST_F(VoiceMascotTest, ReducedMotionRunsNoLoop) {
  source.voiceState = VoiceChatState::waitingBot;
  VoiceMascot mascot(loops, source, [this] { return style; }, app, 176, ring, "Linh vật PLIMO Chat");
  show(mascot);
  EXPECT_EQ(mascot.currentLoop(), &loops.think);
  // GTK's own setting is changed while the mascot is on screen; pumping lets the change reach it.
  // The pose is still thinking, only its loop is dropped.
  Gtk::Settings::get_default()->property_gtk_enable_animations() = false;
  pump();
  EXPECT_EQ(mascot.currentLoop(), nullptr);
  EXPECT_TRUE(mascot.controller()->reduceMotion());
  picture("voice_mascot_thinking_still");
  // Either switch is enough to stop the loops, so turning GTK's setting back on must not bring
  // them back.
  mascot.setAnimationAllowed(false);
  Gtk::Settings::get_default()->property_gtk_enable_animations() = true;
  pump();
  EXPECT_EQ(mascot.currentLoop(), nullptr) << "the panel switched animation off";
}

// Last: the failure lasts for the rest of the run.
TEST_F(VoiceMascotTest, ZAFailureShowsTheRingHereAndInEveryNewMascot) {
  VoiceMascot mascot(loops, source, [this] { return style; }, app, 176, ring, "Linh vật PLIMO Chat");
  show(mascot);
  ASSERT_FALSE(mascot.failed());
  // With the cache disposed the next paint fails. The redraw is requested by hand because nothing
  // else would cause that paint.
  mascot.cache().dispose();
  mascot.canvas().queue_draw();
  testing::settle();
  pump();
  EXPECT_TRUE(MascotPainter::mascotFailed().value());
  EXPECT_TRUE(mascot.failed());
  EXPECT_EQ(ring.get_parent(), &mascot) << "the ring in the mascot's place";
  window.remove();
  // A second ring is needed because a GTK widget has one parent at a time and the first ring now
  // sits in the first mascot.
  VoiceChatRing other(176, source.db, clock);
  VoiceMascot later(loops, source, [this] { return style; }, app, 176, other, "Linh vật PLIMO Chat");
  EXPECT_TRUE(later.failed());
  // The failure flag is shared by all mascots, so one built after it makes no controller and holds
  // the ring from the start.
  EXPECT_EQ(later.controller(), nullptr);
  EXPECT_EQ(toolkit::controlKey(*later.get_children().front()), "voice-chat-ring");
}

}  // namespace
}  // namespace plimo::voice_chat_views
