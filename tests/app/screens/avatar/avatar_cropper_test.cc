// The cropper page in a real window: its messages for pictures it refuses, the keyboard, the size of
// the square it hands back, and the editor uploading that square (<build>/shots/avatar-cropper.png).

#include "app/screens/avatar/avatar_cropper.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "app/api/avatar_bytes.h"
#include "app/api/picture_checks.h"
#include "app/async/virtual_clock.h"
#include "app/screens/avatar/avatar_editor.h"
#include "tests/app/screens/avatar/dark_theme.h"
#include "tests/app/screens/avatar/picture_samples.h"
#include "tests/support/gtk/widget_probe.h"
#include "tests/support/loop_until.h"
#include "toolkit/navigator.h"
#include "toolkit/page_route.h"

namespace plimo::testing {
namespace {


// Shows an AvatarCropper in a real window, feeds it picture bytes and works it with synthetic
// keys, drags and clicks. The cropper reports through one callback, which the fixture stores as a
// close count and an optional crop, so a cancelled page differs from one still open. Pictures are
// decoded after open() returns, so tests wait for ready(), failed() or tooBig() before acting. The
// last test goes without the fixture and follows a square from the editor through the cropper into
// a recorded upload.
class AvatarCropperTest : public ::testing::Test {
 protected:
  AvatarCropperTest() { window.set_default_size(420, 760); }

  AvatarCropper& open(std::string bytes) {
    // Leaving without a crop arrives here as an empty optional, so closes has to be checked along
    // with result.
    cropper = std::make_unique<AvatarCropper>(std::move(bytes), [this](std::optional<AvatarCrop> crop) {
      ++closes;
      result = std::move(crop);
    });
    window.add(*cropper);
    window.show_all();
    runFor(std::chrono::milliseconds(100));
    return *cropper;
  }
  void key(unsigned keyval, int times = 1) {
    for (int i = 0; i < times; ++i) pressKey(window, keyval);
    runFor(std::chrono::milliseconds(20));
  }
  // A message that exists but is not mapped reads as empty, so hidden messages do not pass for
  // shown ones.
  std::string textOf(const std::string& key) {
    auto* label = dynamic_cast<Gtk::Label*>(findByKey(window, key));
    return label && label->get_mapped() ? std::string(label->get_text()) : "";
  }

