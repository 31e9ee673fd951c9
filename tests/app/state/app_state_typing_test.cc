// Typing indicators on the virtual clock, against the service double's live socket: the frames the
// user's activity sends (how often, when a switch or a "cancel" goes out, which chats send nothing),
// activities announced again while they run, and incoming indicators of people and bots expiring.

#include <gtest/gtest.h>
#include <sigc++/connection.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/kit/json_read.h"
#include "app/records/chat_id.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/events/live_events.h"
#include "app/state/health/connection_health.h"
#include "app/state/pins/pins_state.h"
#include "app/state/typing/typing_state.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {
namespace {

using Sent = std::vector<std::pair<int64_t, std::string>>;

BotInfo personProfile(int64_t id) {
  return BotInfo::fromPerson(Json{{"id", id}, {"username", "p" + std::to_string(id)}, {"name", "P"}});
}

class AppStateTypingTest : public StateTest {
 protected:
  void SetUp() override {
    bob = service.createAccount("bob", "Bob").id;
    // The socket's greeting starts a sync whose answer lands whenever the machine lets it; its
    // notification has no place in the counts below.
    service.helloFrames(false);
    signIn();
    ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }));
    // So do the entry's other loads (blocks, folders, storage, the update check): they land before a
    // test counts notifications.
    ASSERT_TRUE(clock.runUntil([&] { return state->api().runningRequests() == 0; }));
    state->chatsState().bots().set(personProfile(bob));
  }

  // The typing frames the double received so far, in order. A frame for a fresh person chat goes
  // out on the same socket last and marks the end, so nothing sent earlier is still on its way.
  Sent sent() {
    const int64_t marker = kMarkerBase + ++_markers;
    state->chatsState().bots().set(personProfile(marker));
    state->typing().noteTyping(marker, "typing");
    Sent frames;
    EXPECT_TRUE(clock.runUntil([&] {
      frames = typingFrames();
      return !frames.empty() && frames.back().first == marker;
    }));
    std::erase_if(frames, [](const auto& frame) { return frame.first >= kMarkerBase; });
    return frames;
  }

  Sent typingFrames() {
    Sent frames;
    for (const SocketFrame& frame : service.socketFrames()) {
      std::optional<Json> value = kit::parseJsonObject(frame.text);
      if (!value || kit::optString(*value, "type") != "typing") continue;
      frames.emplace_back(kit::intOr(*value, "chat_id", 0), kit::stringOr(*value, "action"));
    }
    return frames;
  }

  static constexpr int64_t kMarkerBase = 900000000;
  int64_t bob = 0;

 private:
  int64_t _markers = 0;
};

// ---- Outgoing limits ---------------------------------------------------------------------------------

TEST_F(AppStateTypingTest, ContinuousTypingSendsAtMostEveryFourSeconds) {
  // The composer reports every keystroke, four times a second, for ten seconds.
  for (int i = 0; i < 40; ++i) {
    state->typing().noteTyping(bob, "typing");
    clock.advance(Millis(250));
  }
  EXPECT_EQ(sent(), (Sent{{bob, "typing"}, {bob, "typing"}, {bob, "typing"}}));
}

struct StepsCase {
  const char* name;
  // (milliseconds to wait before, action), in order.
  std::vector<std::pair<int, std::string>> steps;
  std::vector<std::string> expected;
};

void PrintTo(const StepsCase& steps, std::ostream* out) { *out << steps.name; }

class TypingStepsTest : public AppStateTypingTest, public ::testing::WithParamInterface<StepsCase> {};

