// The sample player against the service double's voice samples, on the real engine (null output).

#include "app/voice/sample_player.h"

#include "app/api/media_api.h"
#include "app/voice/speech_plan.h"
#include "tests/app/api/endpoint_fixture.h"

#include <gtest/gtest.h>

namespace plimo::testing {
namespace {

using voice::SamplePlayer;

// Plays the service double's voice samples through SamplePlayer over a real MpvAudio with null
// output, so samples are fetched and played without a sound device. A test starts play(), turns
// the real loop with waitReal until the task is done, and passes the task to end(), which rethrows
// its failure. Download and playback take real time, while the start limit is counted on the
// fixture's clock, which a test moves by hand.
class SamplePlayerTest : public DemoTest {
 protected:
  SamplePlayerTest()
      : player(clock, [this] {
          voice::MpvAudio::Options options;
          options.playerOptions = {{"ao", "null"}};
          options.client = soup;
          return std::make_unique<voice::MpvAudio>(std::move(options));
        }) {
    // The value is back at 0 once a play is over, so the peak is kept here to show afterwards that
    // it rose at all.
    player.progress().changed().connect([this](const double& p) { highest = std::max(highest, p); });
  }

  // Waits for a task without a value; rethrows its failure.
  void end(async::Task<void> task) { finish(completed(std::move(task))); }

  voice::HeaderPairs headers() { return {{"Authorization", "Bearer " + service.demoToken()}}; }
  std::string sample(const std::string& voice) { return MediaApi::voiceSampleUrl(*api, voice); }

  // Declared before the player, whose engine factory reads it, and therefore also destroyed after
  // it.
  async::GObjectPtr<SoupSession> soup = async::adoptGObject(soup_session_new());
  SamplePlayer player;
  double highest = 0.0;
};

TEST_F(SamplePlayerTest, AShortSampleCompletesAfterItEnds) {
  auto playing = player.play(sample("mira_sol"), headers());
  ASSERT_TRUE(waitReal([&] { return playing.done(); }));
  EXPECT_NO_THROW(end(std::move(playing)));
  EXPECT_GT(highest, 0.0) << "the progress followed the sample";
  EXPECT_EQ(player.progress().value(), 0.0);
  auto asked = service.requestsTo("GET", "/api/v1/voices/mira_sol/sample");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back().header("Authorization"), "Bearer " + service.demoToken());
}

TEST_F(SamplePlayerTest, AMissingSampleFailsTheCall) {
  auto playing = player.play(sample("no_such_voice"), headers());
  ASSERT_TRUE(waitReal([&] { return playing.done(); }));
  EXPECT_ANY_THROW(end(std::move(playing)));
}

TEST_F(SamplePlayerTest, ASampleThatNeverStartsFailsAfterFifteenSeconds) {
  Rule hold;
  hold.path = "/api/v1/voices/mira_sol/sample";
  hold.hold = true;
  service.addRule(hold);
  auto playing = player.play(sample("mira_sol"), headers());
  // The request has to be held at the service before the clock moves, so that the limit runs out
  // on a sample already asked for.
  ASSERT_TRUE(waitHeld(1));
  clock.advance(SamplePlayer::kStartLimit - async::Millis(100));
  // The condition never holds, so this only gives the loop time in which a failure that came too
  // early would show.
  waitReal([] { return false; }, 50);
  EXPECT_FALSE(playing.done());
  clock.advance(async::Millis(100));
  ASSERT_TRUE(waitReal([&] { return playing.done(); }));
  try {
    end(std::move(playing));
    ADD_FAILURE() << "the play did not fail";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "timeout");
  }
  end(player.dispose());
}

TEST_F(SamplePlayerTest, ANewerPlayEndsTheFirstCallNormally) {
  auto first = player.play(sample("mira_sol"), headers());
  auto second = player.play(sample("beno_lak"), headers());
  ASSERT_TRUE(waitReal([&] { return first.done(); }));
  EXPECT_NO_THROW(end(std::move(first)));
  ASSERT_TRUE(waitReal([&] { return second.done(); }));
  EXPECT_NO_THROW(end(std::move(second)));
  end(player.stop());  // nothing plays: completes at once
}

}  // namespace
}  // namespace plimo::testing
