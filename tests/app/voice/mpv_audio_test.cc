// The audio engine over the real media playback module: libmpv with the null output (progress,
// completion, failures) and the file output (what comes out at another speed), and network sources
// against the service double.

#include "app/voice/mpv_audio.h"

#include "app/async/gobject_ptr.h"
#include "tests/app/voice/wav_tone.h"
#include "tests/support/context_scope.h"
#include "tests/support/dev_service.h"
#include "tests/support/loop_until.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace plimo::voice {
namespace {

using plimo::testing::ContextScope;
using plimo::testing::runTask;
using plimo::testing::runUntil;

// Plays real files and URLs through the engine on libmpv and waits for its signals by running the
// context of `scope`. Tones are written into a temporary home, which is also the folder local
// files may come from. The counters belong to the fixture and add up over the engines a test
// makes, so loops that need a fresh count reset it. The derived fixture adds two service doubles
// and a client of its own, and judges by their request logs where the token went.
class MpvAudioTest : public ::testing::Test {
 protected:
  // The null output keeps playing time without a sound device, so progress and completion come as
  // they would with one.
  std::unique_ptr<MpvAudio> engine(MpvOptions output = {{"ao", "null"}}) {
    MpvAudio::Options options;
    options.playerOptions = std::move(output);
    options.localRoots = {home.root()};
    options.assetRoot = home.root() / "assets";
    auto made = std::make_unique<MpvAudio>(std::move(options));
    made->completed().connect([this] { ++completions; });
    made->errors().connect([this](const std::string& text) { errorTexts.push_back(text); });
    // Captures the plain pointer because `made` is moved out on return; the engine itself stays
    // where it is.
    made->started().connect([this, audio = made.get()] {
      ++starts;
      // -1 stands for "no start yet", so only the first start is recorded.
      if (positionAtStart < 0) positionAtStart = audio->position().value();
    });
    return made;
  }

  std::filesystem::path tone(const std::string& name, double seconds, double hz = 440) {
    auto file = home.root() / name;
    testing::writeTone(file, seconds, hz);
    return file;
  }

