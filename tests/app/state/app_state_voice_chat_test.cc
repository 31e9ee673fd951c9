// The voice chat glue of the state against the service double: when a voice chat may run, one start
// at a time with the last request winning, the running driver following the settings and the chat,
// and clips of an earlier sign-in deleted instead of sent.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/calls/call_controller.h"
#include "app/records/chat_id.h"
#include "app/rooms/room_calls.h"
#include "app/state/app_state.h"
#include "app/state/calls/calls_state.h"
#include "app/state/health/connection_health.h"
#include "app/state/history/history_state.h"
#include "app/state/people/people_state.h"
#include "app/state/voice/voice_state.h"
#include "app/state/voice_chat/voice_chat_state.h"
#include "app/state/voice_chat_state_links.h"
#include "app/voice_chat/voice_chat_driver.h"
#include "tests/app/calls/call_fakes.h"
#include "tests/app/state/app_state_fixture.h"
#include "tests/app/voice/fake_mpv_player.h"
#include "tests/app/voice/fake_recorder_backend.h"

namespace plimo::testing {
namespace {

// The fake players' records outlive the state, whose closing steps still play the ended tone.
struct FakePlayers {
  voice::testing::FakeMpvPlayer::Shared mpv;
  voice::testing::FakeMpvPlayer::Shared playerMpv;
};

class VoiceChatGlueTest : protected FakePlayers, public StateTest {
 protected:
  void SetUp() override {
    vic = service.createAccount("vic", "Vic", {{"features", features}});
    for (const char* name : {"botA", "botB", "botC"}) bots.push_back(service.createBot(name));
    state->voiceChats().makeVoiceChatRecorder = [this] { return std::make_unique<voice::testing::FakeRecorderBackend>(script); };
    state->voiceChats().makeCueEngine = [this] {
      voice::MpvAudio::Options o;
      o.makePlayer = voice::testing::fakeFactory(mpv);
      o.assetRoot = home.root();
      return std::make_unique<voice::MpvAudio>(std::move(o));
    };
    state->playback().makeVoiceEngine = [this] {
      voice::MpvAudio::Options o;
      o.makePlayer = voice::testing::fakeFactory(playerMpv);
      return std::make_unique<voice::MpvAudio>(std::move(o));
    };
    signIn("vic");
    watch = state->signalChanged().connect([this] {
      const std::optional<int64_t> chat = state->voiceChats().voiceChatIn();
      if (chat && (ran.empty() || ran.back() != *chat)) ran.push_back(*chat);
    });
  }
  void TearDown() override { watch.disconnect(); }

