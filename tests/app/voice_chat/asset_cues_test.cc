// The cue sounds over an engine with a scripted libmpv player: which asset each cue opens, the tick
// in place of a missing prompt, the hold after a call tone, cut-offs, the end limit and disposal.

#include "app/voice_chat/asset_cues.h"

#include "app/async/virtual_clock.h"
#include "app/localisation/localisation.h"
#include "tests/app/voice/fake_mpv_player.h"
#include "tests/app/voice_chat/voice_chat_fakes.h"
#include "tests/support/context_scope.h"
#include "tests/support/loop_until.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>

namespace plimo::voice_chat {
namespace {

using plimo::testing::ContextScope;
using voice::testing::FakeMpvPlayer;

// Runs the cues over a temporary bundle, a scripted player and a virtual clock. A test plays a
// cue, settles the clock so the player gets its file, then reports the end by hand, which lets it
// check the moment each task completes.
class CuesTest : public ::testing::Test {
 protected:
  CuesTest() {
    // The ring tone and the prompts of other voices are left out, and the tests of missing files
    // depend on that.
    for (const char* path : {"assets/voice/sent.ogg", "assets/voice/tick.ogg", "assets/voice/call/bright_connected_r2.ogg",
                             "assets/voice/cues/saro_vel/waiting_en.ogg", "assets/voice/cues/saro_vel/waiting_vi.ogg",
                             "assets/voice/cues/beno_lak/rest_vi.ogg"}) {
      std::filesystem::create_directories((root() / path).parent_path());
      std::ofstream(root() / path) << "OggS";
    }
    AssetCues::Options options;
    options.assetRoot = root();
    // The voice is fetched through a callback, so a test can set it after the cues have been
    // built.
    options.voice = [this] { return voice; };
    // The wrapper counts how many players get made; the fake factory itself is built once, when
    // the lambda is created.
    options.makePlayer = [this, make = voice_chat::testing::fakeCuePlayers(mpv, root())] {
      ++players;
      return make();
    };
    cues = std::make_unique<AssetCues>(clock, std::move(options));
  }
  ~CuesTest() override {
    // Disposal is run to its end while the clock and the player state still exist. The language is
    // not part of the fixture, so it is put back for the tests that follow.
    plimo::testing::runTask(cues->dispose(), scope.context());
    setCurrentLanguage("vi");
  }

  std::filesystem::path root() const { return home.root() / "bundle"; }
  // The files the player was given, relative to the bundle.
  std::vector<std::string> opened() const {
    std::vector<std::string> out;
    for (const auto& load : mpv.loads) {
      out.push_back(std::filesystem::path(load.at(0).url).lexically_relative(root()).string());
    }
    return out;
  }
  // Plays the part of the player reaching the end of its file, then drains the clock so that the
  // waiting cue can react. It needs a listener, so a cue must have been started and settled first.
  void end() {
    ASSERT_NE(mpv.listener, nullptr);
    mpv.listener->onEnded(0, voice::MpvEnd::eof, "");
    clock.drain();
  }
  void settle() { clock.drain(); }

