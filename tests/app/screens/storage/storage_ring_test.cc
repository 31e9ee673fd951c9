// The usage ring and the quota bar in a real window: the opening sweep ends drawn, arcs take their
// kind's colour, a tap names the arc under it, and the quota texts follow the fill level.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <string>
#include <vector>

#include "app/localisation/localisation.h"
#include "app/screens/storage/storage_quota_bar.h"
#include "app/screens/storage/storage_ring.h"
#include "tests/app/controls/controls_gtk.h"
#include "tests/support/loop_until.h"

namespace plimo::testing {
namespace {

using storage::StorageQuotaBar;
using storage::StorageRing;

StorageSummary summaryOf(int64_t used, int64_t quota, double pct) {
  StorageSummary s;
  s.used = used;
  s.quota = quota;
  s.free = quota - used;
  s.pct = pct;
  s.categories = {{"photo", 3 << 20, 3, 0, 0}, {"video", 1 << 20, 1, 0, 0}, {"file", 0, 0, 0, 0}};
  return s;
}

class StorageRingTest : public ::testing::Test {
 protected:
  ThemeOnScreen theme;
  Gtk::Window window;
};

TEST_F(StorageRingTest, TheRingSweepsOpenAndATapNamesTheArcUnderIt) {
  std::vector<std::string> taps;
  StorageSummary s = summaryOf(4 << 20, 100 << 20, 4);
  StorageRing ring(s.categories, s.used, [&](const std::string& key) { taps.push_back(key); },
                   PlimoPalette::current().text);
  window.add(ring);
  window.show_all();
  ASSERT_TRUE(runUntil([&] { return ring.progress() == 1.0; }));
  settle();
  auto picture = snapshot(ring);
  savePicture(snapshot(window), "storage_ring");
  // Photos fill three quarters from the top, clockwise: the right side is theirs, the left video's.
  EXPECT_TRUE(near(pixelAt(picture, 78 + 70, 78), 0xFF14B8A6, 8));
  EXPECT_TRUE(near(pixelAt(picture, 78, 78 + 70), 0xFF14B8A6, 8));
  EXPECT_TRUE(near(pixelAt(picture, 78 - 70, 78 - 20), 0xFF8B5CF6, 8));
  EXPECT_EQ(ring.usedText(), "4 MB");
  ring.tapAt(78 + 60, 78);
  ring.tapAt(78 - 60, 78 - 10);
  ring.tapAt(78, 78);
  EXPECT_EQ(taps, (std::vector<std::string>{"photo", "video"}));

  // A rebuild redraws at once and counts the number to the new use.
  ring.update({{"file", 10, 1, 0, 0}}, 2 << 20, PlimoPalette::current().text);
  EXPECT_EQ(ring.progress(), 1.0);
  ASSERT_TRUE(runUntil([&] { return ring.usedText() == "2 MB"; }));
}

TEST_F(StorageRingTest, AnEmptySummaryDrawsTheTrackAndTapsDoNothing) {
  std::vector<std::string> taps;
  StorageRing ring({{"photo", 0, 0, 0, 0}}, 0, [&](const std::string& key) { taps.push_back(key); },
                   PlimoPalette::current().text);
  window.add(ring);
  window.show_all();
  settle();
  auto picture = snapshot(ring);
  savePicture(picture, "storage_ring_empty");
  EXPECT_TRUE(near(pixelAt(picture, 78 + 70, 78), palette::line(), 8));
  ring.tapAt(78 + 60, 78);
  EXPECT_TRUE(taps.empty());
  EXPECT_EQ(ring.usedText(), "0 B");
}

TEST_F(StorageRingTest, QuotaTextsFollowTheFillLevel) {
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 16);
  column.set_border_width(16);
  column.set_size_request(360, -1);
  StorageQuotaBar normal(summaryOf(int64_t{1} << 30, int64_t{5} << 30, 20), true);
  StorageQuotaBar almost(summaryOf(int64_t{9} << 30, int64_t{10} << 30, 90), false);
  StorageQuotaBar full(summaryOf(int64_t{10} << 30, int64_t{10} << 30, 100), true);
  StorageQuotaBar none(summaryOf(0, 0, 0), false);
  for (StorageQuotaBar* bar : {&normal, &almost, &full, &none}) column.pack_start(*bar, Gtk::PACK_SHRINK);
  window.add(column);
  window.show_all();
  settle();
  savePicture(snapshot(window), "storage_quota_bars");
  EXPECT_EQ(normal.usedText(), "1 GB / 5 GB");
  EXPECT_EQ(normal.freeText(), "còn 4 GB");
  EXPECT_EQ(almost.freeText(), "còn 1 GB · sắp đầy");
  EXPECT_EQ(full.freeText(), "Đã hết dung lượng");
  EXPECT_DOUBLE_EQ(normal.fraction(), 0.2);
  EXPECT_DOUBLE_EQ(none.fraction(), 0.0);
}

}  // namespace
}  // namespace plimo::testing
