/*
 * Feeds events to a voice chat session and checks the commands it emits in return. The fixture
 * subscribes before the session starts: overlay states go to `views`, every other command goes to
 * `log` as text, and `Speak` commands are also kept whole in `speaks`. Tests usually begin with
 * `live()` or `reading()`, which bring the session to a known state and then empty the log. Time
 * moves only through `advance()`, so a deadline can be checked one millisecond early and again
 * exactly on time.
 */
#include "app/voice_chat/voice_chat_session.h"

#include "app/async/virtual_clock.h"
#include "app/kit/text.h"
#include "tests/app/voice_chat/voice_chat_fakes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plimo::voice_chat {
namespace {

constexpr int64_t kBot = 7;

ChatMessage botMessage(int64_t id, std::string text) { return testing::botReply(kBot, id, std::move(text)); }

// A started session on a virtual clock whose commands are written down, views apart.
class SessionTest : public ::testing::Test {
 protected:
  // Connecting in the constructor body means that `log`, `views` and `speaks` already exist when
  // the callback first runs, and that nothing emitted by `start()` is lost.
  SessionTest() {
    session.commands().connect([this](const VoiceChatCommand& c) {
      if (auto* show = std::get_if<ShowOverlayState>(&c)) {
        views.push_back(show->view);
      } else {
        log.push_back(toString(c));
        if (auto* speak = std::get_if<Speak>(&c)) speaks.push_back(*speak);
      }
    });
  }

  // Started, connected and listening, with an empty log.
  void live() {
    // `start()` alone leaves the session paused; the end of the interruption lifts the hold and
    // emits `StartMic`. Clearing the log drops that command, but `views` keeps its earlier
    // entries.
    session.start();
    session.handle(InterruptionEnded{});
    log.clear();
  }
  // Live and reading message 1 ("Xin chào bạn.").
  void reading() {
    live();
    session.handle(BotMessage{botMessage(1, "Xin chào bạn.")});
    // A failed ASSERT returns from this helper only, so the calling test would still run on.
    ASSERT_EQ(session.state(), VoiceChatState::speaking);
    log.clear();
    speaks.clear();
  }
  void advance(int64_t ms) { clock.advance(async::Millis(ms)); }
  // Needs at least one recorded view, since `back()` on an empty vector is undefined. Tests that
  // may have none check `views` itself.
  const VoiceChatView& view() const { return views.back(); }
  int count(const std::string& command) const {
    return static_cast<int>(std::count(log.begin(), log.end(), command));
  }

