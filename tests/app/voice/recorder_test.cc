// One take over a scripted recorder: the waveform rule, the encoder choice, the recorded time
// without pauses, and a take that fails or writes nothing leaving no file behind.

#include "app/voice/recorder.h"

#include "app/async/virtual_clock.h"
#include "tests/app/voice/fake_recorder_backend.h"
#include "tests/support/context_scope.h"
#include "tests/support/loop_until.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace plimo::voice {
namespace {

using plimo::testing::ContextScope;
using plimo::testing::runTask;
using testing::FakeRecorderBackend;
using testing::RecorderScript;

// The scale runs from -50, which gives 0, up to 0, which gives 31. With no readings there are
// still a hundred bars, as zeros.
TEST(WaveformTest, EachOfTheHundredBarsTakesTheLoudestReadingOfItsShare) {
  EXPECT_EQ(waveformOf({}), std::vector<int>(100, 0));

  std::vector<double> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(-50 + 5.0 * i);
  const std::vector<int> spread = waveformOf(ten);
  for (int bar = 0; bar < 100; ++bar) {
    // With fewer readings than bars, each is repeated: bars 30 to 39 take reading 3, which is -35
    // and gives lround(9.3) = 9.
    EXPECT_EQ(spread[bar], std::lround(31 * (bar / 10) * 0.1)) << "bar " << bar << " repeats reading " << bar / 10;
  }

  std::vector<double> thousand(1000, -50);
  // Each bar owns ten readings, one of them raised at an offset that moves with the bar (bar 13
  // has it at index 133), so an average or a sample from a fixed place would miss it. -25 scales
  // to 15.5 and rounds up to 16.
  for (int bar = 0; bar < 100; ++bar) thousand[bar * 10 + bar % 10] = bar % 2 ? 0 : -25;
  const std::vector<int> loudest = waveformOf(thousand);
  for (int bar = 0; bar < 100; ++bar) EXPECT_EQ(loudest[bar], bar % 2 ? 31 : 16) << "bar " << bar;

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Readings that are not finite count as silence, even plus infinity, while finite ones outside
  // the scale are clamped: -90 to 0 and 12 to 31.
  EXPECT_EQ(waveformOf({nan}), std::vector<int>(100, 0));
  EXPECT_EQ(waveformOf({inf}), std::vector<int>(100, 0));
  EXPECT_EQ(waveformOf({-90}), std::vector<int>(100, 0));
  EXPECT_EQ(waveformOf({12}), std::vector<int>(100, 31));
}

// Member order matters: files is built from home and clock, so both must be declared before it.
// The script is shared with the backend, so a test can still steer the recorder after handing the
// backend over.
class RecorderTest : public ::testing::Test {
 protected:
  RecorderTest() : files(home.cache() / "voice", clock) {}

  std::unique_ptr<VoiceRecorder> make(std::optional<MicDevice> mic = std::nullopt) {
    std::function<std::optional<MicDevice>()> chosen;
    if (mic) chosen = [mic] { return mic; };
    return std::make_unique<VoiceRecorder>(clock, files, std::make_unique<FakeRecorderBackend>(script), chosen);
  }
  template <class T>
  T run(async::Task<T> task) {
    return runTask(std::move(task), scope.context());
  }
  // Moves the clock before counting, so that a deletion waiting for a retry has its turn and its
  // file is not taken for one left behind.
  bool anyFile() {
    clock.advance(async::Millis(200));
    scope.settle();
    return testing::filesIn(files.folder()) > 0;
  }

