// The ring binder and the ring card over the fixture's controller: the notification, the incoming
// tone's loop on the virtual clock, the presses and the card.

#include <gtest/gtest.h>

#include "app/async/sleep.h"
#include "app/screens/rooms/room_ring_binder.h"
#include "app/screens/rooms/room_ring_card.h"
#include "tests/app/screens/rooms/room_views_fixture.h"

namespace plimo::testing {
namespace {

using rooms_view::RoomRingBinder;
using rooms_view::RoomRingCard;

// Same shape as the fixture's kSession but built from another letter, so the session that rings
// and the session named in the join answer never compare equal.
const std::string kRingSession = "gc_" + std::string(32, 'a');

// Records every tone; each lasts `length` of virtual time (none: it never sounds).
class RecordingCues final : public RoomRingBinder::CuePlayer {
 public:
  // The counters are references to the test's own fields: the binder owns the player it gets from
  // the factory, so the counts must live outside the player to be read by the test.
  RecordingCues(async::Clock& clock, async::Millis length, int& played, int& stops)
      : _clock(clock), _length(length), _played(played), _stops(stops) {}
  // The tone ends only when the test advances the virtual clock by `_length`. The play is counted
  // before the sleep, so a tone still sounding is already in `played`.
  async::Task<void> playIncoming(std::function<void()> started) override {
    ++_played;
    started();
    co_await async::sleepFor(_clock, _length);
  }
  // Only counts the call; a sleep already under way in playIncoming still runs to its end.
  async::Task<void> stop() override {
    ++_stops;
    co_return;
  }
  async::Task<void> dispose() override { co_return; }

 private:
  async::Clock& _clock;
  async::Millis _length;
  int& _played;
  int& _stops;
};

// Stands in for the system notification: calls to show or withdraw a ring are recorded in order,
// and press() plays the part of the user's tap.
class RecordingRinger final : public RoomRingBinder::Ringer {
 public:
  async::Task<void> ring(RoomRingBinder::RingCall call) override {
    rung.push_back(call);
    co_return;
  }
  async::Task<void> stop(std::string callId) override {
    stopped.push_back(callId);
    co_return;
  }
  sigc::signal<void(bool, std::string)>& actions() override { return _actions; }
  // Emits synchronously and passes the id on unchecked, so a test can also send a press that
  // belongs to some other ring.
  void press(bool answer, const std::string& id) { _actions.emit(answer, id); }

  std::vector<RoomRingBinder::RingCall> rung;
  std::vector<std::string> stopped;

 private:
  sigc::signal<void(bool, std::string)> _actions;
};

class RoomRingsTest : public RoomViewsTest {
 protected:
  // The binder has to go while the controller, the ringer and the counters are all alive. The
  // counters are declared after it and would otherwise end first, and the base destructor disposes
  // `calls`.
  ~RoomRingsTest() override { binder.reset(); }
  // Needs start() first, because it dereferences `calls`. It is a separate step so that a test can
  // deliver room frames before the binder exists.
  void bind(async::Millis toneLength = async::Millis(1200)) {
    binder = std::make_unique<RoomRingBinder>(
        [this, toneLength] { return std::make_unique<RecordingCues>(clock, toneLength, played, toneStops); }, true,
        ringer, *calls, clock, [this] { ++raised; });
  }
  Json ringFrame(const std::string& session = kRingSession, int expires = 300) {
    return Json{{"type", "room_ring"}, {"room_id", kRoom}, {"session", session}, {"title", "Nhóm bạn"},
                {"from", {{"id", 9}, {"name", "An"}}}, {"expires_in", expires}};
  }
  // The check comes straight after onFrame with no loop turn between, so the controller must hold
  // the ring synchronously. A failed ASSERT leaves only this helper, not the calling test.
  void ring(const std::string& session = kRingSession) {
    calls->onFrame(ringFrame(session));
    ASSERT_TRUE(calls->ring().has_value());
  }
  void pass(int64_t ms) {
    // Small steps instead of one leap let a tone that starts when the previous one ends run out
    // within the same call. The total rounds up to a multiple of 500: 60000 takes 120 steps, 1200
    // would take 3 and pass 1500 ms.
    for (int64_t gone = 0; gone < ms; gone += 500) clock.advance(async::Millis(500));
    idle();
  }

