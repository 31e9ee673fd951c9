// The video engine over the real media playback module against the service double: a file read
// through the player relay (the player never holds the session token) plays, shows its size and
// renders its colour; an address that fails to open fails at once; the sound-output count follows.

#include "app/async/gobject_ptr.h"
#include "app/async/virtual_clock.h"
#include "app/kit/base64.h"
#include "app/voice/app_audio_output.h"
#include "app/voice/guarded_video_engine.h"
#include "app/voice/mpv_video_engine.h"
#include "app/voice/video_frames.h"
#include "tests/support/context_scope.h"
#include "tests/support/dev_service.h"
#include "tests/support/loop_until.h"
#include "tests/support/temp_home.h"
#include "tests/app/voice/video_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace plimo::voice {
namespace {

using plimo::testing::ContextScope;
using plimo::testing::DevService;
using plimo::testing::runTask;
using plimo::testing::runUntil;

// Plays files from the service double through GuardedVideoEngine and MpvVideoEngine on the real
// player. post() stores bytes as a file from anna to lan and gives its id, engine() builds the
// engines with null sound output, and auth() supplies anna's token for the open. The virtual clock
// is never advanced here, so an error that needs the engine's grace cannot appear; runUntil turns
// the loop in real time, for up to 20 seconds, until the player has got there.
class VideoModuleTest : public ::testing::Test {
 protected:
  VideoModuleTest() : anna(service.createAccount("anna")), lan(service.createAccount("lan")) {}

  std::string post(const std::string& bytes, const std::string& mime) {
    return service
        .control("POST", "/_control/files",
                 {{"account", anna.id}, {"peer", lan.id}, {"name", "v.mp4"}, {"mime", mime},
                  {"bytes_base64", kit::base64Encode(bytes)}})
        .at("id")
        .get<std::string>();
  }

  std::unique_ptr<GuardedVideoEngine> engine() {
    MpvVideoEngine::Options options;
    options.clock = &clock;
    options.extraOptions = {{"ao", "null"}};
    // With a client of its own the engine can fetch the file with the headers itself, and the
    // player needs no token.
    options.client = async::adoptGObject(soup_session_new());
    return std::make_unique<GuardedVideoEngine>(std::make_unique<MpvVideoEngine>(std::move(options)),
                                                [this] { return outputs.begin(); });
  }
  HeaderPairs auth() const { return {{"Authorization", "Bearer " + anna.token}}; }

  ContextScope scope;
  plimo::testing::TempHome home;
  async::VirtualClock clock;
  DevService service;
  // Declared after the service, since the constructor creates both accounts on it.
  DevService::Account anna, lan;
  AppAudioOutput outputs;
};

TEST_F(VideoModuleTest, AFileWithTheSessionTokenPlaysItsPictureThroughTheRelay) {
  const std::string id = post(plimo::testing::flatVideoBytes(home.root()), "video/mp4");
  auto video = engine();
  int frames = 0;
  runTask(video->open(service.url("/api/v1/files/" + id), auth(), VideoTime{0}, true), scope.context());
  ASSERT_NE(video->frames(), nullptr);
  video->frames()->setOnFrame([&] { ++frames; });
  // Playing, size and the first frame arrive as separate events in no fixed order, so the checks
  // below wait for all three.
  ASSERT_TRUE(runUntil([&] { return video->status().value().playing && video->status().value().height > 0 && frames > 0; }, std::chrono::seconds(20),
                       scope.context()))
      << video->status().value().error;
  EXPECT_EQ(outputs.count(), 1);
  EXPECT_EQ(video->status().value().width, 320);
  EXPECT_EQ(video->status().value().height, 180);
  EXPECT_NEAR(static_cast<double>(video->status().value().duration.count()) / 1e6, 3.0, 0.1);

  // Four bytes a pixel, 320 * 4 bytes a row. The centre, column 160 of row 90, starts at byte (90
  // * 320 + 160) * 4 = 115840.
  std::vector<unsigned char> pixels(320 * 180 * 4);
  video->frames()->render(pixels.data(), 320, 180, 320 * 4);
  const unsigned char* centre = &pixels[(90 * 320 + 160) * 4];
  // Bytes lie in the order blue, green, red, so 0x3366cc reads as cc, 66, 33. The margin of 8
  // allows for lossy coding and colour conversion.
  EXPECT_NEAR(centre[0], 0xcc, 8) << "blue";
  EXPECT_NEAR(centre[1], 0x66, 8) << "green";
  EXPECT_NEAR(centre[2], 0x33, 8) << "red";

  ASSERT_TRUE(runUntil([&] { return video->status().value().completed; }, std::chrono::seconds(20), scope.context()));
  EXPECT_EQ(outputs.count(), 0) << "the end ends the hold";
  // The relay read the file with the token; the player only ever had a loopback address.
  const auto reads = service.requestsTo("GET", "/api/v1/files/" + id);
  ASSERT_FALSE(reads.empty());
  // The player may read the file in several requests, and the token has to be on all of them, not
  // just the first.
  for (const auto& read : reads) EXPECT_EQ(read.header("Authorization"), "Bearer " + anna.token);
  runTask(video->dispose(), scope.context());
  EXPECT_EQ(outputs.count(), 0);
}

TEST_F(VideoModuleTest, AnAddressThatCannotBeOpenedFailsAtOnce) {
  auto video = engine();
  runTask(video->open(service.url("/api/v1/files/missing"), auth(), VideoTime{0}, true), scope.context());
  ASSERT_TRUE(runUntil([&] { return !video->status().value().error.empty(); }, std::chrono::seconds(20),
                       scope.context()))
      << "no virtual time passed: only an open failure shows this soon";
  // rfind with position 0 matches only at the start, so the message must begin with these words.
  EXPECT_EQ(video->status().value().error.rfind("Failed to open", 0), 0u) << video->status().value().error;
  EXPECT_FALSE(video->status().value().playing);
  runTask(video->dispose(), scope.context());
  EXPECT_EQ(outputs.count(), 0);
}

TEST_F(VideoModuleTest, AFileThatIsNoVideoFails) {
  // The type claims a video but the bytes are 4096 letters, so the download succeeds and the
  // failure has to come from the content.
  const std::string id = post(std::string(4096, 'x'), "video/mp4");
  auto video = engine();
  runTask(video->open(service.url("/api/v1/files/" + id), auth(), VideoTime{0}, true), scope.context());
  ASSERT_TRUE(runUntil([&] { return !video->status().value().error.empty(); }, std::chrono::seconds(20),
                       scope.context()));
  runTask(video->dispose(), scope.context());
  EXPECT_EQ(outputs.count(), 0);
}

}  // namespace
}  // namespace plimo::voice