  ContextScope scope;
  plimo::testing::TempHome home;
  async::VirtualClock clock;
  FakeMpvPlayer::Shared mpv;
  std::optional<VoiceChoice> voice;
  int players = 0;
  // Declared last and so destroyed first, before the clock, the player state and the voice that
  // its callbacks refer to.
  std::unique_ptr<AssetCues> cues;
};

TEST(CueAssetTest, PromptsFollowTheVoiceFolderAndTheLanguage) {
  const VoiceChoice saro{"saro_vel", "Saro Vel", "male", "bac", ""};
  // Neither this id nor the next has a prompt folder of its own here: the male voice is expected
  // to borrow beno_lak, the female one mira_sol, as is the case with no voice at all.
  const VoiceChoice otherMale{"x", "X", "male", "", ""};
  const VoiceChoice otherFemale{"y", "Y", "female", "", ""};
  setCurrentLanguage("en");
  EXPECT_EQ(cueAsset(VoiceSound::waiting, saro), "assets/voice/cues/saro_vel/waiting_en.ogg");
  // German has no prompts, so the Vietnamese file is expected.
  setCurrentLanguage("de");
  EXPECT_EQ(cueAsset(VoiceSound::waiting, saro), "assets/voice/cues/saro_vel/waiting_vi.ogg");
  EXPECT_EQ(cueAsset(VoiceSound::rest, otherMale), "assets/voice/cues/beno_lak/rest_vi.ogg");
  EXPECT_EQ(cueAsset(VoiceSound::rest, otherFemale), "assets/voice/cues/mira_sol/rest_vi.ogg");
  EXPECT_EQ(cueAsset(VoiceSound::rest, std::nullopt), "assets/voice/cues/mira_sol/rest_vi.ogg");
  EXPECT_EQ(cueAsset(VoiceSound::ring, std::nullopt), "assets/voice/call/bright_ring.ogg");
  EXPECT_EQ(cueAsset(VoiceSound::connected, std::nullopt), "assets/voice/call/bright_connected_r2.ogg");
  EXPECT_EQ(cueAsset(VoiceSound::incoming, std::nullopt), "assets/voice/call/bright_incoming.ogg");
  EXPECT_EQ(cueAsset(VoiceSound::ended, std::nullopt), "assets/voice/call/bright_ended_r2.ogg");
  setCurrentLanguage("vi");
}

// Looks in the source tree and not in the temporary bundle, so a built-in voice listed without its
// prompts fails here. Each file also has to stay under 20000 bytes.
TEST(CueAssetTest, EveryCueOfEveryVoiceIsInTheCheckedInBundle) {
  const std::filesystem::path bundle = std::filesystem::path(PLIMO_SOURCE_DIR);
  for (const char* language : {"vi", "en"}) {
    setCurrentLanguage(language);
    for (const VoiceChoice& v : VoiceList::builtIn().voices) {
      for (VoiceSound s : {VoiceSound::sent, VoiceSound::tick, VoiceSound::waiting, VoiceSound::rest, VoiceSound::ring,
                           VoiceSound::connected, VoiceSound::incoming, VoiceSound::ended}) {
        const auto path = bundle / cueAsset(s, v);
        EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
        EXPECT_LT(std::filesystem::file_size(path), 20000u) << path;
      }
    }
  }
  setCurrentLanguage("vi");
}

TEST_F(CuesTest, ACallToneCompletes300MsAfterItsEndAPlainCueAtItsEnd) {
  bool started = false;
  auto tone = cues->play(VoiceSound::connected, [&] { started = true; });
  settle();
  EXPECT_TRUE(started);
  EXPECT_EQ(opened(), std::vector<std::string>{"assets/voice/call/bright_connected_r2.ogg"});
  end();
  // The hold is counted from the reported end: still pending at 299 ms, done at 300 ms.
  clock.advance(async::Millis(299));
  EXPECT_FALSE(tone.done());
  clock.advance(async::Millis(1));
  EXPECT_TRUE(tone.done());

  auto sent = cues->play(VoiceSound::sent);
  settle();
  end();
  // No time is advanced after this end, which shows that a plain cue has no hold.
  EXPECT_TRUE(sent.done());
  EXPECT_EQ(players, 1) << "one player for every cue";
}

TEST_F(CuesTest, AMissingPromptPlaysTheTickAndIsLoggedOnce) {
  voice = VoiceChoice{"nela_pim", "Nela Pim", "female", "bac", ""};
  ::testing::internal::CaptureStderr();
  // The second round has to fall back to the tick again but must not write the log line again.
  for (int i = 0; i < 2; ++i) {
    auto wait = cues->play(VoiceSound::waiting);
    settle();
    end();
    EXPECT_TRUE(wait.done());
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(opened(), (std::vector<std::string>{"assets/voice/tick.ogg", "assets/voice/tick.ogg"}));
  const std::string line = "voice chat cue VoiceSound.waiting: assets/voice/cues/nela_pim/waiting_vi.ogg is not in the app";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  // The first and last match are at the same place only when the line occurs once. The assertion
  // before it rules out the case where both searches find nothing.
  EXPECT_EQ(log.find(line), log.rfind(line)) << "logged once";
}

TEST_F(CuesTest, ANewCueCutsOffTheOneSoundingAndStopEndsAHold) {
  auto first = cues->play(VoiceSound::sent);
  settle();
  auto second = cues->play(VoiceSound::connected);
  settle();
  // No end was reported for the first cue, so only the start of the second can have completed it.
  EXPECT_TRUE(first.done());
  EXPECT_FALSE(second.done());
  EXPECT_EQ(opened().size(), 2u);
  end();
  EXPECT_FALSE(second.done()) << "holding";
  // The clock is not advanced past the 300 ms hold, so the completion below comes from the stop.
  // The returned task is kept in a variable so that it lives until the clock has settled.
  auto stopping = cues->stop();
  settle();
  EXPECT_TRUE(second.done());
}

TEST_F(CuesTest, ACueWhoseEndNeverComesIsLetGoAfterSixSeconds) {
  auto cue = cues->play(VoiceSound::tick);
  settle();
  // No end is ever reported here; the limit alone completes the cue, at 5999 + 1 = 6000 ms.
  clock.advance(async::Millis(5999));
  EXPECT_FALSE(cue.done());
  clock.advance(async::Millis(1));
  EXPECT_TRUE(cue.done());
}

TEST_F(CuesTest, AfterDisposeNothingOpens) {
  // The fixture's destructor disposes once more, so disposal has to bear being run twice.
  plimo::testing::runTask(cues->dispose(), scope.context());
  auto cue = cues->play(VoiceSound::sent);
  settle();
  EXPECT_TRUE(cue.done());
  EXPECT_TRUE(mpv.loads.empty());
  // Players are made on demand: neither building the cues nor disposing of them creates one.
  EXPECT_EQ(players, 0);
}

// The tick is present in the bundle, so an empty load list shows that a call tone, unlike a
// prompt, does not fall back to it.
TEST_F(CuesTest, AMissingCallToneIsSilent) {
  auto ring = cues->play(VoiceSound::ring);
  settle();
  EXPECT_TRUE(ring.done());
  EXPECT_TRUE(mpv.loads.empty());
}

}  // namespace
}  // namespace plimo::voice_chat