  RecordingRinger ringer;
  std::unique_ptr<RoomRingBinder> binder;
  int played = 0;
  int toneStops = 0;
  int raised = 0;
};

TEST_F(RoomRingsTest, ARingShowsOnceWithItsSubtitleAndTheToneLoopsAtMostTwentyThreeTimes) {
  start();
  // The ring frame carries no head count; the 3 in the subtitle below comes from this state frame,
  // which names the same session.
  calls->onFrame(roomState(kGroup, kRoom, kRingSession, 3, 20));
  bind();
  ring();
  idle();
  ASSERT_EQ(ringer.rung.size(), 1u);
  // This reference is valid only until the next push to `rung`, so the fields are read before more
  // time passes.
  const RoomRingBinder::RingCall& call = ringer.rung[0];
  EXPECT_EQ(call.callId, kRingSession);
  // The peer stands for the room and not the caller: it has the room's title as its name and id 0,
  // although An's id in the frame is 9.
  EXPECT_EQ(call.peer.id, 0);
  EXPECT_EQ(call.peer.name(), "Nhóm bạn");
  EXPECT_EQ(call.body, "An đang gọi nhóm · 3 người đã vào");
  EXPECT_EQ(call.answerLabel, "Vào cuộc");
  // Twenty-three tones of 1200 ms take 27.6 s, so within 60 s the loop has to stop at its cap and
  // not for want of time.
  pass(60000);
  EXPECT_EQ(played, RoomRingBinder::kMaxTones);
  EXPECT_EQ(ringer.rung.size(), 1u) << "one notification per ring";
}

// Needs no binder, as the subtitle is computed straight from the controller and its ring. The
// count is dropped in two cases: the room's state names another session, or it names this one with
// nobody in it.
TEST_F(RoomRingsTest, TheSubtitleCountsOnlyTheRingsOwnSession) {
  start();
  calls->onFrame(roomState(kGroup, kRoom, kRingSession, 1, 20));
  ring();
  EXPECT_EQ(rooms_view::roomRingSubtitle(*calls, *calls->ring()), "An đang gọi nhóm · 1 người đã vào");
  calls->onFrame(roomState(kGroup, kRoom, "gc_" + std::string(32, 'b'), 3, 20));
  ring();
  EXPECT_EQ(rooms_view::roomRingSubtitle(*calls, *calls->ring()), "An đang gọi nhóm");
  calls->onFrame(roomState(kGroup, kRoom, kRingSession, 0, 20));
  ring();
  // With no count to append, the custom separator must be missing too.
  EXPECT_EQ(rooms_view::roomRingSubtitle(*calls, *calls->ring(), " / "), "An đang gọi nhóm");
}

TEST_F(RoomRingsTest, AToneUnderASecondEndsTheLoop) {
  start();
  bind(async::Millis(400));
  ring();
  // Twenty-five tones of 400 ms would fit in 10 s, so a single play shows that the loop gave up
  // after the first.
  pass(10000);
  EXPECT_EQ(played, 1);
}

TEST_F(RoomRingsTest, TwoAnswersJoinOnceAndADeclinePostsAndWithdraws) {
  start();
  bind();
  ring();
  idle();
  // With status 200, failNext serves as a canned reply. Its key mode is "wait", which is why the
  // join comes to rest in waitingKey.
  service.failNext("POST", joinPath(kRoom), 200, {}, answer(kOwn, 2));
  ringer.press(true, "gc_" + std::string(32, 'f'));  // another ring's press
  ringer.press(true, kRingSession);
  // No loop turn separates the two presses, so the second arrives before the first join can have
  // been answered.
  ringer.press(true, kRingSession);
  ASSERT_TRUE(waitFor([&] { return calls->phase() == RoomPhase::waitingKey; }));
  idle();
  EXPECT_EQ(joinRequests(kRoom), 1u);
  EXPECT_EQ(raised, 1);
  ASSERT_EQ(ringer.stopped, std::vector<std::string>{kRingSession}) << "the answered ring is withdrawn";
  EXPECT_GE(toneStops, 1);

  // The second half needs a controller that is out of the room again, so that the next ring can be
  // declined on its own.
  runStep(calls->leave());
  calls->dismiss();
  const std::string next = "gc_" + std::string(32, 'e');
  ring(next);
  idle();
  ASSERT_EQ(ringer.rung.size(), 2u);
  ringer.press(false, next);
  ASSERT_TRUE(waitFor([&] { return service.requestsTo("POST", "/api/v1/group-calls/" + kRoom + "/decline").size() == 1; }));
  idle();
  EXPECT_EQ(ringer.stopped.back(), next);
  EXPECT_FALSE(calls->ring());
}

TEST_F(RoomRingsTest, AStoppedRingIsWithdrawnTheNextShowsAndAfterDisposeNothingActs) {
  start();
  bind();
  ring();
  idle();
  calls->onFrame(Json{{"type", "room_ring_stop"}, {"session", kRingSession}});
  const std::string next = "gc_" + std::string(32, 'e');
  ring(next);
  idle();
  // Exact equality also proves that the ring now showing has not been withdrawn along with the
  // stopped one.
  EXPECT_EQ(ringer.stopped, std::vector<std::string>{kRingSession});
  ASSERT_EQ(ringer.rung.size(), 2u);
  EXPECT_EQ(ringer.rung[1].callId, next);
  binder->dispose();
  // A second dispose must be harmless; the ring still showing is withdrawn, as the next check
  // confirms.
  binder->dispose();
  EXPECT_EQ(ringer.stopped.back(), next);
  // Earlier rings have already played tones, so silence after dispose is measured against this
  // count and not against zero.
  const int tones = played;
  ring("gc_" + std::string(32, '1'));
  ringer.press(true, next);
  pass(5000);
  EXPECT_EQ(ringer.rung.size(), 2u);
  EXPECT_EQ(played, tones);
  EXPECT_EQ(joinRequests(kRoom), 0u);
}

TEST_F(RoomRingsTest, TheCardShowsTheRingAndItsButtonsAct) {
  start();
  // The column owns the managed card, so the raw pointer is good while the column lives. The
  // fixture's destructor clears the window and host before it resets the controller the card was
  // given.
  auto* card = Gtk::make_managed<RoomRingCard>(*calls);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  column->pack_start(*card, Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::make_managed<Gtk::Label>("app"), Gtk::PACK_EXPAND_WIDGET);
  show(*column);
  EXPECT_FALSE(card->get_visible());
  calls->onFrame(roomState(kGroup, kRoom, kRingSession, 3, 20));
  ring();
  idle();
  ASSERT_TRUE(has("room-ring-join"));
  EXPECT_EQ(textOf("room-ring-title"), "Nhóm bạn");
  EXPECT_EQ(textOf("room-ring-subtitle"), "An đang gọi nhóm · 3 người đã vào");
  picture("room-ring-card");
  click("room-ring-decline");
  EXPECT_FALSE(calls->ring());
  EXPECT_FALSE(card->get_visible());
  // The same session rings again after being declined, and the card must come back for it.
  ring();
  idle();
  service.failNext("POST", joinPath(kRoom), 200, {}, answer(kOwn, 4));
  click("room-ring-join");
  ASSERT_TRUE(waitFor([&] { return calls->phase() == RoomPhase::waitingKey; }));
}

}  // namespace
}  // namespace plimo::testing
