// What the user's voice sends to a bot, in the assembled window: the voice chat host around the
// overlay host and navigator, a bot chat's screen as a page, over a real state signed in to the
// service double (whose bot needs the user's consent until it is given). A voice message and a
// voice chat both ask the consent question before anything of them reaches the double, and a
// refusal keeps the take; with hold to talk, the microphone button held by the pointer while the
// user speaks sends the turn when it comes up.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "app/localisation/localisation.h"
#include "app/screens/chat/chat_screen.h"
#include "app/screens/voice_chat/voice_chat_host.h"
#include "app/state/account/account_prefs.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/prefs/prefs_state.h"
#include "app/state/voice/voice_state.h"
#include "app/state/voice_chat/voice_chat_state.h"
#include "app/state/voice_send/voice_outbox.h"
#include "app/voice/mpv_audio.h"
#include "app/voice/recording_session.h"
#include "app/voice_chat/voice_chat_driver.h"
#include "tests/app/screens/avatar/dark_theme.h"
#include "tests/app/screens/state_window.h"
#include "tests/app/state/app_state_fixture.h"
#include "tests/app/voice/fake_mpv_player.h"
#include "tests/app/voice/fake_recorder_backend.h"
#include "tests/support/gtk/top_notice_text.h"
#include "tests/support/gtk/widget_probe.h"
#include "toolkit/navigator.h"
#include "toolkit/overlay_host.h"
#include "toolkit/page_route.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;
using voice_chat_views::VoiceChatHost;

// 50 ms of 16 kHz mono PCM16: the voice chat microphone's frame.
constexpr size_t kFrameBytes = 1600;

// The PCM of the recorded speech the voice chat tests listen to (a plain WAV of 16 kHz mono).
std::string speechPcm() {
  std::ifstream in(std::filesystem::path(PLIMO_SOURCE_DIR) / "tests/app/voice_chat/data/speech_and_silence.wav",
                   std::ios::binary);
  std::string wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return wav.size() > 44 ? wav.substr(44) : std::string();
}

class VoiceToBotTest : public StateTest {
 protected:
  static void SetUpTestSuite() { initGtk(); }

  void SetUp() override {
    setCurrentLanguage("vi");
    vic = service.createAccount("vic", "Vic", {{"features", {{"voice_chat", true}, {"tts", true}}}});
    bot = service.createBot("helper", "quiet").id;
    state->voiceOutbox().makeRecorderBackend = [this] {
      return std::make_unique<voice::testing::FakeRecorderBackend>(takes);
    };
    state->voiceChats().makeVoiceChatRecorder = [this] { return std::make_unique<voice::testing::FakeRecorderBackend>(chatMic); };
    state->voiceChats().makeCueEngine = [this] { return fakeEngine(cueMpv); };
    state->playback().makeVoiceEngine = [this] { return fakeEngine(playerMpv); };
    signIn("vic");
    host = std::make_unique<VoiceChatHost>(
        *state, overlay, VoiceChatHost::Inputs{.popupOnTop = [this] { return navigator.top() != nullptr && navigator.top()->isPopup(); }});
    window.set_default_size(1200, 760);
    window.add(*host);
    window.show_all();
    navigator.push(std::make_unique<toolkit::PageRoute>(std::make_unique<Gtk::Label>("home")), false);
  }
  void TearDown() override {
    // The voice chat ends while the fake players it plays through still exist.
    if (state->voiceChats().voiceChat() != nullptr) {
      state->voiceChats().endVoiceChat();
      settle([&] { return state->voiceChats().voiceChat() == nullptr; }, 5000ms);
    }
    while (navigator.depth() > 1) navigator.pop();
    settle([&] { return state->api().runningRequests() == 0; }, 2000ms);
    window.remove();
    host.reset();
  }