  Json features = {{"voice_chat", true}, {"tts", true}};
  DevService::Account vic;
  std::vector<DevService::Account> bots;
  std::shared_ptr<voice::testing::RecorderScript> script = std::make_shared<voice::testing::RecorderScript>();
  sigc::connection watch;
  std::vector<int64_t> ran;
};

TEST_F(VoiceChatGlueTest, OnlyABotChatOfAnAccountWithTheFeatureMayHaveAVoiceChat) {
  EXPECT_TRUE(state->voiceChats().voiceChatOn());
  EXPECT_TRUE(state->voiceChats().canVoiceChat(bots[0].id));
  EXPECT_FALSE(state->voiceChats().canVoiceChat(vic.id)) << "the saved-messages chat";
  EXPECT_FALSE(state->voiceChats().canVoiceChat(-1000000000001)) << "a group";
}

TEST_F(VoiceChatGlueTest, StartsAskedForDuringARunningStartLeaveOnlyTheLastOne) {
  // An ended voice chat whose ended tone never reports its end: the next start waits for its close.
  bots.push_back(service.createBot("botD"));
  runStep(state->voiceChats().startVoiceChat(bots[3].id));
  ASSERT_NE(state->voiceChats().voiceChat(), nullptr);
  state->voiceChats().endVoiceChat();
  ran.clear();
  auto a = beginStep(state->voiceChats().startVoiceChat(bots[0].id));
  auto b = beginStep(state->voiceChats().startVoiceChat(bots[1].id));
  auto c = beginStep(state->voiceChats().startVoiceChat(bots[2].id));
  ASSERT_TRUE(clock.runUntil([&] { return a->done && b->done && c->done; }, Millis(10000)));
  ASSERT_NE(state->voiceChats().voiceChat(), nullptr);
  EXPECT_EQ(state->voiceChats().voiceChat()->chatId(), bots[2].id);
  EXPECT_EQ(ran, (std::vector<int64_t>{bots[0].id, bots[2].id})) << "B is never started";
  EXPECT_TRUE(state->voiceChats().voiceChatBusy());
  // Asking for the running chat again starts nothing new.
  auto again = runStep(state->voiceChats().startVoiceChat(bots[2].id));
  EXPECT_EQ(ran.size(), 2u);
}

TEST_F(VoiceChatGlueTest, AVoiceChatEndsWhenItsChatMayNoLongerHaveOne) {
  runStep(state->voiceChats().startVoiceChat(bots[0].id));
  ASSERT_NE(state->voiceChats().voiceChat(), nullptr);
  runStep(state->people().block(bots[0].id));
  ASSERT_TRUE(clock.runUntil([&] { return state->voiceChats().voiceChat() == nullptr; }, Millis(5000)));
  EXPECT_FALSE(state->voiceChats().voiceChatIn());
}

TEST_F(VoiceChatGlueTest, AClipOfAnEarlierSignInIsDeletedNotSent) {
  VoiceChatStateLinks links(*state, state->generation(), vic.id);
  runStep(state->signOut());
  signIn("vic");
  const std::filesystem::path folder = home.root() / "clips";
  std::filesystem::create_directories(folder);
  voice::RecordedClip clip;
  clip.path = folder / "late.wav";
  std::ofstream(clip.path) << "RIFF";
  clip.durationMs = 900;
  clip.mime = "audio/wav";
  clip.ext = "wav";
  auto sent = run(links.sendClip(bots[0].id, clip));
  EXPECT_THROW(sent->get(), std::runtime_error);
  ASSERT_TRUE(clock.runUntil([&] { return !std::filesystem::exists(clip.path); }, Millis(1000)));
  EXPECT_TRUE(service.requestsTo("POST", "/api/v1/bots/" + std::to_string(bots[0].id) + "/voice").empty());
}

// A bot's answer that the home socket missed while it was away comes in with the catch-up after the
// reconnection, and the running voice chat reads it out as it reads one that came live.
TEST_F(VoiceChatGlueTest, ABotAnswerBroughtByTheCatchUpIsReadInTheRunningVoiceChat) {
  const int64_t bot = bots[0].id;
  ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }));
  runStep(state->historyState().openChat(bot));
  runStep(state->voiceChats().startVoiceChat(bot));
  voice_chat::VoiceChatDriver* driver = state->voiceChats().voiceChat();
  ASSERT_NE(driver, nullptr);
  // The double keys the bot chat once Vic has looked at it.
  service.call("GET", "/api/v1/chats/" + std::to_string(bot) + "/messages", nullptr,
               {{"Authorization", "Bearer " + vic.token}});
  int64_t chat = 0;
  const Json chats = service.control("GET", "/_control/chats?account=" + std::to_string(vic.id));
  for (const auto& row : chats["chats"]) {
    if (row["seen_as"].get<int64_t>() == bot) chat = row["id"].get<int64_t>();
  }
  ASSERT_NE(chat, 0) << "no bot chat";

  int64_t missed = 0;
  homeOutage(vic.id, [&] {
    const Json sent =
        service.control("POST", "/_control/messages", {{"chat", chat}, {"from", bot}, {"text", "Bạn cần gì nữa không?"}});
    missed = sent["id"].get<int64_t>();
  });
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(clock.runUntil([&] { return state->voiceChats().voiceChat() == driver && driver->readingId() == missed; },
                             Millis(10000)))
      << "the voice chat never read the answer";
}


