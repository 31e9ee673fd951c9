/*
 * Checks the rules that decide what of a chat plan is shown: sections, bar segments, the current
 * entry, the hidden state and the full text form. Small helpers assemble plan JSON from pieces,
 * plan() parses it, and the rule functions get the result together with a fixed time, kNow, so no
 * result depends on the real clock. One limit runs through the tests: finished or failed work
 * counts as recent for less than one day. The tests on full text also pin the time zone, because
 * the text contains clock times.
 */
#include "app/records/plan_rules.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace plimo {
namespace {

// Seconds since 1970, the same unit as the times in the plan JSON.
constexpr double kNow = 1'700'000'000;

// The body is a run of JSON members without outer braces. If parsing fails, the test is marked
// failed but goes on with an empty plan, so later failures in the same test may just be a
// consequence.
ChatPlan plan(const std::string& body) {
  auto p = ChatPlan::tryParse(Json::parse(R"({"v": 1, "plan_id": "ab12cd34", )" + body + "}"));
  EXPECT_TRUE(p);
  return p.value_or(ChatPlan{});
}

// "more" goes right after the status and must bring its own leading comma, as ended() does.
// item(1, "done", ended(0)) gives id 1, group 1, title "T1", status "done" and ended_at
// 1700000000.000000.
std::string item(int id, const std::string& status, const std::string& more = "", int group = 1) {
  return R"({"id": )" + std::to_string(id) + R"(, "group": )" + std::to_string(group) + R"(, "title": "T)" +
         std::to_string(id) + R"(", "status": ")" + status + "\"" + more + "}";
}

// Ids run upward from first, so items(3, "done", 40) yields 40, 41 and 42. There is no comma at
// either end; the caller joins the runs.
std::string items(int n, const std::string& status, int first = 1) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + item(first + i, status);
  return out;
}

// std::to_string prints six decimals, enough to keep the age 86'399.999 below the one-day limit.
std::string ended(double ageSeconds) { return R"(, "ended_at": )" + std::to_string(kNow - ageSeconds); }