  ContextScope scope;
  plimo::testing::TempHome home;
  int completions = 0;
  int starts = 0;
  int64_t positionAtStart = -1;
  std::vector<std::string> errorTexts;
};

TEST_F(MpvAudioTest, AThreeSecondClipStartsOnlyOnceItMovesAndCompletesOnce) {
  auto audio = engine();
  runTask(audio->open({tone("three.wav", 3).string(), {}, false}), scope.context());
  EXPECT_EQ(starts, 0) << "an open item is paused";
  runTask(audio->play(), scope.context());
  ASSERT_TRUE(runUntil([&] { return completions > 0; }, std::chrono::seconds(10), scope.context()));
  // Time for a second completion or start to show up, which the counts below would then catch.
  plimo::testing::runFor(std::chrono::milliseconds(300), scope.context());
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(starts, 1);
  EXPECT_GT(positionAtStart, 0) << "sound counts as started only once the position moved on";
  // The last reported position may lag behind the end, so half a second is allowed.
  EXPECT_GT(audio->position().value(), 2'500'000);
  EXPECT_NEAR(static_cast<double>(audio->duration().value()), 3e6, 1e5);
  EXPECT_TRUE(errorTexts.empty());
}

TEST_F(MpvAudioTest, AThreeEntryPlaylistCompletesOnceAtItsLastEntry) {
  auto audio = engine();
  std::vector<PlaySource> list;
  for (int i = 0; i < 3; ++i) list.push_back({tone("part" + std::to_string(i) + ".wav", 0.3).string(), {}, false});
  std::vector<int> indexes;
  // Connected before the open, yet only 1 and 2 are expected: opening at entry 0 is no change of
  // index.
  audio->index().changed().connect([&](const int& i) { indexes.push_back(i); });
  runTask(audio->openAll(list, 0), scope.context());
  runTask(audio->play(), scope.context());
  ASSERT_TRUE(runUntil([&] { return completions > 0; }, std::chrono::seconds(10), scope.context()));
  plimo::testing::runFor(std::chrono::milliseconds(300), scope.context());
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(audio->index().value(), 2);
  EXPECT_EQ(indexes, (std::vector<int>{1, 2}));
}

TEST_F(MpvAudioTest, AMissingSourceFailsTheOpenAndReachesErrors) {
  plimo::testing::DevService service;
  // The missing file is inside the allowed folder, so it passes the path check and fails in the
  // player, as the missing URL does.
  const std::vector<std::string> missing = {(home.root() / "gone.wav").string(),
                                            service.url("/api/v1/files/nothing-here")};
  for (const auto& url : missing) {
    SCOPED_TRACE(url);
    errorTexts.clear();
    auto audio = engine();
    EXPECT_ANY_THROW(runTask(audio->open({url, {}, false}), scope.context()));
    // The error text may arrive after the open has already thrown. The result is ignored because
    // the next line checks the same thing.
    runUntil([&] { return !errorTexts.empty(); }, std::chrono::seconds(2), scope.context());
    ASSERT_FALSE(errorTexts.empty());
    // Finding the text at position 0 makes this a prefix test; the rest of the message names the
    // source.
    EXPECT_EQ(errorTexts.front().rfind("Failed to open", 0), 0u) << errorTexts.front();
    EXPECT_EQ(completions, 0);
  }
}

TEST_F(MpvAudioTest, FasterPlaybackShortensTheOutputAndKeepsThePitch) {
  const auto clip = tone("tone.wav", 3, 440);
  for (double rate : {1.5, 2.0}) {
    SCOPED_TRACE(rate);
    const auto out = home.root() / ("out-" + std::to_string(rate) + ".wav");
    // The count left by the first rate would end the wait below before anything had played.
    completions = 0;
    auto audio = engine({{"ao", "pcm"},
                         {"ao-pcm-file", out.string()},
                         {"ao-pcm-waveheader", "yes"},
                         {"audio-format", "s16"},
                         {"audio-channels", "mono"},
                         {"audio-samplerate", "44100"}});
    // The file output decodes ahead at once, so the rate goes in before the item.
    runTask(audio->setRate(rate), scope.context());
    runTask(audio->open({clip.string(), {}, false}), scope.context());
    runTask(audio->play(), scope.context());
    ASSERT_TRUE(runUntil([&] { return completions > 0; }, std::chrono::seconds(10), scope.context()));
    runTask(audio->dispose(), scope.context());  // closes the output file
    audio.reset();
    const testing::Pcm pcm = testing::readPcm(out);
    // 3 s come out as 2 s at 1.5 and as 1.5 s at 2.0. Plain resampling would give the same lengths
    // but raise the tone to 660 or 880 Hz, which the next check rules out.
    EXPECT_NEAR(pcm.seconds(), 3.0 / rate, 0.15);
    EXPECT_NEAR(testing::toneFrequency(pcm), 440, 15) << "the pitch stays at the recorded tone";
  }
}

TEST_F(MpvAudioTest, LocalFilesOutsideTheAllowedFoldersAndOtherSchemesAreRefused) {
  auto audio = engine();
  // Besides paths and schemes that are plainly outside, the list has two that begin well and climb
  // out with "..", so the path has to be resolved before it is compared with the allowed folder.
  const std::vector<std::string> refused = {"/etc/hostname", "file:///etc/hostname", "ftp://127.0.0.1/a.wav",
                                            "asset:///../../etc/hostname", "relative.wav",
                                            (home.root() / ".." / "escape.wav").string()};
  for (const auto& url : refused) {
    SCOPED_TRACE(url);
    // The exception type tells a refusal from a source that merely failed to load.
    EXPECT_THROW(runTask(audio->open({url, {}, false}), scope.context()), std::invalid_argument);
  }
}

TEST_F(MpvAudioTest, APlaylistInsideAFileReachesNoLocalFile) {
  // A received "voice clip" that is a stream playlist naming a file of this machine: the player
  // must not open what it names.
  const std::filesystem::path secret = home.root() / "secret.ts";
  const std::string make = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=f=440:d=1 -c:a aac -f mpegts '" +
                           secret.string() + "'";
  // Needs ffmpeg on the path; without it the test ends here as failed.
  ASSERT_EQ(std::system(make.c_str()), 0);
  const std::filesystem::path clip = home.root() / "clip.m3u8";
  {
    std::ofstream out(clip);
    out << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1.0,\nfile://" << secret.string()
        << "\n#EXT-X-ENDLIST\n";
  }
  auto audio = engine();
  // Both outcomes are accepted: the open may throw, or it may succeed and then play nothing. Only
  // the second needs the wait.
  bool opened = true;
  try {
    runTask(audio->open({clip.string(), {}, false}), scope.context());
    runTask(audio->play(), scope.context());
  } catch (const std::exception&) {
    opened = false;
  }
  if (opened) runUntil([&] { return completions > 0 || !errorTexts.empty(); }, std::chrono::seconds(10), scope.context());
  EXPECT_EQ(starts, 0) << "the named file played";
  EXPECT_EQ(completions, 0);
}

// Network sources: the session token reaches the file's own origin and nothing else. The player
// holds no header: it reads through the engine's relay on our own client.
class MpvAudioOriginTest : public MpvAudioTest {
 protected:
  // soup_session_new returns a reference the caller owns, and adopting takes it over without
  // adding another.
  MpvAudioOriginTest() : session(async::adoptGObject(soup_session_new())) {}

