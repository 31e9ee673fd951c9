// Desktop ringing for one-to-one calls: the binder over a controller on fakes and the real ringer on
// the session-bus notifier, against a fake notification service on a private bus.

#include "app/screens/calls/call_ring_binder.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/async/deferred.h"
#include "app/localisation/localisation.h"
#include "tests/app/calls/call_fakes.h"
#include "tests/runner/private_bus.h"
#include "tests/support/bus_connection.h"
#include "tests/support/fake_notifications.h"
#include "tests/support/loop_until.h"

namespace plimo::testing {
namespace {

using calls::CallPhase;
using calls::testing::CallSide;
using calls_view::CallRingBinder;
using desktop::DesktopRinger;
using desktop::RingCall;

// The caller in an invite; ring() uses id 9.
Json person(int64_t id, const std::string& name) {
  return Json{{"id", id}, {"username", "u" + std::to_string(id)}, {"name", name}, {"avatar", ""}};
}

// One missed-call notification as the binder asked for it. The click handler is kept so that a
// test can press it later.
struct Missed {
  std::string title, body, key;
  std::function<void()> click;
};

// Frames enter the controller, the binder turns its phases into rings, the ringer posts them
// through the real notifier, and the fake service on the private bus records what arrives. Call
// time is virtual but bus traffic is real, so tests advance the clock for the first and call
// settle() for the second. The binder is made by bind(), which lets a test set things up before
// it.
class CallRingingTest : public ::testing::Test {
 protected:
  // The fake service is on the bus before the notifier connects, so the notifier finds it there.
  // It announces actions and body, which the buttons and the text of the ring rely on.
  CallRingingTest() {
    setCurrentLanguage("vi");
    service = std::make_unique<FakeNotifications>(bus.address(), std::vector<std::string>{"actions", "body"});
    notifier = runTask(desktop::LinuxNotifier::connect(client.get(), "plimochat", [] { return std::string("Mở chat"); },
                                                       [] { return std::string("Trả lời"); }));
    side.connect(true);
  }
  // Dropping the binder may send a last close over the bus; settling afterwards lets that finish
  // while the notifier and the service still exist.
  ~CallRingingTest() override {
    binder.reset();
    settle();
  }

  // The lambdas read the fixture's members when they are called, not when they are made. This lets
  // a test switch the notifier off or gate the picture after the ringer was built.
  DesktopRinger::Deps deps() {
    return {.notifier = [this] { return withNotifier ? notifier.get() : nullptr; },
            .picture = [this](std::string, std::optional<int64_t>) -> async::Task<std::optional<std::string>> {
              // Counted before the wait, so a test can see that a lookup has begun although it has
              // not finished.
              ++pictureLookups;
              if (pictureGate) co_await pictureGate->wait();
              co_return std::nullopt;
            },
            .notifySilently = [this](std::string title, std::string body, std::string key) -> async::Task<void> {
              // Joined into one string for easy comparison, for example "Minh|body|call:c1".
              silent.push_back(title + "|" + body + "|" + key);
              co_return;
            },
            .forget = [this](std::string key) { return notifier->forget(std::move(key)); }};
  }
  // The haptics setting is handed over as it stands now, so it must be set before this call, while
  // the foreground state is asked for through a lambda and may change later. When called again,
  // the new binder is made before the old one is destroyed, so this is done between calls, not
  // during one.
  void bind() {
    binder = std::make_unique<CallRingBinder>(
        clock, *side.controller, ringer,
        CallRingBinder::Inputs{
            .haptics = haptics,
            .inForeground = [this] { return foreground; },
            .openCalls = [this] { ++openedCalls; },
            .hapticPulse = [this] { ++pulses; },
            .bringToFront = [this] { ++fronts; },
            .notifyMissed = [this](std::string title, std::string body, std::string key,
                                   std::function<void()> click) -> async::Task<void> {
              missed.push_back({title, body, key, click});
              co_return;
            }});
  }
  // Runs the loop until the bus traffic sent so far was answered: a later notification's round trip
  // comes back after it.
  void settle() {
    if (!notifier) return;
    // The barrier is itself a notification: it appears among the service's records, where calls()
    // filters it out, and among the notifier's keys, where the tests have to expect it.
    runTask(notifier->show("barrier", "b", std::nullopt, "barrier", {}, false));
  }
  // The clock goes first because the work it releases may send bus messages; settling before that
  // would miss them.
  void recv(Json frame) {
    side.controller->onFrame(frame);
    clock.advance(std::chrono::milliseconds(0));
    settle();
  }
  void ring(const std::string& id, const std::string& name = "Minh") {
    recv(Json{{"type", "call_invite"}, {"call_id", id}, {"from", person(9, name)}, {"expires_in", 45}});
    ASSERT_EQ(side.controller->phase(), CallPhase::incoming);
  }
  // The rings the service received, without the barriers. Tests take the last one as the current
  // ring.
  std::vector<FakeNotifications::Notify> calls() const {
    std::vector<FakeNotifications::Notify> out;
    for (const auto& n : service->notifies()) {
      if (n.summary != "barrier") out.push_back(n);
    }
    return out;
  }
  bool closed(uint32_t id) const {
    const auto& c = service->closes();
    return std::find(c.begin(), c.end(), id) != c.end();
  }
  // Takes the frames sent since the last take and keeps the ends, each as id and reason, such as
  // "in1 decline". Taking empties the record, so tests call side.take() beforehand to drop older
  // frames.
  std::vector<std::string> sentEnds() {
    std::vector<std::string> out;
    for (const Json& f : side.take()) {
      if (f.value("type", "") == "call_end") out.push_back(f.value("call_id", "") + " " + f.value("reason", ""));
    }
    return out;
  }