TEST_P(TypingStepsTest, SendsOnlyWhatTheLimitsAllow) {
  for (const auto& [wait, action] : GetParam().steps) {
    clock.advance(Millis(wait));
    state->typing().noteTyping(bob, action);
  }
  Sent expected;
  for (const std::string& action : GetParam().expected) expected.emplace_back(bob, action);
  EXPECT_EQ(sent(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, TypingStepsTest,
    ::testing::Values(
        StepsCase{"SwitchAfterTwoAndAHalfSecondsSends",
                  {{0, "typing"}, {2500, "record_voice"}},
                  {"typing", "record_voice"}},
        StepsCase{"SwitchAfterOneAndAHalfSecondsDoesNot", {{0, "typing"}, {1500, "record_voice"}}, {"typing"}},
        StepsCase{"SameActionAfterThreeSecondsDoesNot", {{0, "typing"}, {3000, "typing"}}, {"typing"}},
        StepsCase{"CancelAfterThreeSecondsSends", {{0, "typing"}, {3000, "cancel"}}, {"typing", "cancel"}},
        StepsCase{"CancelAfterSevenSecondsDoesNot", {{0, "typing"}, {7000, "cancel"}}, {"typing"}},
        StepsCase{"CancelStraightAfterTypingSends", {{0, "typing"}, {0, "cancel"}}, {"typing", "cancel"}},
        StepsCase{"CancelWithNothingSentBeforeSendsNothing", {{0, "cancel"}}, {}},
        // A second "cancel" has nothing left to end.
        StepsCase{"OneCancelPerAction", {{0, "typing"}, {100, "cancel"}, {100, "cancel"}}, {"typing", "cancel"}},
        // The cancel itself holds the next action back for two seconds.
        StepsCase{"NoActionWithinTwoSecondsOfACancel",
                  {{0, "typing"}, {500, "cancel"}, {1000, "typing"}, {1000, "typing"}},
                  {"typing", "cancel", "typing"}}),
    [](const ::testing::TestParamInfo<StepsCase>& info) { return std::string(info.param.name); });

TEST_F(AppStateTypingTest, GroupsBotsAndTheSavedChatSendNothing) {
  const int64_t group = -kGroupChatBase - 7;
  const int64_t bot = service.createBot("helperbot").id;
  for (int64_t chat : {group, bot, anna.id}) {
    state->typing().noteTyping(chat, "typing");
    std::function<void()> stop = state->typing().personActivity(chat, "record_voice");
    clock.advance(Millis(3000));
    stop();
  }
  EXPECT_EQ(sent(), Sent{});
}

// ---- Activities --------------------------------------------------------------------------------------

TEST_F(AppStateTypingTest, AnActivityIsAnnouncedAgainWhileItRuns) {
  std::function<void()> stop = state->typing().personActivity(bob, "upload_photo");
  clock.advance(Millis(9500));
  stop();
  stop();  // works once
  clock.advance(Millis(5000));
  EXPECT_EQ(sent(), (Sent{{bob, "upload_photo"}, {bob, "upload_photo"}, {bob, "upload_photo"}, {bob, "cancel"}}));
}

TEST_F(AppStateTypingTest, TypingIsAnnouncedAgainOnceARecordingStops) {
  std::function<void()> typing = state->typing().personActivity(bob, "typing");
  clock.advance(Millis(500));
  std::function<void()> recording = state->typing().personActivity(bob, "record_voice");
  // The switch waits for two seconds after the last frame: the keep-alive at 2 s sends it.
  clock.advance(Millis(2000));
  recording();
  // Back to typing, again two seconds after the last switch.
  clock.advance(Millis(2000));
  typing();
  EXPECT_EQ(sent(), (Sent{{bob, "typing"}, {bob, "record_voice"}, {bob, "typing"}, {bob, "cancel"}}));
}

TEST_F(AppStateTypingTest, AStopFunctionThatOutlivesTheStateDoesNothing) {
  std::function<void()> stop = state->typing().personActivity(bob, "typing");
  EXPECT_EQ(sent(), (Sent{{bob, "typing"}}));
  state.reset();
  stop();
  clock.advance(Millis(5000));
}

// ---- Incoming ------------------------------------------------------------------------------------

TEST_F(AppStateTypingTest, APersonsIndicatorExpiresAtTheFirstSweepAfterSixSeconds) {
  const int64_t ticks = state->typing().typingTick().value();
  state->typing().personTyping(bob, "record_voice");
  EXPECT_TRUE(state->typing().isTyping(bob));
  EXPECT_EQ(state->typing().typingKind(bob), "record_voice");
  EXPECT_EQ(state->typing().typingTick().value(), ticks + 1);

  clock.advance(Millis(5900));
  EXPECT_TRUE(state->typing().isTyping(bob));
  EXPECT_EQ(state->typing().typingTick().value(), ticks + 1);
  clock.advance(Millis(1200));
  EXPECT_FALSE(state->typing().isTyping(bob));
  EXPECT_EQ(state->typing().typingTick().value(), ticks + 2) << "the sweep tells the screens once";
  clock.advance(Millis(5000));
  EXPECT_EQ(state->typing().typingTick().value(), ticks + 2);
}

// A person's and a bot's marks that end in one sweep are both told: the person's through the tick
// (which the tiles of people listen to), the bot's through the listeners.
TEST_F(AppStateTypingTest, ASweepEndingAPersonsAndABotsMarksTellsBoth) {
  const int64_t bot = service.createBot("sweptbot").id;
  state->typing().personTyping(bob, "typing");
  state->events()._botTyping(Json{{"type", "typing"}, {"kind", "bot"}, {"bot_id", bot}, {"action", "typing"}});
  const int64_t ticks = state->typing().typingTick().value();
  int notified = 0;
  sigc::connection listening = state->signalChanged().connect([&] { ++notified; });
  clock.advance(Millis(7100));
  EXPECT_FALSE(state->typing().isTyping(bob));
  EXPECT_FALSE(state->typing().isTyping(bot));
  EXPECT_EQ(state->typing().typingTick().value(), ticks + 1) << "the person's mark ended";
  EXPECT_EQ(notified, 1) << "the bot's mark ended";
  listening.disconnect();
}

TEST_F(AppStateTypingTest, TheSweepRestsWhileSignedOutAndResumesOnEntry) {
  state->typing().personTyping(bob, "typing");
  const int64_t ticks = state->typing().typingTick().value();
  runStep(state->signOut())->get();
  clock.advance(Millis(10000));
  EXPECT_EQ(state->typing().typingTick().value(), ticks) << "no sweep without a socket";

  signIn();
  state->chatsState().bots().set(personProfile(bob));
  ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }));
  clock.advance(Millis(1100));
  EXPECT_EQ(state->typing().typingTick().value(), ticks + 1) << "the expired indicator goes at the first tick";
  EXPECT_FALSE(state->typing().isTyping(bob));
}

