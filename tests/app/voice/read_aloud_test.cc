// Read-aloud against the service double: the voice player asks the server for a reading, plays
// its segments through the real engine (null output) and gets a second reading when a segment
// fails.

#include "app/api/media_api.h"
#include "app/voice/voice_player.h"
#include "tests/app/api/endpoint_fixture.h"

#include <gtest/gtest.h>

namespace plimo::testing {
namespace {

using voice::MpvAudio;
using voice::Playable;
using voice::SpeechPlan;
using voice::VoicePlayer;

// Plays a posted message aloud through a real voice player and records what happens on the way.
// The plan callback starts a reading on the service double and turns it into a plan, the engine
// fetches the planned segments over `soup`, and the segment signal and the error callback fill the
// vectors that the tests compare. The double's request log is the second witness, so tests that
// read it clear it after posting their message.
class ReadAloudTest : public DemoTest {
 protected:
  ReadAloudTest() : soup(soup_session_new()) {}
  ~ReadAloudTest() override { g_object_unref(soup); }

  std::unique_ptr<VoicePlayer> makePlayer() {
    VoicePlayer::Callbacks c;
    // `item` comes by value because the coroutine suspends at the request, after the caller's
    // argument may be gone. The count goes up first, so a failing request counts too.
    c.speechPlan = [this](Playable item) -> async::Task<SpeechPlan> {
      ++planAsks;
      SpeechStart start = co_await MediaApi::startSpeech(*api, item.chatId, item.messageId, "mira_sol", false);
      co_return co_await voice::speechPlanFor(*api, item.chatId, std::move(start), false, false);
    };
    c.onSpeechError = [this](const Playable&, std::exception_ptr e) { errors.push_back(e); };
    c.makeEngine = [this] {
      MpvAudio::Options options;
      options.playerOptions = {{"ao", "null"}};
      // The engine gets a reference of its own, so the fixture's unref in the destructor gives
      // back just the one from soup_session_new.
      options.client = async::GObjectPtr<SoupSession>::retain(soup);
      return std::make_unique<MpvAudio>(std::move(options));
    };
    auto player = std::make_unique<VoicePlayer>(clock, store, std::move(c));
    player->segment().changed().connect([this](const int& s) { segments.push_back(s); });
    return player;
  }

  // Five segments: the double cuts a text into one segment per 200 characters, plus one.
  ChatMessage fiveSegmentMessage() {
    ChatMessage m;
    m.botId = bot;
    // 900 / 200 gives 4, plus one makes 5 segments, with the indexes 0 to 4.
    m.id = postMessage(bot, std::string(900, 'a'));
    m.fromBot = true;
    return m;
  }

  // The segment indexes the double served, in order, with the reading id of each.
  std::vector<std::pair<std::string, int>> segmentGets() {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& r : log()) {
      const auto at = r.rawPath.find("/speech/");
      if (r.method != "GET" || at == std::string::npos) continue;
      // Skips the 8 characters of "/speech/": a rest of "ab/2" gives the reading "ab" and the
      // index 2.
      const std::string rest = r.rawPath.substr(at + 8);
      const auto slash = rest.find('/');
      out.emplace_back(rest.substr(0, slash), std::stoi(rest.substr(slash + 1)));
    }
    return out;
  }

  // Segment 2 of every reading answers 500, `times` times (0: always).
  void failSegmentTwo(int times) {
    Rule fail;
    fail.method = "GET";
    fail.path = "*/speech/*/2";
    fail.status = 500;
    fail.times = times;
    service.addRule(fail);
  }

  void playToTheEnd(VoicePlayer& player, const ChatMessage& message) {
    auto playing = player.play(Playable::speech(message));
    // An ASSERT in a helper ends the helper alone, so after a timeout the calling test still goes
    // on to its own checks.
    ASSERT_TRUE(waitReal([&] { return playing.done() && player.requested() == nullptr; }, 15000));
  }

  SoupSession* soup;
  MemoryStore store;
  int planAsks = 0;
  std::vector<int> segments;
  std::vector<std::exception_ptr> errors;
};

TEST_F(ReadAloudTest, FiveSegmentsPlayInOrder) {
  auto player = makePlayer();
  ChatMessage message = fiveSegmentMessage();
  service.clearLog();
  playToTheEnd(*player, message);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(planAsks, 1);
  std::vector<int> served;
  for (const auto& [sid, index] : segmentGets()) served.push_back(index);
  EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3, 4}));
  // The signal reports changes: segment 0 equals the starting value and brings none, and the
  // closing 0 is the reset at the end.
  EXPECT_EQ(segments, (std::vector<int>{1, 2, 3, 4, 0}));
  for (const auto& r : log()) {
    if (r.rawPath.find("/speech/") != std::string::npos) {
      EXPECT_EQ(r.header("Authorization"), "Bearer " + service.demoToken()) << r.path;
    }
  }
}

TEST_F(ReadAloudTest, ASegmentFailingOnceIsReadAgainFromThatSegment) {
  auto player = makePlayer();
  ChatMessage message = fiveSegmentMessage();
  failSegmentTwo(1);
  service.clearLog();
  playToTheEnd(*player, message);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(planAsks, 2);
  auto gets = segmentGets();
  ASSERT_FALSE(gets.empty());
  const std::string second = gets.back().first;
  std::vector<int> again;
  for (const auto& [sid, index] : gets) {
    if (sid == second) again.push_back(index);
  }
  EXPECT_NE(second, gets.front().first) << "the second try is a new reading";
  // Segments 0 and 1 were played from the first reading, so the new one is entered at 2.
  EXPECT_EQ(again, (std::vector<int>{2, 3, 4}));
}

TEST_F(ReadAloudTest, ASegmentFailingTwiceEndsTheReadingWithItsIndex) {
  auto player = makePlayer();
  ChatMessage message = fiveSegmentMessage();
  failSegmentTwo(0);
  playToTheEnd(*player, message);
  ASSERT_EQ(errors.size(), 1u);
  try {
    // An exception of another type passes the catch below and fails the test.
    std::rethrow_exception(errors[0]);
  } catch (const voice::SpeechSegmentFailed& e) {
    EXPECT_EQ(e.segment(), 2);
  }
  // One ask for the start and one for the retry; the second failure asks for no third reading.
  EXPECT_EQ(planAsks, 2);
}

}  // namespace
}  // namespace plimo::testing