  std::unique_ptr<voice::MpvAudio> fakeEngine(voice::testing::FakeMpvPlayer::Shared& shared) {
    voice::MpvAudio::Options o;
    o.makePlayer = voice::testing::fakeFactory(shared);
    o.assetRoot = home.root();
    return std::make_unique<voice::MpvAudio>(std::move(o));
  }
  bool settle(const std::function<bool()>& done, async::Millis maxVirtual = 0ms, async::Millis realLimit = 10000ms) {
    return clock.runUntil([&] {
      pump();
      return done();
    }, maxVirtual, realLimit);
  }
  void idleFor(std::chrono::milliseconds real) { settle([] { return false; }, 0ms, real); }
  chat::ChatScreen& open() {
    // The bot as its page makes it known.
    if (!state->chatsState().bots().find(bot)) state->chatsState().bots().set(BotInfo{.id = bot, .username = "helper", .storedName = "Helper"});
    auto owned = std::make_unique<chat::ChatScreen>(*state, bot, chat::ChatScreen::Options{});
    screen = owned.get();
    navigator.push(std::make_unique<toolkit::PageRoute>(std::move(owned)), false);
    settle([&] { return screen->history() != nullptr && !screen->history()->opening(); });
    settle([] { return false; }, 300ms, 150ms);
    return *screen;
  }
  Gtk::Widget* key(const std::string& name) { return findKey(&overlay, name); }
  // The shown control named `name`, pressed with the real pointer.
  void press(const std::string& name) {
    ASSERT_TRUE(settle([&] { return shown(key(name)) && key(name)->get_mapped(); }, 1000ms)) << name;
    click(*key(name));
  }
  bool asking() { return navigator.top() != nullptr && navigator.top()->isPopup() && shown(key("confirm-ok")); }
  // Answers the consent question ("confirm-ok" or "confirm-cancel") once it stands.
  void answer(const char* button) {
    ASSERT_TRUE(settle([&] { return asking(); }, 1000ms));
    settle([] { return false; }, 400ms, 50ms);
    press(button);
    ASSERT_TRUE(settle([&] { return !asking(); }, 1000ms));
    // The dialog's way out runs to its end: nothing of it stands over the window any more.
    ASSERT_TRUE(settle([&] { return key("confirm-ok") == nullptr; }, 2000ms));
  }
  std::string voicePath() const { return "/api/v1/chats/" + std::to_string(bot) + "/voice"; }
  std::string consentPath() const { return "/api/v1/consents/" + std::to_string(bot); }
  size_t uploads() { return service.requestsTo("POST", voicePath()).size(); }
  // Records a take of two seconds in the bot chat from the record button and presses the bar's send.
  void recordAndSend() {
    press("composer-record");
    ASSERT_TRUE(settle([&] { return state->voiceOutbox().voice().phase() == voice::RecPhase::locked; }, 1000ms));
    clock.advance(2000ms);
    press("record-send");
  }

  DevService::Account vic;
  int64_t bot = 0;
  std::shared_ptr<voice::testing::RecorderScript> takes = std::make_shared<voice::testing::RecorderScript>();
  std::shared_ptr<voice::testing::RecorderScript> chatMic = std::make_shared<voice::testing::RecorderScript>();
  voice::testing::FakeMpvPlayer::Shared cueMpv;
  voice::testing::FakeMpvPlayer::Shared playerMpv;
  DarkTheme theme;
  Gtk::Window window;
  toolkit::Navigator navigator{clock};
  toolkit::OverlayHost overlay{clock, navigator};
  std::unique_ptr<VoiceChatHost> host;
  chat::ChatScreen* screen = nullptr;
};

// A voice message sent in a bot chat that still needs consent: the question comes first and the
// double hears of no clip while it is open. Refused, nothing goes and the take waits, paused, to be
// sent again; agreed (at once, or after a refusal), that same take goes out once.
TEST_F(VoiceToBotTest, AVoiceMessageAsksForConsentBeforeItsClipLeaves) {
  struct Case {
    const char* name;
    bool refuseFirst;
  };
  for (const Case& c : {Case{"agreed", false}, Case{"refused, then agreed", true}}) {
    SCOPED_TRACE(c.name);
    // A bot of its own for each case: one the user never agreed to.
    if (c.refuseFirst) bot = service.createBot("helper2", "quiet").id;
    open();
    recordAndSend();
    ASSERT_TRUE(settle([&] { return asking(); }, 1000ms)) << "no consent question";
    idleFor(200ms);
    EXPECT_EQ(uploads(), 0u) << "the clip left before the answer";
    EXPECT_EQ(takes->stops, 0) << "the take was finished before the answer";
    EXPECT_EQ(state->voiceOutbox().voice().phase(), voice::RecPhase::paused)
        << "the take records on under the question";
    if (c.refuseFirst) {
      answer("confirm-cancel");
      ASSERT_TRUE(settle([&] { return topNoticeText(*host) == "Chưa gửi: cần đồng ý thì mới nhắn được cho bot này."; },
                         1000ms));
      idleFor(200ms);
      EXPECT_EQ(uploads(), 0u);
      EXPECT_TRUE(service.requestsTo("PUT", consentPath()).empty());
      ASSERT_EQ(state->voiceOutbox().voice().chat(), bot);
      EXPECT_EQ(state->voiceOutbox().voice().phase(), voice::RecPhase::paused) << "the refused take is kept";
      ASSERT_NE(key("record-send"), nullptr) << "the record bar stays";
      press("record-send");
    }
    answer("confirm-ok");
    ASSERT_TRUE(settle([&] { return uploads() == 1u && !state->voiceOutbox().voiceTakeSending(bot); }, 2000ms));
    EXPECT_EQ(service.requestsTo("PUT", consentPath()).size(), 1u);
    EXPECT_EQ(takes->starts.size(), 1u) << "the clip sent is the take recorded before the question";
    EXPECT_FALSE(state->voiceOutbox().voice().phase().has_value());
    // Agreed once, the next voice message goes without a question.
    recordAndSend();
    ASSERT_TRUE(settle([&] { return uploads() == 2u && !state->voiceOutbox().voiceTakeSending(bot); }, 2000ms));
    EXPECT_FALSE(asking());
    navigator.pop();
    settle([&] { return navigator.depth() == 1; }, 1000ms);
    takes->starts.clear();
    takes->stops = 0;
    service.clearLog();
  }
}