TEST_F(AppStateTypingTest, ACancelEndsTheIndicatorAndAnUnknownOneIsIgnored) {
  const int64_t ticks = state->typing().typingTick().value();
  state->typing().personTyping(bob, "cancel");
  EXPECT_EQ(state->typing().typingTick().value(), ticks) << "nothing was shown";
  state->typing().personTyping(bob, "typing");
  state->typing().personTyping(bob, "cancel");
  EXPECT_FALSE(state->typing().isTyping(bob));
  EXPECT_EQ(state->typing().typingTick().value(), ticks + 2);
  EXPECT_EQ(state->typing().typingKind(bob), "typing");
}

TEST_F(AppStateTypingTest, ABotsFrameSetsItsIndicatorStatusAndJobs) {
  const int64_t bot = service.createBot("workerbot").id;
  int notified = 0;
  sigc::connection listening = state->signalChanged().connect([&] { ++notified; });
  state->events()._botTyping(Json{{"type", "typing"},
                         {"kind", "bot"},
                         {"bot_id", bot},
                         {"action", "upload_document"},
                         {"from_name", "Ana"},
                         {"status", "đang tìm"},
                         {"started_at", 1704067000},
                         {"jobs", Json::array({Json{{"title", "Tìm giá"}, {"id", "j1"}}, Json{{"id", "no-title"}}})},
                         {"turn", false}});
  EXPECT_TRUE(state->typing().isTyping(bot));
  EXPECT_EQ(state->typing().typingKind(bot), "upload_document");
  EXPECT_EQ(state->pins().workStatus(bot), "Ana · đang tìm");
  EXPECT_EQ(state->pins().workingSince(bot), instantFromSeconds(1704067000));
  ASSERT_EQ(state->pins().workJobs(bot).size(), 1u);
  EXPECT_EQ(state->pins().workJobs(bot)[0].title, "Tìm giá");
  EXPECT_FALSE(state->pins().workTurn(bot));
  EXPECT_EQ(notified, 1);

  // Jobs without titles are no jobs: the bot's job entries go.
  state->events()._botTyping(Json{{"type", "typing"},
                         {"kind", "bot"},
                         {"bot_id", bot},
                         {"status", "xong"},
                         {"jobs", Json::array({Json{{"title", ""}}, Json{{"status", "x"}}})}});
  EXPECT_EQ(state->pins().workStatus(bot), "xong");
  EXPECT_EQ(state->pins().workingSince(bot), std::nullopt);
  EXPECT_TRUE(state->pins().workJobs(bot).empty());
  EXPECT_FALSE(state->pins().workTurn(bot));

  // A bot's indicator expires like a person's, and the screens hear of it through the listeners.
  const int64_t ticks = state->typing().typingTick().value();
  notified = 0;
  clock.advance(Millis(7100));
  EXPECT_FALSE(state->typing().isTyping(bot));
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(state->typing().typingTick().value(), ticks);
}

// A view of one chat listens to that chat's marks: another bot's frames and expiries leave it alone;
// its own bot's frame, expiry and message each reach it once.
TEST_F(AppStateTypingTest, AChatsNotifierHearsOnlyItsOwnBotsMarks) {
  const int64_t watched = service.createBot("watchedbot").id;
  const int64_t other = service.createBot("otherbot").id;
  auto frame = [](int64_t chat, const std::string& action) {
    return Json{{"type", "typing"}, {"kind", "bot"}, {"bot_id", chat}, {"action", action}};
  };
  int heard = 0;
  sigc::connection listening = state->typing().changesOf(watched).signalChanged().connect([&] { ++heard; });
  struct Step {
    std::string what;
    std::function<void()> run;
    int heard;
  };
  const std::vector<Step> steps{
      {"another bot's frame", [&] { state->events().onEvent(frame(other, "typing")); }, 0},
      {"another bot's mark expires", [&] { clock.advance(Millis(7100)); }, 0},
      {"its bot's frame", [&] { state->events().onEvent(frame(watched, "typing")); }, 1},
      {"its bot's mark expires", [&] { clock.advance(Millis(7100)); }, 2},
      {"its bot's frame again", [&] { state->events().onEvent(frame(watched, "typing")); }, 3},
      {"its bot's message ends the mark",
       [&] {
         state->events().onEvent(Json{{"type", "message"},
                                      {"message", Json{{"id", 77}, {"bot_id", watched}, {"sender", "bot"},
                                                       {"text", "xong"}, {"date", 1700000077}}}});
       },
       4},
      {"another bot's cancel", [&] { state->events().onEvent(frame(other, "cancel")); }, 4},
  };
  for (const Step& step : steps) {
    step.run();
    EXPECT_EQ(heard, step.heard) << step.what;
  }
  EXPECT_FALSE(state->typing().isTyping(watched));
  listening.disconnect();
}

}  // namespace
}  // namespace plimo::testing