  ContextScope scope;
  plimo::testing::TempHome home;
  async::VirtualClock clock;
  VoiceClipFiles files;
  std::shared_ptr<RecorderScript> script = std::make_shared<RecorderScript>();
};

// Preference runs opus, aacLc, wav, and wav is also the answer when no encoder is supported. Until
// start has chosen, mime() gives audio/ogg, even where wav will be used.
TEST_F(RecorderTest, TheFirstEncoderTheRecorderHasNamesTheClip) {
  struct Case {
    std::set<AudioEncoder> encoders;
    const char* mime;
    const char* ext;
  };
  const Case cases[] = {
      {{AudioEncoder::opus, AudioEncoder::aacLc, AudioEncoder::wav}, "audio/ogg", "ogg"},
      {{AudioEncoder::aacLc, AudioEncoder::wav}, "audio/mp4", "m4a"},
      {{AudioEncoder::wav}, "audio/wav", "wav"},
      {{}, "audio/wav", "wav"},
  };
  for (const Case& c : cases) {
    script->encoders = c.encoders;
    auto recorder = make();
    EXPECT_EQ(recorder->mime(), "audio/ogg") << "before the start";
    run(recorder->start());
    EXPECT_EQ(recorder->mime(), c.mime);
    EXPECT_EQ(recorder->path()->extension(), std::string(".") + c.ext);
    EXPECT_EQ(recorder->path()->stem().string().size(), 32u);
    EXPECT_EQ(recorder->path()->parent_path(), files.folder());
    run(recorder->dispose());
  }
  // None of the four takes was stopped, so dispose has to remove their files.
  EXPECT_FALSE(anyFile());
}

// Recorded time is 1000 ms before the pause plus 500 ms after the resume, although the clock moves
// 6500 ms in all.
TEST_F(RecorderTest, PausedTimeIsNotRecordedTimeAndPausedLevelsAreNotKept) {
  auto recorder = make();
  run(recorder->start());
  script->level(-20);
  clock.advance(async::Millis(1000));
  run(recorder->pause());
  script->level(-3);
  clock.advance(async::Millis(5000));
  EXPECT_EQ(recorder->elapsedMs(), 1000);
  run(recorder->resume());
  clock.advance(async::Millis(500));
  script->level(-10);
  auto clip = run(recorder->stop());
  ASSERT_TRUE(clip.has_value());
  EXPECT_EQ(clip->durationMs, 1500);
  EXPECT_EQ(recorder->levels(), (std::vector<double>{-20, -10}));
  EXPECT_EQ(script->pauses, 1);
  EXPECT_EQ(script->resumes, 1);
  EXPECT_FALSE(run(recorder->stop()).has_value()) << "a recorder stops once";
}

TEST_F(RecorderTest, ATakeThatWroteNothingOrCouldNotStopLeavesNoFile) {
  class FailingStop final : public RecordPackageBackend {
   public:
    explicit FailingStop(std::shared_ptr<RecorderScript> s) : _inner(std::move(s)) {}
    async::Task<bool> hasPermission(bool r) override { return _inner.hasPermission(r); }
    async::Task<bool> isEncoderSupported(AudioEncoder e) override { return _inner.isEncoderSupported(e); }
    async::Task<void> start(RecordConfig c, std::filesystem::path p) override { return _inner.start(c, p); }
    async::Task<void> startStream(RecordConfig c) override { return _inner.startStream(c); }
    async::Task<void> pause() override { return _inner.pause(); }
    async::Task<void> resume() override { return _inner.resume(); }
    async::Task<std::optional<std::filesystem::path>> stop() override {
      throw std::runtime_error("encoder crashed");
      // Control does not get here, but the co_return makes this a coroutine, so the exception is
      // raised inside the task instead of out of the plain call.
      co_return std::nullopt;
    }
    async::Task<void> cancel() override { return _inner.cancel(); }
    async::Task<void> dispose() override { return _inner.dispose(); }
    void listen(RecorderEvents e) override { _inner.listen(std::move(e)); }

   private:
    FakeRecorderBackend _inner;
  };
  {
    script->written.clear();
    auto recorder = make();
    run(recorder->start());
    clock.advance(async::Millis(800));
    EXPECT_FALSE(run(recorder->stop()).has_value());
    EXPECT_FALSE(anyFile()) << "nothing written";
  }
  {
    // This time there is content to write, so the failing stop alone must lead to the deletion.
    script->written = "OggS";
    VoiceRecorder recorder(clock, files, std::make_unique<FailingStop>(script));
    run(recorder.start());
    clock.advance(async::Millis(800));
    EXPECT_FALSE(run(recorder.stop()).has_value());
    EXPECT_FALSE(anyFile()) << "the stop failed";
  }
}

TEST_F(RecorderTest, ACancelWhileTheMicrophoneOpensStartsNothingAndLeavesNoFile) {
  script->holdStart.emplace();
  auto recorder = make();
  auto starting = recorder->start();
  // Brings the start as far as the held open, so the cancel lands in the middle of it. Resolving
  // only afterwards makes the start resume on a take that is already cancelled.
  plimo::testing::drainPending(scope.context());
  run(recorder->cancel());
  script->holdStart->resolve();
  run(std::move(starting));
  EXPECT_EQ(recorder->elapsedMs(), 0);
  EXPECT_FALSE(script->events.amplitude) << "a cancelled take does not listen";
  EXPECT_FALSE(anyFile());
}

TEST_F(RecorderTest, WithoutPermissionNothingOpens) {
  script->permission = false;
  auto recorder = make(MicDevice{"usb", "USB"});
  EXPECT_THROW(run(recorder->start()), MicDenied);
  // Permission is settled before any open is tried, even with a chosen microphone.
  EXPECT_TRUE(script->starts.empty());
}

}  // namespace
}  // namespace plimo::voice
