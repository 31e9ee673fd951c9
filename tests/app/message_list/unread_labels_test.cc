/*
 * Checks the Vietnamese wording for unread counts, durations, typing and working bots, mostly
 * through tables of inputs and expected strings. The texts follow a current language that outlives
 * a single test, so the test that switches to English has to put Vietnamese back.
 */
#include "app/message_list/unread_labels.h"

#include <gtest/gtest.h>

#include "app/localisation/localisation.h"

namespace plimo::message_list {
namespace {

TEST(UnreadLabelsTest, CountsAboveNinetyNineAreCut) {
  const std::pair<int64_t, const char*> cases[] = {{0, "0"}, {7, "7"}, {99, "99"}, {100, "99+"}, {12345, "99+"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(unreadCountLabel(n), text) << n;
  // The divider cuts its number at 99 as the count label does, but zero gets a sentence of its own
  // instead of a "0".
  EXPECT_EQ(unreadDividerText(3), "3 tin chưa đọc");
  EXPECT_EQ(unreadDividerText(250), "99+ tin chưa đọc");
  EXPECT_EQ(unreadDividerText(0), "Đã đọc hết");
}

TEST(UnreadLabelsTest, WorkingTimesReadInSecondsMinutesOrHours) {
  struct Case {
    int64_t seconds;
    const char* full;
    const char* brief;
  };
  // Negative seconds read as zero. Below an hour the full form pads the seconds to two digits and
  // the brief form drops them: 125 is 2 * 60 + 5, so "2 phút 05 giây" and "2 phút". From 3600 on
  // both forms agree, with padded minutes and the leftover seconds cut.
  const Case cases[] = {
      {-4, "0 giây", "0 giây"},
      {59, "59 giây", "59 giây"},
      {60, "1 phút 00 giây", "1 phút"},
      {125, "2 phút 05 giây", "2 phút"},
      {3599, "59 phút 59 giây", "59 phút"},
      {3600, "1 giờ 00 phút", "1 giờ 00 phút"},
      {3725, "1 giờ 02 phút", "1 giờ 02 phút"},
      {36000 + 59 * 60, "10 giờ 59 phút", "10 giờ 59 phút"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(workedFor(c.seconds), c.full) << c.seconds;
    EXPECT_EQ(workedForBrief(c.seconds), c.brief) << c.seconds;
  }
  const int64_t since = 59;
  EXPECT_EQ(workingHeader(&since), "Đang làm việc · 59 giây");
  // A null pointer means no known duration, which differs from zero seconds: the separator goes
  // away together with the time.
  EXPECT_EQ(workingHeader(nullptr), "Đang làm việc");
}

TEST(UnreadLabelsTest, AfterTheTurnTimesReadInWholeMinutes) {
  // Unlike workedFor, anything under a minute, negatives included, reads "< 1 phút", minutes are
  // not padded, and a whole hour leaves them out: 7200 gives "2 giờ", 7260 gives "2 giờ 1 phút".
  const std::pair<int64_t, const char*> cases[] = {{-5, "< 1 phút"}, {59, "< 1 phút"},  {60, "1 phút"},
                                                   {3599, "59 phút"}, {3600, "1 giờ"},   {3725, "1 giờ 2 phút"},
                                                   {7200, "2 giờ"},   {7260, "2 giờ 1 phút"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(minuteDuration(seconds), text) << seconds;
}

TEST(UnreadLabelsTest, TypingKindsReadAsTheirActivity) {
  struct Case {
    const char* kind;
    const char* group;
    const char* person;
  };
  // An empty or unlisted kind, such as "choose_sticker", falls back to the typing text.
  const Case cases[] = {
      {"typing", "đang soạn", "đang gõ…"},
      {"", "đang soạn", "đang gõ…"},
      {"upload_photo", "đang gửi ảnh", "đang gửi ảnh…"},
      {"upload_document", "đang gửi tệp", "đang gửi tệp…"},
      {"upload_video", "đang gửi video", "đang gửi video…"},
      {"record_video", "đang gửi video", "đang gửi video…"},
      {"upload_voice", "đang ghi âm", "đang ghi tin thoại…"},
      {"record_voice", "đang ghi âm", "đang ghi tin thoại…"},
      {"choose_sticker", "đang soạn", "đang gõ…"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(typingText(c.kind), c.group) << c.kind;
    EXPECT_EQ(personTypingText(c.kind), c.person) << c.kind;
  }
}

// Headers and tiles: a person's line is the person's text alone; a bot's or group's is followed by
// the dots and reads "đang làm việc" while a bot works, whatever the kind.
TEST(UnreadLabelsTest, TheOneLineTypingTextFollowsWhoTypesAndWhetherABotWorks) {
  struct Case {
    const char* kind;
    bool person;
    bool working;
    TypingLine want;
  };
  // The person flag wins over the working flag, as the fourth row shows. A person's text already
  // ends in an ellipsis, so its dots flag is false; the last string carries the ellipsis in both
  // cases.
  const Case cases[] = {
      {"typing", true, false, {"đang gõ…", false, "đang gõ…"}},
      {"upload_voice", true, false, {"đang ghi tin thoại…", false, "đang ghi tin thoại…"}},
      {"record_video", true, false, {"đang gửi video…", false, "đang gửi video…"}},
      {"upload_photo", true, true, {"đang gửi ảnh…", false, "đang gửi ảnh…"}},
      {"typing", false, false, {"đang soạn", true, "đang soạn…"}},
      {"upload_voice", false, false, {"đang ghi âm", true, "đang ghi âm…"}},
      {"record_video", false, false, {"đang gửi video", true, "đang gửi video…"}},
      {"upload_document", false, false, {"đang gửi tệp", true, "đang gửi tệp…"}},
      {"upload_document", false, true, {"đang làm việc", true, "đang làm việc…"}},
      {"typing", false, true, {"đang làm việc", true, "đang làm việc…"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(typingLine(c.kind, c.person, c.working), c.want) << c.kind << " person " << c.person << " working " << c.working;
  }
}

TEST(UnreadLabelsTest, SixJobsSwitchToTheCompactListWithItsCount) {
  EXPECT_FALSE(compactJobList(5));
  EXPECT_EQ(jobListHeading(5), "Làm độc lập");
  EXPECT_TRUE(compactJobList(6));
  EXPECT_EQ(jobListHeading(6), "Làm độc lập · 6 việc");
}

TEST(UnreadLabelsTest, AWorkingCardIsSpokenAsOneLabel) {
  const int64_t since = 59;
  EXPECT_EQ(workingSpoken(&since, "", {}), "Bot đang làm việc · 59 giây");
  // Without a start time the duration is left out. Semicolons part the jobs and commas the details
  // of one job, so a job with no time and an empty detail is spoken as its name alone.
  EXPECT_EQ(workingSpoken(nullptr, "Đọc tệp", {{"Tìm kiếm", 125, "trang 2"}, {"Tóm tắt", std::nullopt, ""}}),
            "Bot đang làm việc: Đọc tệp. Làm độc lập: Tìm kiếm, đã chạy 2 phút 05 giây, trang 2; Tóm tắt");
  // Six jobs bring the count into the spoken heading too, yet every job is still named.
  const std::vector<SpokenJob> six(6, SpokenJob{"J", std::nullopt, ""});
  EXPECT_EQ(workingSpoken(nullptr, "", six), "Bot đang làm việc. Làm độc lập, 6 việc: J; J; J; J; J; J");
}

TEST(UnreadLabelsTest, EnglishTextsComeFromTheCatalogue) {
  setCurrentLanguage("en");
  EXPECT_EQ(unreadDividerText(3), "3 unread");
  EXPECT_EQ(workedFor(125), "2 min 05 s");
  // EXPECT failures do not end the test, so this line still runs after one; an ASSERT above it
  // could return early and leave English set for later tests.
  setCurrentLanguage("vi");
}

}  // namespace
}  // namespace plimo::message_list
