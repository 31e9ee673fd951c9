// Loading avatar pictures: bundled assets, the avatar folder across runs and downloads from the
// service double, with the memory of shared loads and its limit.

#include "app/api/avatar_bytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/localstores/drafts_file.h"
#include "tests/support/dev_service.h"
#include "tests/support/loop_until.h"
#include "tests/support/test_picture.h"
#include "tests/support/temp_home.h"

namespace plimo::testing {
namespace {

// Each test gets its own temporary home, service double and loader over an app folder that holds
// one bundled picture, the fox. Whatever is not the fox therefore has to come from memory, from
// the avatar folder or over HTTP, and the tests tell these apart by the returned text and by the
// double's request log.
class AvatarPicturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appFolder = home.root() / "app";
    std::filesystem::create_directories(appFolder / "assets" / "avatars");
    std::ofstream(appFolder / "assets" / "avatars" / "fox.png", std::ios::binary) << "fox picture";
    pictures = std::make_unique<AvatarPictures>(service.origin(), appFolder);
  }

  // Runs the coroutine to its end before returning, so successive calls never overlap; an empty
  // optional means the picture was refused or could not be loaded.
  std::optional<std::string> load(AvatarPictures& from, const std::string& avatar, int size) {
    return runTask(from.bytes(avatar, size));
  }
  // Counts requests whatever their answer was, failed ones included. A count that stays put across
  // a load shows that the bytes came from memory or disk.
  size_t gets(const std::string& file) { return service.requestsTo("GET", "/avatars/" + file).size(); }

  // Members are destroyed in reverse order, so the loader goes first, while the service and the
  // home folder it was built on still exist.
  TempHome home;
  DevService service;
  std::filesystem::path appFolder;
  std::unique_ptr<AvatarPictures> pictures;
};

// One asset without a size in its name answers both sizes, and the empty log shows that neither
// size caused a request.
TEST_F(AvatarPicturesTest, BundledPresetComesFromItsAssetAtBothSizes) {
  EXPECT_EQ(load(*pictures, "p-fox", 128), "fox picture");
  EXPECT_EQ(load(*pictures, "p-fox", 512), "fox picture");
  EXPECT_TRUE(service.requestLog().empty());
}

TEST_F(AvatarPicturesTest, PresetOutsideTheBundleIsDownloadedUnderItsFileName) {
  std::optional<std::string> got = load(*pictures, "p-moose", 512);
  ASSERT_TRUE(got);
  EXPECT_EQ(gets("p-moose-512.png"), 1u);
  std::vector<LoggedRequest> sent = service.requestsTo("GET", "/avatars/p-moose-512.png");
  // Avatar downloads go out without the session's credentials.
  EXPECT_FALSE(sent[0].header("Authorization"));
}

TEST_F(AvatarPicturesTest, CachedVariantIsNotAskedAgainAndTheNextRunReadsTheFile) {
  const std::string body = "jpeg bytes of a1";
  // Scripts a success despite the function's name: the next GET of this path gets status 200 with
  // a text the test can recognise.
  service.failNextText("GET", "/avatars/a1-128.jpg", 200, body);
  EXPECT_EQ(load(*pictures, "a1", 128), body);
  EXPECT_EQ(load(*pictures, "a1", 128), body);
  EXPECT_EQ(gets("a1-128.jpg"), 1u);

  // A new run: nothing in memory, the file in the avatar folder.
  AvatarPictures nextRun(service.origin(), appFolder);
  // The count below stays at one, so this answer was read from the file that the first loader
  // wrote.
  EXPECT_EQ(load(nextRun, "a1", 128), body);
  EXPECT_EQ(gets("a1-128.jpg"), 1u);
  EXPECT_TRUE(avatarFilePath("a1-128.jpg"));
}

