// The avatar view in a real window: which tile stands in when there is no picture, the book for live
// avatars, and the picture once loaded.

#include "app/controls/avatar_view.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/api/avatar_book.h"
#include "app/api/avatar_bytes.h"
#include "app/api/avatar_ids.h"
#include "tests/app/screens/avatar/dark_theme.h"
#include "tests/support/gtk/widget_probe.h"
#include "tests/support/dev_service.h"
#include "tests/support/loop_until.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_picture.h"

namespace plimo::testing {
namespace {

// Within 3 in each colour channel (the alpha is left out).
bool near(uint32_t a, uint32_t b) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 3) return false;
  }
  return true;
}

class AvatarViewTest : public ::testing::Test {
 protected:
  // Nothing listens on port 9: every download fails.
  AvatarViewTest() : pictures("http://127.0.0.1:9", PLIMO_BUILD_DIR) {
    window.add(box);
  }
  Avatar& show(Avatar::Inputs inputs, std::optional<AvatarSources> handed = std::nullopt) {
    views.push_back(std::make_unique<Avatar>(handed.value_or(AvatarSources{&book, &pictures}), std::move(inputs)));
    box.pack_start(*views.back(), Gtk::PACK_SHRINK);
    window.show_all();
    runFor(std::chrono::milliseconds(100));
    return *views.back();
  }
  // The colour inside the circle near its top edge, clear of the letter or icon.
  uint32_t tileColour(Avatar& view) {
    int x = 0, y = 0;
    view.translate_coordinates(window, 0, 0, x, y);
    const double size = view.inputs().size;
    return pixelAt(window, x + int(size / 2), y + int(size * 0.1));
  }

  DarkTheme theme;
  AvatarBook book;
  AvatarPictures pictures;
  Gtk::Window window;
  Gtk::Box box{Gtk::ORIENTATION_HORIZONTAL, 8};
  std::vector<std::unique_ptr<Avatar>> views;
};

TEST_F(AvatarViewTest, FallbackTilesByCase) {
  Avatar& letter = show({.id = 5, .name = "ánh", .avatar = "", .size = 64});
  Avatar& group = show({.id = -9, .name = "Nhóm", .avatar = "", .size = 64, .group = true});
  Avatar& failed = show({.id = -13, .name = "Nhóm", .avatar = "gone1", .size = 64, .group = true});
  Avatar& hostile = show({.id = 6, .name = "x", .avatar = "../x", .size = 64});
  runFor(std::chrono::milliseconds(300));
  EXPECT_EQ(letter.get_name(), "avatar-letter-5");
  EXPECT_TRUE(near(tileColour(letter), avatarColor(5)));
  // A group without an avatar: the group tile, not the letter's colour.
  EXPECT_FALSE(near(tileColour(group), avatarColor(-9)));
  // A group whose picture fails: the letter tile of its name.
  EXPECT_FALSE(failed.showsPicture());
  EXPECT_TRUE(near(tileColour(failed), avatarColor(-13)));
  EXPECT_FALSE(hostile.showsPicture());
  EXPECT_TRUE(near(tileColour(hostile), avatarColor(6)));
  saveScreenshot(window, "avatar-tiles");
}

TEST_F(AvatarViewTest, LiveAvatarsFollowTheBookOthersKeepTheirOwn) {
  Avatar& live = show({.id = 7, .name = "Bình", .avatar = "p-fox", .size = 48});
  Avatar& fixed = show({.id = 7, .name = "Bình", .avatar = "p-fox", .size = 48, .live = false});
  book.learn(7, "p-cat");
  EXPECT_EQ(live.shownAvatar(), "p-cat");
  EXPECT_EQ(live.get_name(), "avatar-7-p-cat");
  EXPECT_EQ(fixed.shownAvatar(), "p-fox");
  ASSERT_TRUE(waitFor([&] { return live.showsPicture() && fixed.showsPicture(); }));
  book.learn(7, "");
  EXPECT_EQ(live.get_name(), "avatar-letter-7");
  EXPECT_FALSE(live.showsPicture());
}

TEST_F(AvatarViewTest, AViewFollowsOnlyTheBookItWasHanded) {
  AvatarBook other;
  Avatar& mine = show({.id = 7, .name = "Bình", .avatar = "p-fox", .size = 48});
  Avatar& theirs = show({.id = 7, .name = "Bình", .avatar = "p-fox", .size = 48}, AvatarSources{&other, &pictures});
  other.learn(7, "p-cat");
  EXPECT_EQ(mine.shownAvatar(), "p-fox");
  EXPECT_EQ(theirs.shownAvatar(), "p-cat");
  book.learn(7, "");
  EXPECT_EQ(mine.get_name(), "avatar-letter-7");
  EXPECT_EQ(theirs.shownAvatar(), "p-cat");
}

// A toast card's tile: no book to follow and no loader, so a bundled preset still shows the letter tile.
TEST_F(AvatarViewTest, WithoutSourcesTheLetterTileStands) {
  Avatar& bare = show({.id = 8, .name = "Chi", .avatar = "p-fox", .size = 48}, AvatarSources{});
  Avatar& handed = show({.id = 8, .name = "Chi", .avatar = "p-fox", .size = 48});
  book.learn(8, "p-cat");
  ASSERT_TRUE(waitFor([&] { return handed.showsPicture(); }));
  runFor(std::chrono::milliseconds(100));
  EXPECT_EQ(bare.shownAvatar(), "p-fox");
  EXPECT_FALSE(bare.showsPicture());
  EXPECT_TRUE(near(tileColour(bare), avatarColor(8)));
}

// Pictures from the service double: a server's picture whose header claims more pixels than any
// avatar has is never decoded and the letter tile stays; a fitting one shows.
class ServedAvatarViewTest : public AvatarViewTest {
 protected:
  ServedAvatarViewTest() : served(service.origin(), PLIMO_BUILD_DIR) {}
  void serve(const std::string& file, std::string bytes) {
    Rule rule{.method = "GET", .path = "/avatars/" + file, .status = 200};
    rule.bodyBytes = std::move(bytes);
    service.addRule(rule);
  }

  TempHome home;
  DevService service;
  AvatarPictures served;
};

TEST_F(ServedAvatarViewTest, APictureOverThePixelBoundLeavesTheLetterTile) {
  serve("fits-128.jpg", testPicture("png", 128, 128));
  serve("giant-128.jpg", blackPng(4096, 4096));
  const AvatarSources sources{&book, &served};
  Avatar& fits = show({.id = 11, .name = "Vừa", .avatar = "fits", .size = 64, .live = false}, sources);
  Avatar& giant = show({.id = 12, .name = "Lớn", .avatar = "giant", .size = 64, .live = false}, sources);
  ASSERT_TRUE(waitFor([&] { return fits.showsPicture(); }));
  ASSERT_TRUE(waitFor([&] { return giant.pictureSettled(); }));
  EXPECT_FALSE(giant.showsPicture());
  EXPECT_EQ(service.requestsTo("GET", "/avatars/giant-128.jpg").size(), 1u);
  EXPECT_TRUE(near(tileColour(giant), avatarColor(12)));
  saveScreenshot(window, "avatar-over-the-bound");
}

}  // namespace
}  // namespace plimo::testing