  DarkTheme theme;
  Gtk::Window window;
  std::unique_ptr<AvatarCropper> cropper;
  std::optional<AvatarCrop> result;
  int closes = 0;
};

TEST_F(AvatarCropperTest, RefusedPicturesShowTheirMessageAndEnterDoesNothing) {
  std::string badCrc = encodedPicture("png", 40, 30);
  // A PNG has 8 signature bytes, then 4 for length, 4 for type and 13 of header data, so byte 29
  // is the first of the header's checksum. Changing it leaves the size readable but the picture
  // corrupt.
  badCrc[29] = char(badCrc[29] ^ 0x55);
  // 6000 x 6001 is 36,006,000 pixels, just past the limit, and a bare header is enough to be
  // refused for it. The BMP is intact and is turned down for its format.
  struct Row {
    std::string bytes;
    std::string key;
    std::string text;
  } rows[] = {
      {pngHeaderOnly(6000, 6001), "crop-too-big", "Ảnh lớn quá (tối đa 36 megapixel); hãy chọn ảnh nhỏ hơn."},
      {badCrc, "crop-failed", "Không mở được ảnh này trên thiết bị. Hãy chọn ảnh JPEG, PNG hoặc WebP."},
      {encodedPicture("bmp", 40, 30), "crop-failed",
       "Không mở được ảnh này trên thiết bị. Hãy chọn ảnh JPEG, PNG hoặc WebP."},
  };
  for (Row& row : rows) {
    AvatarCropper& c = open(row.bytes);
    ASSERT_TRUE(waitFor([&] { return c.failed() || c.tooBig(); })) << row.key;
    runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(textOf(row.key), row.text);
    EXPECT_FALSE(findByKey(window, "crop-stage")->get_mapped());
    key(GDK_KEY_Return);
    EXPECT_EQ(closes, 0) << row.key;
    // The window holds a single child, so this cropper is detached and destroyed before the next
    // row opens its own.
    window.remove();
    cropper.reset();
  }
}

TEST_F(AvatarCropperTest, KeysPanAndZoomWithinLimitsAndEnterHandsBackTheSquare) {
  AvatarCropper& c = open(encodedPicture("png", 200, 150));
  ASSERT_TRUE(waitFor([&] { return c.ready(); }));
  runFor(std::chrono::milliseconds(50));
  key(GDK_KEY_Left);  // landscape at zoom 1: sideways only
  // One key press pans by 0.03. At zoom 1 the picture's 150 px height just fills the frame, so
  // there is no room to move up or down.
  EXPECT_DOUBLE_EQ(c.geometry()->pan().x, 0.03);
  key(GDK_KEY_Up);
  EXPECT_DOUBLE_EQ(c.geometry()->pan().y, 0);
  // Thirty presses are more than enough to run into the upper limit of 6, and the slider has to
  // follow the keys.
  key(GDK_KEY_equal, 30);
  EXPECT_DOUBLE_EQ(c.geometry()->zoom(), 6);
  EXPECT_DOUBLE_EQ(dynamic_cast<Gtk::Scale*>(findByKey(window, "crop-zoom"))->get_value(), 6);
  saveScreenshot(window, "avatar-cropper");
  key(GDK_KEY_Return);
  ASSERT_EQ(closes, 1);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->name, "avatar.png");
  // At zoom 6 the frame covers 150 / 6 = 25 source pixels; the square is still handed back at 64,
  // the smallest side.
  EXPECT_EQ(pictureHeader(result->bytes), (PictureHeader{"png", 64, 64}));
  // A second Enter after closing must not report again.
  key(GDK_KEY_Return);
  EXPECT_EQ(closes, 1);
}

TEST_F(AvatarCropperTest, DraggingMovesThePictureByFrameDiametersAndTheWheelZooms) {
  AvatarCropper& c = open(encodedPicture("png", 400, 200));
  ASSERT_TRUE(waitFor([&] { return c.ready(); }));
  runFor(std::chrono::milliseconds(50));
  Gtk::Widget& stage = *findByKey(window, "crop-stage");
  // The frame's diameter: the stage's shorter side less 48, but at least 80. With a shorter side
  // of 420 it is 372, and the 60 px drag then pans by about 0.16.
  const double d = std::max(80.0, std::min(stage.get_allocated_width(), stage.get_allocated_height()) - 48.0);
  int x = 0, y = 0;
  stage.translate_coordinates(window, stage.get_allocated_width() / 2, stage.get_allocated_height() / 2, x, y);
  mouseDrag(window, x, y, x + 60, y + 40);
  runFor(std::chrono::milliseconds(50));
  EXPECT_NEAR(c.geometry()->pan().x, 60 / d, 0.02);
  EXPECT_DOUBLE_EQ(c.geometry()->pan().y, 0);  // a landscape picture at zoom 1 moves only sideways

  // Scrolling up zooms in, down zooms out, never below 1.
  clickAt(window, x, y, 4);
  runFor(std::chrono::milliseconds(50));
  const double zoomedIn = c.geometry()->zoom();
  EXPECT_GT(zoomedIn, 1.01);
  for (int i = 0; i < 5; ++i) clickAt(window, x, y, 5);
  runFor(std::chrono::milliseconds(50));
  EXPECT_DOUBLE_EQ(c.geometry()->zoom(), 1);
}

TEST_F(AvatarCropperTest, EscapeClosesWithoutAResult) {
  AvatarCropper& c = open(encodedPicture("png", 100, 100));
  ASSERT_TRUE(waitFor([&] { return c.ready(); }));
  // Zooming out from the starting zoom has no effect, since 1 is the minimum.
  key(GDK_KEY_minus, 3);
  EXPECT_DOUBLE_EQ(c.geometry()->zoom(), 1);
  key(GDK_KEY_Escape);
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(result);
}

TEST_F(AvatarCropperTest, MouseBackButtonClosesWithoutAResult) {
  AvatarCropper& c = open(encodedPicture("png", 100, 100));
  ASSERT_TRUE(waitFor([&] { return c.ready(); }));
  runFor(std::chrono::milliseconds(50));
  Gtk::Widget& stage = *findByKey(window, "crop-stage");
  int x = 0, y = 0;
  stage.translate_coordinates(window, 20, 20, x, y);
  // Button 8 is the mouse's back button; it is pressed near the stage's corner, showing that the
  // stage does not swallow it.
  clickAt(window, x, y, 8);
  runFor(std::chrono::milliseconds(50));
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(result);
}

TEST(AvatarEditorUploadTest, TheCroppedSquareIsUploadedForTheGroup) {
  DarkTheme theme;
  async::VirtualClock clock;
  AvatarCatalogBook catalogs(clock);
  std::vector<std::string> uploads;
  std::optional<int64_t> uploadedFor;
  AvatarEditorActions actions;
  // Stands in for the real upload: it keeps the bytes and the group and finishes at once.
  actions.upload = [&](std::string bytes, std::optional<int64_t>, std::optional<int64_t> group) -> async::Task<void> {
    uploads.push_back(std::move(bytes));
    uploadedFor = group;
    co_return;
  };
  Gtk::Window window;
  window.set_default_size(420, 760);
  toolkit::Navigator navigator(clock);
  auto page = std::make_unique<AvatarEditor>(actions, catalogs, AvatarSources{},
                                             AvatarEditor::Inputs{.id = -5, .name = "Nhóm", .groupChatId = -5}, nullptr);
  AvatarEditor* editor = page.get();
  navigator.push(std::make_unique<toolkit::PageRoute>(std::move(page)), false);
  window.add(navigator);
  window.show_all();
  runFor(std::chrono::milliseconds(100));
  editor->openCropper(encodedPicture("jpeg", 3072, 2304));
  // Page transitions run on the virtual clock, while decoding needs the real main loop; hence both
  // advance() and waitFor().
  advance(clock, std::chrono::milliseconds(400));
  AvatarCropper* cropper = nullptr;
  ASSERT_TRUE(waitFor([&] {
    cropper = dynamic_cast<AvatarCropper*>(findWidget(window, [](Gtk::Widget& w) { return dynamic_cast<AvatarCropper*>(&w); }));
    return cropper && cropper->ready();
  }));
  advance(clock, std::chrono::milliseconds(100));
  saveScreenshot(window, "avatar-cropper-large");
  click(*findByKey(*cropper, "crop-done"));
  // Waits for the editor to be idle as well, so the upload has been handled to its end and not
  // just begun.
  ASSERT_TRUE(waitFor([&] { return !uploads.empty() && !editor->busy(); }));
  // The largest square in 3072 x 2304 has a side of 2304, which is scaled down to the upper limit
  // of 1024.
  EXPECT_EQ(pictureHeader(uploads[0]), (PictureHeader{"png", 1024, 1024}));
  EXPECT_EQ(uploadedFor, std::optional<int64_t>(-5));
  // Lets what is still scheduled on the virtual clock run out before the window and navigator are
  // torn down.
  advance(clock, std::chrono::milliseconds(600));
}

}  // namespace
}  // namespace plimo::testing