// A voice chat hands every sentence to the bot: the question comes before its microphone opens. A
// refusal starts nothing; agreeing starts it.
TEST_F(VoiceToBotTest, AVoiceChatAsksForConsentBeforeItStarts) {
  open();
  press("voice-chat-open");
  ASSERT_TRUE(settle([&] { return asking(); }, 1000ms)) << "no consent question";
  idleFor(200ms);
  EXPECT_FALSE(state->voiceChats().voiceChatBusy()) << "the voice chat started under the question";
  EXPECT_TRUE(chatMic->streams.empty()) << "the microphone opened before the answer";
  answer("confirm-cancel");
  idleFor(300ms);
  EXPECT_FALSE(state->voiceChats().voiceChatBusy());
  EXPECT_TRUE(chatMic->streams.empty());
  EXPECT_EQ(host->panel(), nullptr);

  press("voice-chat-open");
  answer("confirm-ok");
  ASSERT_TRUE(settle([&] { return state->voiceChats().voiceChat() != nullptr && host->panel() != nullptr; }, 3000ms));
  EXPECT_EQ(service.requestsTo("PUT", consentPath()).size(), 1u);
}

// Hold to talk: the pointer presses the microphone button, holds it for 4.5 s while the recorded
// speech comes in, and lets go; the held sentence goes to the bot.
TEST_F(VoiceToBotTest, TheMicrophoneButtonHeldWhileSpeakingSendsTheTurn) {
  runStep(state->accountPrefs().saveVoiceSettings(Json{{"voice_hold_to_talk", true}}))->get();
  ASSERT_TRUE(state->accountPrefs().settings().voiceHoldToTalk);
  runStep(state->prefsState().giveConsent(bot))->get();
  open();
  press("voice-chat-open");
  ASSERT_TRUE(settle([&] { return state->voiceChats().voiceChat() != nullptr && state->voiceChats().voiceChat()->connectedAt().has_value(); },
                     15000ms));
  ASSERT_TRUE(state->voiceChats().voiceChat()->holdToTalk());
  ASSERT_TRUE(settle([&] { return host->panel() != nullptr && shown(findKey(host->panel(), "voice-chat-mic")); },
                     1000ms));
  Gtk::Widget& mic = *findKey(host->panel(), "voice-chat-mic");
  int x = 0;
  int y = 0;
  ASSERT_TRUE(mic.translate_coordinates(window, mic.get_allocated_width() / 2, mic.get_allocated_height() / 2, x, y));

  const std::string speech = speechPcm();
  ASSERT_GE(speech.size(), 90 * kFrameBytes);
  TimedDrag hold{.fromX = x, .fromY = y, .toX = x, .toY = y, .steps = 0, .holdMs = 4500};
  bool capturing = false;
  hold.whileHeld = [&] {
    // 4.5 s of speech in 50 ms frames, each as the clock reaches its end.
    for (size_t at = 0; at + kFrameBytes <= 90 * kFrameBytes; at += kFrameBytes) {
      chatMic->samples(std::string_view(speech).substr(at, kFrameBytes));
      clock.advance(50ms);
      pump();
      capturing = capturing || state->voiceChats().voiceChat()->view().state == voice_chat::VoiceChatState::capturing;
    }
  };
  timedDrag(window, hold);
  EXPECT_TRUE(capturing) << "the press did not start a sentence";

  ASSERT_TRUE(settle([&] { return uploads() == 1u; }, 3000ms)) << "the held sentence was not sent";
  // All of it: 4.5 s of 16 kHz PCM16 is 144,000 bytes of sound in the clip.
  EXPECT_GE(service.requestsTo("POST", voicePath()).front().bodyBytes, 4 * 32000);
}