// The same account with calls and group rooms, whose calls run on a fake media engine.
class VoiceChatCallsTest : public VoiceChatGlueTest {
 protected:
  VoiceChatCallsTest() {
    features = {{"voice_chat", true}, {"tts", true}, {"calls", true}, {"group_calls", true}};
    state->calls().makeCallEngine = [] { return std::make_unique<calls::testing::FakeEngine>(); };
  }
  void SetUp() override {
    VoiceChatGlueTest::SetUp();
    ASSERT_TRUE(clock.runUntil([&] { return state->calls().callController() != nullptr && state->calls().roomCalls() != nullptr; }));
  }
  static constexpr int64_t kGroup = -77 - kGroupChatBase;
};

TEST_F(VoiceChatCallsTest, AnAnsweredCallEndsTheVoiceChat) {
  runStep(state->voiceChats().startVoiceChat(bots[0].id));
  ASSERT_NE(state->voiceChats().voiceChat(), nullptr);
  calls::CallController& controller = *state->calls().callController();
  service.pushFrame(annaCallInvite());
  ASSERT_TRUE(clock.runUntil([&] { return controller.phase() == calls::CallPhase::incoming; }));
  EXPECT_NE(state->voiceChats().voiceChat(), nullptr) << "a ring alone leaves the voice chat on";
  controller.answer();
  ASSERT_TRUE(clock.runUntil([&] { return state->voiceChats().voiceChat() == nullptr; }, Millis(5000)));
  EXPECT_FALSE(state->voiceChats().voiceChatIn());
}

TEST_F(VoiceChatCallsTest, JoiningARoomEndsTheVoiceChatAndNoneStartsWhileTheRoomIsLive) {
  runStep(state->voiceChats().startVoiceChat(bots[0].id));
  ASSERT_NE(state->voiceChats().voiceChat(), nullptr);
  rooms::RoomCalls& rooms = *state->calls().roomCalls();
  // What the state allows at the moment the room is joining.
  std::optional<bool> allowedWhileJoining;
  std::optional<bool> runningWhileJoining;
  std::shared_ptr<Outcome<bool>> startWhileJoining;
  sigc::connection joining = rooms.signalChanged().connect([&] {
    if (rooms.phase() != RoomPhase::joining || allowedWhileJoining) return;
    allowedWhileJoining = state->voiceChats().canVoiceChat(bots[1].id);
    runningWhileJoining = state->voiceChats().voiceChatIn().has_value();
    startWhileJoining = beginStep(state->voiceChats().startVoiceChat(bots[1].id));
  });
  auto joined = beginStep(rooms.startOrJoin(kGroup));
  ASSERT_TRUE(clock.runUntil([&] { return state->voiceChats().voiceChat() == nullptr && joined->done; }, Millis(10000)));
  joining.disconnect();
  ASSERT_TRUE(allowedWhileJoining.has_value()) << "the room never joined";
  EXPECT_FALSE(*allowedWhileJoining);
  EXPECT_FALSE(*runningWhileJoining) << "the voice chat is ended before the room joins";
  ASSERT_TRUE(clock.runUntil([&] { return startWhileJoining->done; }, Millis(5000)));
  EXPECT_EQ(state->voiceChats().voiceChat(), nullptr) << "no voice chat starts while the room is live";
  EXPECT_EQ(ran, (std::vector<int64_t>{bots[0].id}));
}

TEST_F(VoiceChatCallsTest, ARoomJoinedDuringAStartMakesTheStartGiveUp) {
  // An ended voice chat whose ended tone never reports its end: the next start waits for its close,
  // and the room is joined meanwhile.
  runStep(state->voiceChats().startVoiceChat(bots[1].id));
  ASSERT_NE(state->voiceChats().voiceChat(), nullptr);
  state->voiceChats().endVoiceChat();
  ran.clear();
  auto starting = beginStep(state->voiceChats().startVoiceChat(bots[0].id));
  ASSERT_FALSE(starting->done);
  auto joined = beginStep(state->calls().roomCalls()->startOrJoin(kGroup));
  ASSERT_TRUE(clock.runUntil([&] { return starting->done && joined->done; }, Millis(10000)));
  EXPECT_EQ(state->voiceChats().voiceChat(), nullptr);
  EXPECT_TRUE(ran.empty());
}

}  // namespace
}  // namespace plimo::testing
