// The shared storage figures: size texts in both languages, kind names and colours, fill levels,
// the ring's arcs and which arc a tap lands on.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "app/localisation/localisation.h"
#include "app/screens/storage/storage_figures.h"
#include "app/screens/storage/storage_files_view.h"
#include "app/screens/storage/storage_tile.h"

namespace plimo::storage {
namespace {

// Calls the storage helpers with literal values and compares the results, without a window or a
// service. The texts depend on a current language shared by the tests, so the teardown sets
// Vietnamese again after a test that switched to English. The test of kind names sets no language
// itself and expects Vietnamese. What storageArcs returns is also what arcAt takes, so the arc
// test and the tap test cover two steps of one path.
class StorageFiguresTest : public ::testing::Test {
 protected:
  void TearDown() override { setCurrentLanguage("vi"); }
};

TEST_F(StorageFiguresTest, SizeTextsRoundTheExactQuotientAndUseTheLanguagesSeparator) {
  setCurrentLanguage("en");
  // Whole quotients have no decimal, but 1025 / 1024 = 1.00098 shows "1.0". The unit is chosen
  // before rounding: 1048575 bytes are 1023.999 KB, hence "1024 KB" and not "1 MB". So is the
  // decimal: 99.97 MB is below 100 and becomes "100.0". GB is the largest unit, so 5 << 40 gives
  // 5120 GB.
  const std::pair<int64_t, const char*> rows[] = {
      {0, "0 B"},          {1023, "1023 B"},         {1024, "1 KB"},         {1025, "1.0 KB"},
      {1536, "1.5 KB"},    {102400, "100 KB"},       {1048575, "1024 KB"},   {1073741824, "1 GB"},
      {1610612736, "1.5 GB"}, {-5, "-5 B"},          {int64_t{5} << 40, "5120 GB"},
      {static_cast<int64_t>(99.97 * 1048576), "100.0 MB"},
  };
  for (const auto& [bytes, text] : rows) EXPECT_EQ(gbText(bytes), text) << bytes;
  setCurrentLanguage("vi");
  EXPECT_EQ(gbText(1536), "1,5 KB");
  EXPECT_EQ(goneFileText("video", 0), "Tệp đã xoá · 0 B");
  EXPECT_EQ(goneFileText("photo", 1536), "Ảnh đã xoá · 1,5 KB");
}

TEST_F(StorageFiguresTest, UnknownKindsAreNamedAndColouredAsOther) {
  EXPECT_EQ(storageName("photo"), "Ảnh");
  EXPECT_EQ(storageName("voice"), "Tin thoại");
  EXPECT_EQ(storageName("sticker"), "Khác");
  EXPECT_EQ(storageKindColors("sticker"), storageKindColors("other"));
  EXPECT_EQ(storageKindColors("photo"), (std::pair<Argb, Argb>{0xFF14B8A6, 0xFF0D9488}));
}

TEST_F(StorageFiguresTest, FillLevelsStartAtNinetyAndAHundred) {
  EXPECT_EQ(fillLevel(89.999), FillLevel::normal);
  EXPECT_EQ(fillLevel(90), FillLevel::almostFull);
  EXPECT_EQ(fillLevel(100), FillLevel::full);
  // NaN makes ordered comparisons false, so the order of the checks in fillLevel decides this
  // result.
  EXPECT_EQ(fillLevel(std::nan("")), FillLevel::normal);
}

StorageCategory kind(const char* key, int64_t bytes) { return StorageCategory{key, bytes, 1, 0, 0}; }

TEST_F(StorageFiguresTest, ArcsShareTheCircleWithGapsBetweenNeighbours) {
  constexpr double pi = std::numbers::pi;
  // Two degrees, half taken from each end of an arc. Two equal halves of 180 degrees therefore
  // sweep 178, starting 1 and 181 degrees clockwise from the top (-pi / 2). The sliver's share,
  // 360 / 1001 = 0.36 degrees, is smaller than the gap, so its sweep stops at 0 instead of going
  // negative.
  constexpr double gap = 2 * pi / 180;
  struct Row {
    const char* what;
    std::vector<StorageCategory> categories;
    std::vector<StorageArc> arcs;
  };
  const std::vector<Row> rows = {
      {"none above zero", {kind("photo", 0)}, {}},
      {"one alone closes the circle", {kind("photo", 0), kind("file", 10)}, {{"file", -pi / 2, 2 * pi}}},
      {"two halves",
       {kind("photo", 5), kind("file", 5)},
       {{"photo", gap / 2 - pi / 2, pi - gap}, {"file", gap / 2 - pi / 2 + pi, pi - gap}}},
      {"a sliver draws nothing but keeps its share",
       {kind("photo", 1000), kind("voice", 1)},
       {{"photo", gap / 2 - pi / 2, 1000 * 2 * pi / 1001 - gap}, {"voice", gap / 2 - pi / 2 + 1000 * 2 * pi / 1001, 0}}},
  };
  for (const Row& row : rows) {
    std::vector<StorageArc> arcs = storageArcs(row.categories);
    // Must stop the test on a mismatch, since the loop indexes both lists.
    ASSERT_EQ(arcs.size(), row.arcs.size()) << row.what;
    for (size_t i = 0; i < arcs.size(); ++i) {
      EXPECT_EQ(arcs[i].key, row.arcs[i].key) << row.what;
      EXPECT_NEAR(arcs[i].start, row.arcs[i].start, 1e-12) << row.what;
      EXPECT_NEAR(arcs[i].sweep, row.arcs[i].sweep, 1e-12) << row.what;
    }
  }
}

TEST_F(StorageFiguresTest, ATapCountsOnTheRingsBandAndNotInAGapOrTheHole) {
  std::vector<StorageArc> arcs = storageArcs({kind("photo", 5), kind("file", 5)});
  // Straight right of the centre lies in the first half (it runs clockwise from the top).
  const double c = kRingSize / 2;
  // Both edges of the band, 55 and 78 from the centre, still count.
  EXPECT_EQ(arcAt(arcs, c + 55, c), "photo");
  EXPECT_EQ(arcAt(arcs, c + 78, c), "photo");
  EXPECT_EQ(arcAt(arcs, c + 54.9, c), "");
  EXPECT_EQ(arcAt(arcs, c + 78.1, c), "");
  EXPECT_EQ(arcAt(arcs, c - 60, c), "file");
  // Straight up is the gap between the two.
  EXPECT_EQ(arcAt(arcs, c, c - 60), "");
  EXPECT_EQ(arcAt({}, c + 60, c), "");
}

TEST_F(StorageFiguresTest, VideoDurationsShowMinutesAndTwoDigitSeconds) {
  EXPECT_EQ(durationText(65), "1:05");
  EXPECT_EQ(durationText(600), "10:00");
  EXPECT_EQ(durationText(0), "0:00");
}

}  // namespace
}  // namespace plimo::storage