  // Declared first because the client connection and the service need its address; it is therefore
  // also the last to go.
  PrivateBus bus;
  async::GObjectPtr<GDBusConnection> client = connectBus(bus.address());
  std::unique_ptr<FakeNotifications> service;
  std::unique_ptr<desktop::LinuxNotifier> notifier;
  async::VirtualClock clock;
  CallSide side{clock, "OWNDEVICE1", "0A:0B"};
  bool withNotifier = true;
  std::optional<async::Deferred<void>> pictureGate;
  int pictureLookups = 0;
  std::vector<std::string> silent;
  // Built while the members are initialised, before the constructor's body sets the notifier. That
  // works because deps() hands over a function that fetches the notifier later.
  DesktopRinger ringer{deps()};
  bool haptics = false;
  bool foreground = false;
  int openedCalls = 0, pulses = 0, fronts = 0;
  std::vector<Missed> missed;
  // Declared last, so it is destroyed before the clock, the controller and the ringer it refers
  // to.
  std::unique_ptr<CallRingBinder> binder;
};

TEST_F(CallRingingTest, AnIncomingCallShowsTheCallNotificationWithItsButtons) {
  bind();
  ring("in1");
  auto shown = calls();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "Minh");
  EXPECT_EQ(shown[0].body, "Gọi thoại PLIMO Chat");
  // Identifiers and labels alternate, as the desktop notification protocol sends them: "answer" is
  // what comes back when the button labelled "Nghe" is pressed.
  EXPECT_EQ(shown[0].actions, (std::vector<std::string>{"answer", "Nghe", "decline", "Từ chối"}));
  ASSERT_NE(shown[0].hint("category"), nullptr);
  // The hint is compared in its printed variant form, which puts quotes around a string.
  EXPECT_EQ(shown[0].hint("category")->value, "'call.incoming'");
  // The ring was shown before the barrier of settle(), so its key comes first.
  EXPECT_EQ(notifier->keys().front(), "call:in1");
  EXPECT_EQ(binder->ringingId(), "in1");
}

// The invite arrives with no binder, so nothing is shown. The binder must therefore look at the
// phase it finds when made, not just at later changes.
TEST_F(CallRingingTest, ACallAlreadyRingingRingsAsSoonAsTheBinderIsMade) {
  ring("in1");
  EXPECT_TRUE(calls().empty());
  bind();
  settle();
  ASSERT_EQ(calls().size(), 1u);
}

// How the ring ended, and whether a missed-call notification follows.
struct EndCase {
  const char* name;
  bool foreground;
  Json frame;  // what ends the ring ("" call id: the ringing one)
  bool missed;
};

// Each case rings and ends one call. A missed call needs both a caller who gave up, by cancel or
// timeout, and an application in the background; changing either one alone leaves none.
TEST_F(CallRingingTest, OnlyACallGivenUpByTheCallerInTheBackgroundLeavesAMissedCall) {
  const std::vector<EndCase> cases = {
      {"cancelled in the background", false, {{"type", "call_end"}, {"reason", "cancel"}}, true},
      {"rang out in the background", false, {{"type", "call_end"}, {"reason", "timeout"}}, true},
      {"cancelled in the foreground", true, {{"type", "call_end"}, {"reason", "cancel"}}, false},
      {"taken on another device", false, {{"type", "call_taken"}, {"device_label", "Điện thoại"}}, false},
      {"ended as busy", false, {{"type", "call_end"}, {"reason", "busy"}}, false},
  };
  int n = 0;
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new id for each case, in1 to in5, keeps the notification keys apart.
    const std::string id = "in" + std::to_string(++n);
    foreground = c.foreground;
    missed.clear();
    bind();
    ring(id);
    // Remembered while the call still rings, to check later that exactly this notification was
    // closed.
    const uint32_t shownId = calls().back().id;
    Json frame = c.frame;
    frame["call_id"] = id;
    recv(frame);
    EXPECT_EQ(side.controller->phase(), CallPhase::ended);
    EXPECT_TRUE(closed(shownId)) << "the ring's notification goes";
    EXPECT_FALSE(binder->ringingId());
    ASSERT_EQ(missed.size(), c.missed ? 1u : 0u);
    if (c.missed) {
      EXPECT_EQ(missed[0].title, "Cuộc gọi nhỡ từ Minh");
      EXPECT_EQ(missed[0].body, "Mở mục Cuộc gọi");
      EXPECT_EQ(missed[0].key, "call-missed:" + id);
      // Pressing the missed call must raise the window and open the calls once each; the counters
      // are then cleared for the next case.
      missed[0].click();
      EXPECT_EQ(fronts, 1);
      EXPECT_EQ(openedCalls, 1);
      fronts = openedCalls = 0;
    }
    // Without this the ended call would still be in the controller when the next invite comes in.
    side.controller->dismiss();
    clock.advance(std::chrono::milliseconds(0));
  }
}