TEST_F(AvatarPicturesTest, ConcurrentRequestsShareOneDownload) {
  std::optional<std::string> first, second;
  bool done1 = false, done2 = false;
  // The delay keeps the first download open long enough for the second request to arrive while it
  // is still running.
  service.delayNext("GET", "/avatars/a2-512.jpg", 100);
  // The captures live in the closure and not in the coroutine's frame, so the lambda must stay a
  // named local that outlives its task.
  auto one = [&]() -> async::Task<void> {
    first = co_await pictures->bytes("a2", 512);
    done1 = true;
  };
  auto two = [&]() -> async::Task<void> {
    second = co_await pictures->bytes("a2", 512);
    done2 = true;
  };
  async::Task<void> a = one();
  async::Task<void> b = two();
  // Nothing awaits the two tasks, so the flags are the only sign that both have finished.
  ASSERT_TRUE(runUntil([&] { return done1 && done2; }));
  // Checked on its own because two empty results would also compare equal on the next line.
  EXPECT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_EQ(gets("a2-512.jpg"), 1u);
}

TEST_F(AvatarPicturesTest, FailedDownloadsAreTriedAgainOnTheNextRequest) {
  struct Row {
    const char* what;
    std::function<void(DevService&, const std::string&)> fail;
  } rows[] = {
      {"status 404", [](DevService& s, const std::string& p) { s.failNextText("GET", p, 404, "gone"); }},
      {"status 500", [](DevService& s, const std::string& p) { s.failNextText("GET", p, 500, "down"); }},
      {"empty body", [](DevService& s, const std::string& p) { s.failNextText("GET", p, 200, ""); }},
      // Every attempt dropped: the HTTP client itself retries a GET on a reused connection once.
      {"dropped", [](DevService& s, const std::string& p) { s.addRule(Rule{.method = "GET", .path = p, .times = 0, .drop = true}); }},
  };
  int n = 0;
  for (const Row& row : rows) {
    // A new id for each row keeps the memory and files of earlier rows out of this one.
    const std::string avatar = "f" + std::to_string(++n);
    const std::string path = "/avatars/" + avatar + "-128.jpg";
    row.fail(service, path);
    EXPECT_FALSE(load(*pictures, avatar, 128)) << row.what;
    EXPECT_FALSE(avatarFilePath(avatar + "-128.jpg")) << row.what;
    // Taken after the failure because the dropped row may have logged more than one GET. The later
    // load must add exactly one to whatever this is.
    const size_t failedGets = gets(avatar + "-128.jpg");
    // Removes the standing drop rule, which would otherwise fail the second load as well.
    service.clearRules();
    EXPECT_TRUE(load(*pictures, avatar, 128)) << row.what;
    EXPECT_EQ(gets(avatar + "-128.jpg"), failedGets + 1) << row.what;
  }
}

TEST_F(AvatarPicturesTest, BodyOverOneMebibyteIsRefusedWhetherSizedOrStreamed) {
  const std::string cap(AvatarPictures::kMaxBody, 'x');
  service.failNextText("GET", "/avatars/big-128.jpg", 200, cap + "x");
  EXPECT_FALSE(load(*pictures, "big", 128));
  EXPECT_FALSE(avatarFilePath("big-128.jpg"));

  // Without a length up front: the reading stops at the cap.
  service.streamNext("GET", "/avatars/flow-128.jpg", {cap, "x"}, 0);
  // The first chunk alone is exactly the allowed size, so the refusal can only come from the
  // single byte after it.
  EXPECT_FALSE(load(*pictures, "flow", 128));

  // Exactly the cap is a picture.
  service.failNextText("GET", "/avatars/edge-128.jpg", 200, cap);
  EXPECT_EQ(load(*pictures, "edge", 128), cap);
}