// The limit is strict: at 86'399.999 s the item still counts and its group is shown; at exactly
// 86'400 s it moves to the earlier list and its group, now without entries, disappears.
TEST(PlanRules, FinishedWorkIsRecentUntilExactlyOneDay) {
  struct Case {
    double age;
    bool recent;
  };
  for (const Case& c : {Case{0, true}, Case{86'399, true}, Case{86'399.999, true}, Case{86'400, false},
                        Case{90'000, false}}) {
    SCOPED_TRACE(c.age);
    const ChatPlan p = plan(R"("groups": [{"id": 1, "title": "G"}], "items": [)" + item(1, "done", ended(c.age)) + "]");
    const PlanSections s = planSections(p, kNow);
    EXPECT_EQ(planSummary(p, kNow).done, c.recent ? 1 : 0);
    EXPECT_EQ(s.groups.size(), c.recent ? 1u : 0u);
    EXPECT_EQ(s.earlier.size(), c.recent ? 0u : 1u);
  }
}

TEST(PlanRules, TimesOutsideTheDateRangeCountAsAbsent) {
  // 1e300 and -1e300 are finite numbers, but no date: they must neither count as recent nor sort first.
  const ChatPlan p = plan(R"("groups": [{"id": 1, "title": "G"}], "updated_at": 1e300, "items": [)" +
                          item(1, "done", R"(, "ended_at": 1e300)") + "," + item(2, "done", ended(100000)) + "," +
                          item(3, "doing", R"(, "started_at": -1e300, "created_at": 1e300)") + "]");
  const PlanSections s = planSections(p, kNow);
  ASSERT_EQ(s.earlier.size(), 2u);
  EXPECT_EQ(s.earlier[0].id, 2);  // the unusable end sorts last, like an absent one
  EXPECT_EQ(planSummary(p, kNow).done, 0);
  // Item 3 is open, but its start and creation times are both unusable, so nothing is left to draw
  // attention.
  EXPECT_EQ(planAttention(p), 0);
  const std::string text = planAsText(p, kNow);
  EXPECT_EQ(text.find("từ"), std::string::npos) << text;
  // With updated_at unusable, the last line has no update time and consists of the hint alone.
  EXPECT_EQ(text.substr(text.rfind('\n') + 1), "gõ /plan để xem lại");
}

// Finished items take no segment: the three done ones in the first plan leave the count at 20 + 10
// + 9 + 1 = 40.
TEST(PlanRules, BarSegmentsOnePerEntryUpToFortyThenWeighted) {
  const std::string groups = R"("groups": [{"id": 1, "title": "G"}], )";
  const std::string running = R"("unfiled": [{"title": "U", "job": {"id": "j1", "state": "running"}}], )";
  // 39 items and a running unfiled job: 40 entries, each its own segment.
  const ChatPlan forty = plan(groups + running + R"("items": [)" + items(20, "pending") + "," +
                              items(10, "review", 21) + "," + items(9, "doing", 31) + "," + items(3, "done", 40) + "]");
  const std::vector<PlanSegment> s40 = planBarSegments(forty);
  ASSERT_EQ(s40.size(), 40u);
  // Segments are grouped by status, not by input order: 0 to 9 are doing (nine items and the
  // running job), 10 to 19 review, 20 to 39 pending.
  EXPECT_EQ(s40.front(), PlanSegment(PlanStatus::doing, 1));
  EXPECT_EQ(s40[10], PlanSegment(PlanStatus::review, 1));
  EXPECT_EQ(s40.back(), PlanSegment(PlanStatus::pending, 1));
  // One more pending item makes 41 entries, so they merge into one weighted segment per status;
  // the weights 10, 10 and 21 add up to 41.
  const ChatPlan fortyOne = plan(groups + running + R"("items": [)" + items(21, "pending") + "," +
                                 items(10, "review", 22) + "," + items(9, "doing", 32) + "]");
  const std::vector<PlanSegment> want = {
      {PlanStatus::doing, 10}, {PlanStatus::review, 10}, {PlanStatus::pending, 21}};
  EXPECT_EQ(planBarSegments(fortyOne), want);
}

// A plan drops one candidate at a time to expose the next in rank: item 2 in progress wins over
// the running job, and the job wins over item 1 in review.
TEST(PlanRules, CurrentPrefersDoingThenRunningJobThenReviewThenPending) {
  const std::string groups = R"("groups": [{"id": 2, "title": "B"}, {"id": 1, "title": "A"}], )";
  const std::string running = R"("unfiled": [{"title": "U", "job": {"id": "j1", "state": "running"}}], )";
  auto current = [](const ChatPlan& p) { return planCurrent(p); };
  auto c1 = current(plan(groups + running + R"("items": [)" + item(1, "review") + "," + item(2, "doing") + "]"));
  ASSERT_TRUE(c1 && c1->item);
  EXPECT_EQ(c1->item->id, 2);
  auto c2 = current(plan(groups + running + R"("items": [)" + item(1, "review") + "]"));
  ASSERT_TRUE(c2 && c2->unfiled);
  EXPECT_EQ(c2->label, "Chưa xếp");
  // Group order decides before the item list: item 5 is in group 2, which comes first.
  auto c3 = current(plan(groups + R"("items": [)" + item(4, "pending") + "," + item(6, "deployed") + "," +
                         item(5, "pending", "", 2) + "]"));
  ASSERT_TRUE(c3 && c3->item);
  EXPECT_EQ(c3->item->id, 5);
  // A pending item is current merely as the next one to start, which this flag tells apart from
  // work under way.
  EXPECT_TRUE(c3->upNext);
  EXPECT_EQ(c3->label, "B");
  // Deployed work does not qualify as current, even when nothing else is there.
  EXPECT_FALSE(current(plan(groups + R"("items": [)" + item(6, "deployed") + "]")));
}

// With no work going on, the row shows the recent failure that ended last. On equal end times the
// earlier entry stays, here "a". A failure exactly one day old no longer counts, and the plan then
// needs no row.
TEST(PlanRules, RowCurrentFallsBackToTheLastRecentFailure) {
  auto failed = [](const std::string& id, double age) {
    return R"({"title": ")" + id + R"(", "job": {"id": ")" + id + R"(", "state": "failed", "ended_at": )" +
           std::to_string(static_cast<int64_t>(kNow - age)) + "}}";
  };
  const ChatPlan same = plan(R"("unfiled": [)" + failed("a", 60) + "," + failed("b", 60) + "]");
  auto c = planRowCurrent(same, kNow);
  ASSERT_TRUE(c && c->unfiled);
  EXPECT_EQ(c->unfiled->title, "a");
  EXPECT_TRUE(planNeedsRow(same, kNow));
  const ChatPlan old = plan(R"("unfiled": [)" + failed("a", 86'400) + "]");
  EXPECT_FALSE(planRowCurrent(old, kNow));
  EXPECT_FALSE(planNeedsRow(old, kNow));
  const ChatPlan done = plan(R"("unfiled": [{"title": "d", "job": {"id": "d", "state": "done"}}])");
  // A finished job without an end time still lands in the third count, but does not make the plan
  // need a row.
  EXPECT_EQ(unfiledCounts(done, kNow), (UnfiledCounts{0, 0, 1}));
  EXPECT_FALSE(planNeedsRow(done, kNow));
}

TEST(PlanRules, HiddenPlanShowsAgainOnlyOnNewActivity) {
  const ChatPlan p = plan(R"("groups": [{"id": 1, "title": "G"}], "items": [)" +
                          item(1, "doing", R"(, "started_at": 1000, "ended_at": 5000)") + "," +
                          item(2, "done", R"(, "created_at": 900, "ended_at": 9000)") + "]");
  // A hide time of 0 lets the plan through, even one without items.
  EXPECT_TRUE(planShownAfter(plan(R"("items": [])"), 0));
  // The value is the start of open item 1; neither its own end at 5000 nor the end of finished
  // item 2 at 9000 counts.
  EXPECT_EQ(planAttention(p), 1000);
  // Activity must be strictly later than the hide time: 1000 against 1000 stays hidden, 1000
  // against 999.5 shows.
  EXPECT_FALSE(planShownAfter(p, 1000));
  EXPECT_TRUE(planShownAfter(p, 999.5));
  EXPECT_FALSE(planShownAfter(p, 2000));  // finishing item 2 at 9000 does not bring it back
}

// Sets the process time zone to UTC for the expected clock times and puts the old one back
// afterwards, so other tests in the same process are not affected.
class PlanText : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied into a string because the pointer from getenv may become invalid once setenv replaces
    // the variable.
    _oldTz = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    // A variable that was unset is removed again, since an empty TZ is not the same as none.
    if (_oldTz) setenv("TZ", _oldTz->c_str(), 1); else unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> _oldTz;
};

// The header's 5 in progress are the running job u1, items 1 and 2, and items 4 and 5, as deployed
// and review count too. The 2 failures are the lost job u2 and item 2, whose job failed while the
// item stays in progress. Group 3 has no heading because its work is over: item 7 goes into the
// 24-hour line and item 8 is too old. Old failure u3 and finished job u4 appear nowhere.
TEST_F(PlanText, WholePlanReadsExactly) {
  // kNow is 22:13:20 UTC.
  const ChatPlan p = plan(R"(
    "updated_at": 1699999800.4,
    "groups": [{"id": 1, "title": "Giao diện"}, {"id": 2, "title": "Máy chủ"}, {"id": 3, "title": "Cũ"}],
    "items": [
      {"id": 3, "group": 1, "title": "Nút gửi", "status": "pending"},
      {"id": 1, "group": 1, "title": "Thanh ghim", "status": "doing", "started_at": 1699996400,
       "note": "gần xong"},
      {"id": 2, "group": 1, "title": "Bảng", "status": "doing",
       "job": {"id": "j2", "state": "failed", "exit_code": 2, "started_at": 1699990000, "ended_at": 1699991000}},
      {"id": 4, "group": 2, "title": "API", "status": "deployed", "ended_at": 1699992000},
      {"id": 5, "group": 2, "title": "Kiểm", "status": "review"},
      {"id": 6, "group": 2, "title": "Xong rồi", "status": "done", "ended_at": 1699999000},
      {"id": 7, "group": 3, "title": "Bỏ", "status": "cancelled", "ended_at": 1699998000},
      {"id": 8, "group": 3, "title": "Lâu rồi", "status": "done", "ended_at": 1600000000}
    ],
    "unfiled": [
      {"title": "Dọn log", "job": {"id": "u1", "state": "running", "started_at": 1699999200}},
      {"title": "Sao lưu", "job": {"id": "u2", "state": "lost", "ended_at": 1699999500}},
      {"title": "Cũ lắm", "job": {"id": "u3", "state": "failed", "ended_at": 1600000000}},
      {"title": "Đã xong", "job": {"id": "u4", "state": "done"}}
    ])");
  const std::string want =
      "📋 Kế hoạch · 5 đang làm · 1 chờ · 2 lỗi\n"
      "▸ Chưa xếp\n"
      "🔄 Dọn log · việc độc lập u1 · từ 22:00\n"
      "⚠️ Sao lưu · việc độc lập u2 · lỗi\n"
      "▸ Giao diện (2 đang làm · 1 chờ)\n"
      "🔄 1. Thanh ghim · từ 21:13 — gần xong\n"
      "⚠️ 2. Bảng · lỗi (thoát mã 2)\n"
      "⏳ 3. Nút gửi\n"
      "▸ Máy chủ (2 đang làm)\n"
      "🚀 4. API · lên 20:00\n"
      "👀 5. Kiểm\n"
      "✅ 24 giờ qua: 1 xong · 1 huỷ\n"
      "Cập nhật 22:10 · gõ /plan để xem lại";
  EXPECT_EQ(planAsText(p, kNow), want);
}

// The one item ended 90'000 s ago, past the one-day limit, so it does not even get a 24-hour line.
TEST_F(PlanText, PlanWithNothingLeftIsTwoLines) {
  const ChatPlan p = plan(R"("groups": [{"id": 1, "title": "G"}], "items": [)" + item(1, "done", ended(90'000)) + "]");
  EXPECT_EQ(planAsText(p, kNow), "📋 Kế hoạch · không còn việc đang mở ✅\ngõ /plan để xem lại");
}

// Plan items are addressed by number and unfiled jobs by job id; both forms add the title.
TEST(PlanRules, ActionTexts) {
  PlanItem it;
  it.id = 7;
  it.title = "Sửa lỗi";
  UnfiledJob job{"Dọn", PlanJob{}};
  job.job.id = "ab_1";
  EXPECT_EQ(planAskPrefix(it), "Về việc #7 “Sửa lỗi”: ");
  EXPECT_EQ(planAskJobPrefix(job), "Về việc độc lập ab_1 “Dọn”: ");
  EXPECT_EQ(planStopText(job), "✖️ Dừng việc độc lập ab_1: Dọn");
  EXPECT_EQ(planCancelText(it), "✖️ Huỷ việc #7 trong kế hoạch: Sửa lỗi");
  EXPECT_EQ(planDoFirstText(it), "▶️ Làm trước việc #7 trong kế hoạch: Sửa lỗi");
  EXPECT_EQ(statusLabel(PlanStatus::done, false), "Xong");
  // The second argument marks a failure and overrides the status, here even a cancelled one.
  EXPECT_EQ(statusLabel(PlanStatus::cancelled, true), "Lỗi");
}

}  // namespace
}  // namespace plimo