// The application is in the background here too, so it is the user's own decline that keeps the
// missed call away.
TEST_F(CallRingingTest, DecliningHereLeavesNoMissedCall) {
  bind();
  ring("in1");
  side.take();
  side.controller->decline();
  clock.advance(std::chrono::milliseconds(0));
  settle();
  EXPECT_TRUE(closed(calls().back().id));
  EXPECT_TRUE(missed.empty());
}

TEST_F(CallRingingTest, TheNotificationsButtonsAnswerAndDeclineTheCallTheyRingFor) {
  bind();
  ring("in1");
  side.take();
  // Both actions travel in this order, so if the click on the body had answered the call, the
  // decline after it would not find it ringing.
  service->emitAction(calls().back().id, "default");  // a click on the body is no answer
  service->emitAction(calls().back().id, "decline");
  // The press crosses the real bus, so the main loop has to run until it arrives; advancing the
  // virtual clock would not bring it.
  ASSERT_TRUE(runUntil([&] { return side.controller->phase() == CallPhase::ended; }));
  EXPECT_EQ(sentEnds(), std::vector<std::string>{"in1 decline"});
  EXPECT_EQ(fronts, 0);

  side.controller->dismiss();
  clock.advance(std::chrono::milliseconds(0));
  ring("in2");
  service->emitAction(calls().back().id, "answer");
  ASSERT_TRUE(runUntil([&] { return side.controller->phase() != CallPhase::incoming; }));
  EXPECT_EQ(fronts, 1) << "answering brings the window to the front";
  settle();
  EXPECT_TRUE(closed(calls().back().id));
}