  // Declared before `session`, which is constructed with a reference to it. Members are built in
  // this order and destroyed in reverse.
  async::VirtualClock clock;
  std::optional<int64_t> detectorMs;
  // The callback reads `detectorMs` through `this` when it is called, so a value set after
  // construction is seen too.
  VoiceChatSession session{clock, true, kBot, [this] { return detectorMs; }};
  std::vector<std::string> log;
  std::vector<VoiceChatView> views;
  std::vector<Speak> speaks;
};

using Log = std::vector<std::string>;

TEST_F(SessionTest, StartsOnHoldAndOpensTheMicrophoneOnlyWhenTheHoldEnds) {
  session.start();
  EXPECT_EQ(session.state(), VoiceChatState::paused);
  EXPECT_EQ(count("StartMic"), 0);
  session.handle(InterruptionEnded{});
  EXPECT_EQ(log, Log{"StartMic"});
  EXPECT_EQ(view().state, VoiceChatState::listening);
}

// `VadEnd{800, true}` leaves the sentence open for more speech, and the new `VadStart` after 1000
// ms falls inside the 1500 ms window. The second end carries false, which closes the sentence at
// once.
TEST_F(SessionTest, SpeechJoinedWithinTheWindowIsOneSentence) {
  live();
  session.handle(VadStart{});
  session.handle(VadEnd{800, true});
  advance(1000);
  session.handle(VadStart{});
  EXPECT_EQ(count("SendClip"), 0);
  session.handle(VadEnd{900, false});
  EXPECT_EQ(log, Log{"SendClip"});
  EXPECT_EQ(session.state(), VoiceChatState::sending);
  // Runs well past the first join window, to show that its timer does not send a second clip.
  advance(5000);
  EXPECT_EQ(count("SendClip"), 1);
}

// 1000 + 499 + 1 = 1500 ms after `VadEnd`. Had the discard restarted the window, the clip would be
// sent only at 2500 ms.
TEST_F(SessionTest, TheJoinWindowCountsFromTheEndOfSpeechAndADiscardDoesNotExtendIt) {
  live();
  session.handle(VadStart{});
  session.handle(VadEnd{800, true});
  advance(1000);
  session.handle(VadDiscard{});
  advance(499);
  EXPECT_EQ(count("SendClip"), 0);
  advance(1);
  EXPECT_EQ(log, Log{"SendClip"});
}

// No `VadEnd` arrives here, so only the timer that runs from `VadStart` can finish the sentence,
// at 119999 + 1 = 120000 ms.
TEST_F(SessionTest, TheCapFinishesASentenceAfter120Seconds) {
  live();
  session.handle(VadStart{});
  advance(119999);
  EXPECT_EQ(count("SendClip"), 0);
  advance(1);
  EXPECT_EQ(log, Log{"SendClip"});
}

struct BargeCase {
  int64_t speechMs;
  bool mayJoin;
  // Only the commands that follow `PauseSpeaking`; the test puts that one in front itself.
  Log log;
  VoiceChatNotice notice;
  VoiceChatState state;
};

class BargeInTest : public SessionTest, public ::testing::WithParamInterface<BargeCase> {};

// A `BargeIn` is tentative: it pauses the reading without stopping it. The length given in
// `VadEnd` then decides whether the reading resumes or stops for good.
TEST_P(BargeInTest, SpeechOverAReadingCountsOnlyOnceItLasts600Ms) {
  const BargeCase& c = GetParam();
  reading();
  session.handle(BargeIn{300});
  EXPECT_EQ(log, Log{"PauseSpeaking"});
  EXPECT_EQ(session.state(), VoiceChatState::capturing);
  session.handle(VadEnd{c.speechMs, c.mayJoin});
  Log expected{"PauseSpeaking"};
  expected.insert(expected.end(), c.log.begin(), c.log.end());
  EXPECT_EQ(log, expected);
  EXPECT_EQ(view().notice, c.notice);
  EXPECT_EQ(view().state, c.state);
  EXPECT_EQ(view().queued, 0);
}

// 500 ms is too short, so the clip is dropped and the reading resumes. 700 ms stops the reading
// and sends the clip, unless more speech may join: then the session stays in `capturing` and
// nothing is sent yet.
INSTANTIATE_TEST_SUITE_P(
    Table, BargeInTest,
    ::testing::Values(BargeCase{500, false, {"DiscardClip", "ResumeSpeaking"}, VoiceChatNotice::none,
                                VoiceChatState::speaking},
                      BargeCase{700, false, {"StopSpeaking", "SendClip"}, VoiceChatNotice::none,
                                VoiceChatState::sending},
                      BargeCase{700, true, {"StopSpeaking"}, VoiceChatNotice::stopped, VoiceChatState::capturing}),
    [](const ::testing::TestParamInfo<BargeCase>& info) {
      // Gives `500Ms`, `700Ms` and `700MsMayJoin`. The suffix is needed because gtest wants unique
      // names and two cases share 700.
      return std::to_string(info.param.speechMs) + (info.param.mayJoin ? "MsMayJoin" : "Ms");
    });

// The same 700 ms speech ends with the notice `none` in the table above; here the bot's typing
// status makes the difference.
TEST_F(SessionTest, AProvenBargeInWhileTheBotTypesEndsAsSentMore) {
  reading();
  session.handle(BotStatus{"đang soạn"});
  session.handle(BargeIn{300});
  session.handle(VadEnd{700, false});
  EXPECT_EQ(view().notice, VoiceChatNotice::sentMore);
}

TEST_F(SessionTest, BargeInChangesNothingWhenOffPausedOrOffline) {
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    async::VirtualClock c;
    // Variant 0 switches barge-in off through the second argument. Variants 1 and 2 leave it on
    // and block it through an interruption or a lost network. The loop builds its own clock and
    // session, so no state carries over from one variant to the next.
    VoiceChatSession s(c, variant != 0, kBot);
    Log out;
    s.commands().connect([&out](const VoiceChatCommand& cmd) {
      if (!std::holds_alternative<ShowOverlayState>(cmd)) out.push_back(toString(cmd));
    });
    s.start();
    s.handle(InterruptionEnded{});
    s.handle(BotMessage{botMessage(1, "Một câu.")});
    if (variant == 1) s.handle(InterruptionBegan{});
    if (variant == 2) s.handle(NetworkLost{});
    // Drops what starting, reading and pausing have emitted, so that anything left in `out` was
    // caused by the `BargeIn`.
    out.clear();
    s.handle(BargeIn{300});
    EXPECT_EQ(out, Log{});
  }
}

TEST_F(SessionTest, ASpeechDoneDuringATentativeBargeInIsHeldBackAndEndsTheReadingOnDiscard) {
  reading();
  session.handle(BargeIn{300});
  // The reading finishes while the user may be interrupting it. The session must remember this: a
  // discard would otherwise resume a reading that has already ended.
  session.handle(SpeechDone{1, true, false});
  EXPECT_EQ(session.state(), VoiceChatState::capturing);
  session.handle(VadEnd{500, false});
  // Not resumed; and no tick, since the reading was interrupted by the user's speech.
  EXPECT_EQ(log, (Log{"PauseSpeaking", "DiscardClip"}));
  EXPECT_EQ(session.state(), VoiceChatState::listening);
}