// Hold to record, with the real pointer on the composer's record button: the press starts the take
// in its holding form (the hold strip with its large microphone and the lock in the composer's
// place), and the hand decides: coming up sends the take, sliding up to the lock locks it, sliding
// to the left cancels it. A press let go at once records on, locked, as a click does.
TEST_F(VoiceToBotTest, HoldingTheRecordButtonRecordsAndTheHandDecidesWhatBecomesOfTheTake) {
  struct Case {
    const char* name;
    int dx;
    int dy;
    std::chrono::milliseconds held;
    std::optional<voice::RecPhase> phase;
    size_t uploads;
  };
  const std::vector<Case> cases = {
      {"let go", 0, 0, 2000ms, std::nullopt, 1},
      {"up to the lock", 0, -80, 2000ms, voice::RecPhase::locked, 0},
      {"slid to the left", -130, 0, 2000ms, std::nullopt, 0},
      {"let go at once", 0, 0, 0ms, voice::RecPhase::locked, 0},
  };
  runStep(state->prefsState().giveConsent(bot))->get();
  open();
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One case in the light theme, to look at.
    theme.controller.choose(c.name == std::string("up to the lock") ? AppTheme::light : AppTheme::dark);
    ASSERT_TRUE(settle([&] { return shown(key("composer-record")) && key("composer-record")->get_mapped(); }, 1000ms));
    Gtk::Widget& record = *key("composer-record");
    int x = 0;
    int y = 0;
    ASSERT_TRUE(record.translate_coordinates(window, record.get_allocated_width() / 2,
                                             record.get_allocated_height() / 2, x, y));
    movePointer(window, x, y);
    pointerButton(true);
    ASSERT_TRUE(settle([&] { return state->voiceOutbox().voice().phase() == voice::RecPhase::holding; }, 1000ms))
        << "the press did not start a held take";
    ASSERT_TRUE(settle([&] { return shown(key("record-hold-mic")); }, 1000ms)) << "no hold strip";
    EXPECT_TRUE(shown(key("record-hold-lock")));
    EXPECT_FALSE(shown(key("record-send"))) << "the hold strip has no buttons";
    EXPECT_FALSE(shown(key("composer-record"))) << "the strip takes the composer's place";
    if (c.name == std::string("let go")) saveScreenshot(window, "voice_hold_strip_dark");
    if (c.name == std::string("up to the lock")) saveScreenshot(window, "voice_hold_strip_light");
    clock.advance(c.held);
    settle([] { return false; }, 0ms, 50ms);
    EXPECT_EQ(state->voiceOutbox().voice().phase(), voice::RecPhase::holding)
        << "the take left its holding form by itself";
    for (int step = 1; step <= 8; ++step) movePointer(window, x + c.dx * step / 8, y + c.dy * step / 8);
    pointerButton(false);
    sent += c.uploads;
    ASSERT_TRUE(settle(
        [&] {
          return state->voiceOutbox().voice().phase() == c.phase && uploads() == sent &&
                 !state->voiceOutbox().voiceTakeSending(bot);
        },
        2000ms))
        << "phase "
        << (state->voiceOutbox().voice().phase() ? static_cast<int>(*state->voiceOutbox().voice().phase()) : -1)
        << ", uploads " << uploads();
    idleFor(100ms);
    EXPECT_EQ(uploads(), sent);
    EXPECT_EQ(state->voiceOutbox().voice().held(bot), nullptr) << "nothing is left for review";
    if (c.phase == voice::RecPhase::locked) {
      ASSERT_TRUE(settle([&] { return shown(key("record-pause")); }, 1000ms)) << "the locked take shows its bar";
      press("record-cancel");
      ASSERT_TRUE(settle([&] { return !state->voiceOutbox().voice().phase().has_value(); }, 1000ms));
    }
    if (c.name == std::string("slid to the left")) {
      ASSERT_TRUE(settle([&] { return topNoticeText(*host) == "Đã huỷ bản ghi"; }, 1000ms));
    }
    ASSERT_TRUE(settle([&] { return !state->voiceOutbox().voice().phase() && shown(key("composer-record")); }, 1000ms));
  }
}

}  // namespace
}  // namespace plimo::testing
