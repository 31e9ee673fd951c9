/*
 * Checks the placeholder shown for media that waits for a tap before loading: its offer text, its
 * height, and the report of how much a row shrank between layouts.
 */
#include "app/message_list/media_holds.h"

#include <gtest/gtest.h>

#include "app/localisation/localisation.h"

namespace plimo::message_list {
namespace {

TEST(MediaHoldsTest, AStrangersFilesAreOfferedWithTheirCountAndSize) {
  setCurrentLanguage("vi");
  struct Case {
    int files;
    bool video;
    int64_t bytes;
    const char* text;
  };
  // 3 × 409600 = 1228800 bytes is about 1.17 MB, shown as 1,2. A single file drops the number, and
  // kilobytes round up.
  const Case cases[] = {
      {3, false, 3 * 409600, "Bấm để tải 3 ảnh (1,2 MB)"},
      {1, false, 1000, "Bấm để tải ảnh (1 KB)"},
      {1, false, 1025, "Bấm để tải ảnh (2 KB)"},
      {1, false, 1048575, "Bấm để tải ảnh (1024 KB)"},
      {1, true, 1048576, "Bấm để tải video (1,0 MB)"},
  };
  for (const Case& c : cases) EXPECT_EQ(heldMediaText(c.files, c.video, c.bytes), c.text) << c.bytes;
}

TEST(MediaHoldsTest, ThePlaceholderTakesTheFilesShapeWithinItsBounds) {
  EXPECT_DOUBLE_EQ(heldMediaHeight(200, 0, 300), 150) << "unknown size: 4:3";
  EXPECT_DOUBLE_EQ(heldMediaHeight(200, 400, 0), 150);
  // 200 × 200 / 400 = 100. The next two would come to 2000 and 10 before the bounds apply.
  EXPECT_DOUBLE_EQ(heldMediaHeight(200, 400, 200), 100);
  EXPECT_DOUBLE_EQ(heldMediaHeight(200, 100, 1000), 240) << "tall pictures are cut to 240";
  EXPECT_DOUBLE_EQ(heldMediaHeight(200, 1000, 50), 60) << "wide ones kept at 60";
}

TEST(MediaHoldsTest, AVanishingRowReportsWhatItLostOnEachLayout) {
  // Each layout is compared with the one just before it: 120 - 80 = 40, then 80 - 100 = -20.
  ShrinkReport report;
  EXPECT_EQ(report.laidOut(120), std::nullopt) << "the first layout reports nothing";
  EXPECT_EQ(report.laidOut(120), std::nullopt);
  EXPECT_EQ(report.laidOut(80), 40);
  EXPECT_EQ(report.laidOut(100), -20) << "a row that grows reports a negative number";
}

}  // namespace
}  // namespace plimo::message_list