// A picture is decoded at the size it is shown at and kept; one whose header claims more pixels than
// any avatar has (16000 × 16000 fits in a kilobyte of PNG) is refused before a decoder runs.
TEST_F(AvatarPicturesTest, PicturesAreDecodedWithinThePixelBoundAndKept) {
  Rule small{.method = "GET", .path = "/avatars/small-512.jpg", .status = 200};
  // PNG bytes under a .jpg path: the picture must be decoded by its content, whatever the name
  // says.
  small.bodyBytes = testPicture("png", 512, 256);
  service.addRule(small);
  Rule giant{.method = "GET", .path = "/avatars/giant-512.jpg", .status = 200};
  giant.bodyBytes = blackPng(16000, 16000);
  service.addRule(giant);

  Picture shown = runTask(pictures->picture("small", 512, 64));
  ASSERT_TRUE(shown);
  // Covered at 64 pixels on the shorter side.
  EXPECT_EQ(gdk_pixbuf_get_width(shown.get()), 128);
  // The source is 512 by 256, so bringing the shorter side to 64 divides both by four and gives
  // 128 by 64.
  EXPECT_EQ(gdk_pixbuf_get_height(shown.get()), 64);
  EXPECT_EQ(runTask(pictures->picture("small", 512, 64)), shown);
  EXPECT_EQ(gets("small-512.jpg"), 1u);

  EXPECT_FALSE(runTask(pictures->picture("giant", 512, 64)));
  // The bytes were taken (and kept in the folder); only their decoding was refused.
  EXPECT_TRUE(load(*pictures, "giant", 512));
  // The rule would serve the picture again, so a count of one shows that load() reused the bytes
  // fetched by the refused picture() call.
  EXPECT_EQ(gets("giant-512.jpg"), 1u);
}

TEST_F(AvatarPicturesTest, HostileIdsNeverReachTheDiskOrTheNetwork) {
  // Covers parent folders, separators, percent-encoded dots, a space and the empty id; bytes() and
  // path() must both turn each of them away.
  for (const char* avatar : {"../x", "..", "a/b", "../../etc/passwd", "%2e%2e", "a b", ""}) {
    EXPECT_FALSE(load(*pictures, avatar, 128)) << avatar;
    EXPECT_FALSE(runTask(pictures->path(avatar))) << avatar;
  }
  EXPECT_TRUE(service.requestLog().empty());
  // The refusal comes before an entry is made, so bad ids take no room in the memory of shared
  // loads.
  EXPECT_EQ(pictures->loadsHeld(), 0u);
  EXPECT_FALSE(std::filesystem::exists(avatarsFolder()));
  // This is where "../x" at size 128 would have landed if the id had been joined to the folder
  // unchecked.
  EXPECT_FALSE(std::filesystem::exists(avatarsFolder().parent_path() / "x-128.jpg"));
}

TEST_F(AvatarPicturesTest, AfterTwoHundredOtherVariantsTheFirstComesFromItsFile) {
  service.failNextText("GET", "/avatars/first-128.jpg", 200, "downloaded");
  ASSERT_EQ(load(*pictures, "first", 128), "downloaded");
  // Changing the file behind the loader's back makes the two sources distinguishable: the old text
  // means memory, the new one means disk.
  std::ofstream(avatarsFolder() / "first-128.jpg", std::ios::binary | std::ios::trunc) << "from the file";
  EXPECT_EQ(load(*pictures, "first", 128), "downloaded");  // still in memory

  // With "first" this makes 200 loads, which all still fit. The 200 further ids below then push
  // "first" out, so the counts pin the limit at 200.
  for (int i = 0; i < 199; ++i) ASSERT_TRUE(load(*pictures, "o" + std::to_string(i), 128));
  EXPECT_EQ(load(*pictures, "first", 128), "downloaded");  // asked again: the newest, not evicted
  for (int i = 199; i < 399; ++i) ASSERT_TRUE(load(*pictures, "o" + std::to_string(i), 128));
  EXPECT_EQ(pictures->loadsHeld(), AvatarPictures::kMaxLoads);

  EXPECT_EQ(load(*pictures, "first", 128), "from the file");
  // Eviction forgets only the memory; the file remains, so no second download is needed.
  EXPECT_EQ(gets("first-128.jpg"), 1u);
}

TEST_F(AvatarPicturesTest, NotificationPathCopiesTheSmallVariantIntoTheFolder) {
  std::optional<std::filesystem::path> path = runTask(pictures->path("p-fox"));
  ASSERT_TRUE(path);
  // path() takes no size. The bundled asset has none in its name either, so the copy gets the 128
  // suffix here.
  EXPECT_EQ(path->filename(), "p-fox-128.png");
  std::ifstream in(*path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "fox picture");
}

}  // namespace
}  // namespace plimo::testing