// The first part is read at once, and an edit that arrives meanwhile adds only the text after it.
// The wait runs from the edit: at 1000 + 1499 ms after the message nothing is queued yet, and one
// millisecond later the tail is.
TEST_F(SessionTest, AStreamedReplyQueuesOnlyItsSettledTail) {
  live();
  session.handle(BotMessage{botMessage(5, "Chào.!")});
  ASSERT_EQ(speaks.size(), 1u);
  advance(1000);
  session.handle(BotEdited{botMessage(5, "Chào.! Bạn khỏe không?")});
  advance(1499);
  EXPECT_EQ(view().queued, 0);
  advance(1);
  EXPECT_EQ(view().queued, 1);
  session.handle(SpeechDone{5, true, false});
  ASSERT_EQ(speaks.size(), 2u);
  EXPECT_EQ(speaks[1].text, "Bạn khỏe không?");
  // Offsets count UTF-16 units, not bytes: "Chào.!" is 6 units but 7 bytes in UTF-8. The offset
  // points at the space, which the spoken text leaves out.
  EXPECT_EQ(speaks[1].offset, 6);
}

// Message 5 is still queued behind message 1 when its edit settles. None of it has been spoken, so
// the whole new text is read from offset 0 and not just the tail.
TEST_F(SessionTest, ASettledEditReplacesAReadingNotYetStarted) {
  reading();
  session.handle(BotMessage{botMessage(5, "Chào.!")});
  session.handle(BotEdited{botMessage(5, "Chào.! Bạn khỏe không?")});
  advance(1500);
  session.handle(SpeechDone{1, true, false});
  ASSERT_EQ(speaks.size(), 1u);
  EXPECT_EQ(speaks[0].text, "Chào.! Bạn khỏe không?");
  EXPECT_EQ(speaks[0].offset, 0);
}

// Message 12 arrives before message 10, yet 10 is read first: the queue is sorted by id and not by
// arrival.
TEST_F(SessionTest, QueuedReadingsGoInMessageOrder) {
  reading();
  session.handle(BotMessage{botMessage(12, "Mười hai.")});
  session.handle(BotMessage{botMessage(10, "Mười.")});
  session.handle(SpeechDone{1, true, false});
  session.handle(SpeechDone{10, true, false});
  ASSERT_EQ(speaks.size(), 2u);
  EXPECT_EQ(speaks[0].messageId, 10);
  EXPECT_EQ(speaks[1].messageId, 12);
}

TEST_F(SessionTest, ASentSentenceWaitsWithCuesAt12SecondsThenEvery30) {
  live();
  session.handle(VadStart{});
  session.handle(VadEnd{900, false});
  EXPECT_EQ(session.state(), VoiceChatState::sending);
  session.handle(Sent{100, false});
  EXPECT_EQ(log, (Log{"SendClip", "PlayCue(sent)"}));
  EXPECT_EQ(session.state(), VoiceChatState::waitingBot);
  ASSERT_TRUE(view().waitingSince);
  log.clear();
  advance(11999);
  EXPECT_EQ(log, Log{});
  advance(1);
  EXPECT_EQ(log, Log{"PlayCue(waiting)"});
  // The repeats fall at 12 + 30 = 42 s and 12 + 60 = 72 s after the message was sent, which makes
  // two ticks.
  advance(60000);
  EXPECT_EQ(log, (Log{"PlayCue(waiting)", "PlayCue(tick)", "PlayCue(tick)"}));
  // The user's own message echoed back is not a reply.
  ChatMessage own = botMessage(100, "chính mình");
  // Id 100 is the one the session was given in `Sent`, so the wait goes on; the later id 101 ends
  // it.
  session.handle(BotMessage{own});
  EXPECT_EQ(session.state(), VoiceChatState::waitingBot);
  session.handle(BotMessage{botMessage(101, "Trả lời.")});
  EXPECT_EQ(session.state(), VoiceChatState::speaking);
  EXPECT_FALSE(view().waitingSince);
}

// Nothing has been sent here, so the typing status alone is enough to move the session to
// `waitingBot`.
TEST_F(SessionTest, AClearedTypingStatusReturnsToListening) {
  live();
  session.handle(BotStatus{"đang soạn"});
  EXPECT_EQ(session.state(), VoiceChatState::waitingBot);
  session.handle(BotStatus{""});
  EXPECT_EQ(session.state(), VoiceChatState::listening);
}