TEST_F(CallRingingTest, ButtonsOfANotificationWhoseCallEndedDoNothingAndTheNextCallRingsUnderItsOwnKey) {
  bind();
  ring("in1");
  // The caller cancels while the notification's decline is on its way: the notifier dropped its
  // callback with the close, and a stray press reaches the binder for a call it no longer rings.
  recv(Json{{"type", "call_end"}, {"call_id", "in1"}, {"reason", "cancel"}});
  side.controller->dismiss();
  clock.advance(std::chrono::milliseconds(0));
  ring("in2", "Lan");
  side.take();
  // Sent straight from the ringer with the id of the first call, past the notifier. A binder that
  // ignored the id would apply it to in2, which must stay incoming with no end sent.
  ringer.actions().emit(desktop::RingAction{false, "in1"});
  clock.advance(std::chrono::milliseconds(0));
  EXPECT_EQ(side.controller->phase(), CallPhase::incoming);
  EXPECT_EQ(sentEnds(), std::vector<std::string>{});
  auto shown = calls();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_TRUE(closed(shown[0].id));
  EXPECT_FALSE(closed(shown[1].id));
  EXPECT_EQ(shown[1].summary, "Lan");
  // The barrier was first shown while in1 rang and kept its place; the key of in1 went with its
  // close, and in2 was added behind.
  EXPECT_EQ(notifier->keys(), (std::vector<std::string>{"barrier", "call:in2"}));
}

TEST_F(CallRingingTest, DisposingWhileACallRingsTakesTheNotificationAwayAndPostsNothing) {
  // Set before bind(), which passes the value on. One pulse comes with the ring and the second
  // after one repeat interval.
  haptics = true;
  bind();
  ring("in1");
  EXPECT_EQ(pulses, 1);
  clock.advance(CallRingBinder::kHapticRepeat);
  EXPECT_EQ(pulses, 2);
  binder->dispose();
  settle();
  EXPECT_TRUE(closed(calls().back().id));
  // In the background this cancel would normally leave a missed call. After disposal it must not,
  // and three more intervals must bring no pulse.
  recv(Json{{"type", "call_end"}, {"call_id", "in1"}, {"reason", "cancel"}});
  clock.advance(CallRingBinder::kHapticRepeat * 3);
  EXPECT_TRUE(missed.empty());
  EXPECT_EQ(pulses, 2);
}

TEST_F(CallRingingTest, ARingStoppedBeforeThePictureWasFoundShowsNothing) {
  // Holds the lookup open, so the ring is caught between its start and its notification.
  pictureGate.emplace();
  auto ringing = ringer.ring(RingCall{.callId = "c1", .name = "Minh"});
  // The lookup is counted before the ring is awaited, so ring() has already started by itself and
  // the stop below meets it halfway.
  EXPECT_EQ(pictureLookups, 1);
  runTask(ringer.stop("c1"));
  pictureGate->resolve();
  runTask(std::move(ringing));
  // Gives a notification sent by mistake time to reach the service, so that the empty list means
  // something.
  settle();
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(silent.empty());
}

// Here nothing holds the picture, so the stop comes while the notification is already being sent.
// It cannot be called back, so it has to appear once and then be closed, leaving no key of its
// own.
TEST_F(CallRingingTest, ARingStoppedWhileBeingShownIsTakenAwayAgain) {
  auto ringing = ringer.ring(RingCall{.callId = "c1", .name = "Minh"});
  // The picture came at once: the notification is on its way over the bus.
  auto stopping = ringer.stop("c1");
  runTask(std::move(ringing));
  runTask(std::move(stopping));
  settle();
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_TRUE(closed(calls()[0].id));
  EXPECT_EQ(notifier->keys(), std::vector<std::string>{"barrier"});
}

TEST_F(CallRingingTest, WithoutTheNotifierTheCallShowsAsASilentPlainNotification) {
  // The notifier stays connected but the ringer is told there is none, so an empty list at the
  // service shows that the fallback was used alone. The first ring brings its own body text; the
  // second gets the usual one.
  withNotifier = false;
  runTask(ringer.ring(RingCall{.callId = "r7", .name = "Phòng họp"}, {.body = "Cuộc gọi nhóm", .answerLabel = "Vào"}));
  runTask(ringer.ring(RingCall{.callId = "c1", .name = "Minh"}));
  EXPECT_EQ(silent, (std::vector<std::string>{"Phòng họp|Cuộc gọi nhóm|call:r7", "Minh|Gọi thoại PLIMO Chat|call:c1"}));
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace plimo::testing