  // Connects no signals and allows no local folder: these tests look only at the request logs.
  std::unique_ptr<MpvAudio> networkEngine() {
    MpvAudio::Options options;
    options.playerOptions = {{"ao", "null"}};
    options.client = session;
    return std::make_unique<MpvAudio>(std::move(options));
  }

  // Callers compare this with the number of requests, so a single one without the exact token
  // fails the test.
  static int withToken(const std::vector<plimo::testing::LoggedRequest>& requests, const std::string& token) {
    int n = 0;
    for (const auto& r : requests) n += r.header("Authorization") == "Bearer " + token;
    return n;
  }

  async::GObjectPtr<SoupSession> session;
  // The underscore keeps this from hiding the base fixture's `home` folder.
  plimo::testing::DevService home_;
  plimo::testing::DevService other_{plimo::testing::DevService::Options{.originName = "other"}};
};

// The redirect may come for the player's own request only, after a look at the address saw none:
// the other host never sees the token either way.
TEST_F(MpvAudioOriginTest, TheTokenGoesToTheFileOriginButNeverAcrossARedirect) {
  const std::string token = "secret-token-1";
  const HeaderPairs headers = {{"Authorization", "Bearer " + token}};
  auto audio = networkEngine();

  // Straight to the file: the request for it carries the token.
  EXPECT_ANY_THROW(runTask(audio->open({home_.url("/api/v1/files/f1"), headers, false}), scope.context()));
  auto direct = home_.requestsTo("GET", "/api/v1/files/f1");
  // Without this, an empty log would pass the next check as 0 == 0.
  ASSERT_FALSE(direct.empty());
  EXPECT_EQ(withToken(direct, token), static_cast<int>(direct.size()));

  for (const char* method : {"*", "GET"}) {
    SCOPED_TRACE(std::string("redirect of ") + method);
    // Requests logged in the first round would otherwise pass for those of the second.
    home_.clearRules();
    home_.clearLog();
    other_.clearLog();
    plimo::testing::Rule redirect;
    redirect.method = method;
    redirect.path = "/api/v1/files/f2";
    redirect.times = 0;
    redirect.status = 302;
    redirect.headers = {{"Location", other_.url("/cdn/f2")}};
    home_.addRule(redirect);
    EXPECT_ANY_THROW(runTask(audio->open({home_.url("/api/v1/files/f2"), headers, false}), scope.context()));
    auto asked = home_.requestsTo("GET", "/api/v1/files/f2");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(withToken(asked, token), static_cast<int>(asked.size()));
    auto elsewhere = other_.requestLog();
    ASSERT_FALSE(elsewhere.empty()) << "the player followed the redirect";
    EXPECT_EQ(withToken(elsewhere, token), 0);
    // Stricter than the count above: no Authorization header of any value may arrive.
    for (const auto& r : elsewhere) EXPECT_FALSE(r.header("Authorization").has_value()) << r.path;
  }
}

TEST_F(MpvAudioOriginTest, ASameOriginRedirectKeepsTheTokenForTheNextHop) {
  const std::string token = "secret-token-2";
  plimo::testing::Rule redirect;
  redirect.path = "/api/v1/files/f3";
  redirect.times = 0;
  redirect.status = 307;
  // A relative address, so the next hop stays on the same origin and has to carry the token.
  redirect.headers = {{"Location", "/api/v1/files/f4"}};
  home_.addRule(redirect);
  auto audio = networkEngine();
  EXPECT_ANY_THROW(
      runTask(audio->open({home_.url("/api/v1/files/f3"), {{"Authorization", "Bearer " + token}}, false}),
              scope.context()));
  auto next = home_.requestsTo("GET", "/api/v1/files/f4");
  ASSERT_FALSE(next.empty()) << "the redirect was followed";
  EXPECT_EQ(withToken(next, token), static_cast<int>(next.size()));
  EXPECT_TRUE(other_.requestLog().empty());
}

}  // namespace
}  // namespace plimo::voice