TEST_F(SessionTest, AReadingThatEndsNormallyTicksButATappedOneDoesNot) {
  reading();
  session.handle(SpeechDone{1, true, false});
  EXPECT_EQ(log, Log{"PlayCue(tick)"});
  log.clear();
  session.handle(BotMessage{botMessage(2, "Hai.")});
  // Drops the `Speak` for message 2, so that the log shows only what the tap causes.
  log.clear();
  session.handle(Tap{});
  EXPECT_EQ(log, Log{"StopSpeaking"});
  EXPECT_EQ(view().notice, VoiceChatNotice::stopped);
  // A late answer of the stopped reading changes nothing.
  session.handle(SpeechDone{2, true, false});
  EXPECT_EQ(log, Log{"StopSpeaking"});
}

// The microphone stays on while the sentence is open, so `StopMic` comes only after the clip is
// closed at 15 s. On the way back the outbox is flushed before the microphone starts again.
TEST_F(SessionTest, OfflineKeepsASentenceOpen15SecondsAndTheWayBackFlushes) {
  live();
  session.handle(VadStart{});
  session.handle(NetworkLost{});
  EXPECT_EQ(session.state(), VoiceChatState::offline);
  advance(14999);
  EXPECT_EQ(log, Log{});
  advance(1);
  EXPECT_EQ(log, (Log{"SendClip", "StopMic"}));
  session.handle(NetworkBack{});
  EXPECT_EQ(log, (Log{"SendClip", "StopMic", "FlushOutbox", "StartMic"}));
  EXPECT_EQ(view().notice, VoiceChatNotice::none);
}

// The tap after 10 minutes restarts the count, so the call ends 1199999 + 1 ms = 20 minutes after
// the tap and 30 minutes after the start.
TEST_F(SessionTest, TwentyMinutesWithoutActivityEndTheCall) {
  live();
  advance(600000);
  session.handle(Tap{});
  advance(1199999);
  EXPECT_EQ(log, Log{});
  advance(1);
  EXPECT_EQ(log, (Log{"IdleEnded", "StopMic"}));
  EXPECT_EQ(view().state, VoiceChatState::ended);
  // Once the session has ended, further events must add neither a view nor a command.
  const size_t shown = views.size();
  session.handle(VadStart{});
  session.handle(BotMessage{botMessage(3, "Còn đó không?")});
  EXPECT_EQ(views.size(), shown);
  EXPECT_EQ(log, (Log{"IdleEnded", "StopMic"}));
}

// Events before `start()` are ignored without showing a view, but `End` takes effect even then.
// The state is final: a later `start()` does not revive the session.
TEST_F(SessionTest, EndBeforeStartEndsAtOnce) {
  session.handle(VadStart{});
  EXPECT_TRUE(views.empty());
  session.handle(End{});
  EXPECT_EQ(session.state(), VoiceChatState::ended);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(view().state, VoiceChatState::ended);
  session.start();
  EXPECT_EQ(session.state(), VoiceChatState::ended);
}

TEST_F(SessionTest, ALongReplyIsCutAfterTheSentenceEndBelow600AndNothingMoreIsQueued) {
  std::string text(540, 'a');
  text += ". ";
  text += std::string(958, 'b');
  ASSERT_EQ(text.size(), 1500u);
  // 540 letters plus the full stop make 541; the space after it is left out. The text is plain
  // ASCII, so units and bytes agree and `substr` below can use the same number.
  EXPECT_EQ(VoiceChatSession::cutReading(text), 541u);
  live();
  session.handle(BotMessage{botMessage(4, text)});
  ASSERT_EQ(speaks.size(), 1u);
  EXPECT_EQ(speaks[0].text, text.substr(0, 541));
  EXPECT_EQ(view().queued, 0);
}

TEST(CutReading, NeverSplitsASurrogatePair) {
  // Units 599 and 600 hold one emoji, and nothing earlier offers a sentence end or a space.
  std::string text(599, 'a');
  text += "😀";
  text += std::string(700, 'c');
  // The 600 unit limit would fall between the two halves of the emoji, so the cut moves back to
  // 599.
  EXPECT_EQ(VoiceChatSession::cutReading(text), 599u);
  std::string words = VoiceChatSession::speakableWords(text);
  EXPECT_TRUE(kit::isValidUtf8(kit::truncateUtf16(words, VoiceChatSession::cutReading(words))));
  // A text of exactly 600 units is kept whole. In the next case no sentence ends below the limit,
  // so the cut falls at the space, at 400.
  EXPECT_EQ(VoiceChatSession::cutReading(std::string(600, 'x')), 600u);
  EXPECT_EQ(VoiceChatSession::cutReading(std::string(400, 'x') + " " + std::string(400, 'y')), 400u);
}

}  // namespace
}  // namespace plimo::voice_chat
