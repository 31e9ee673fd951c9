// The rules of a chat tile without a display: the second line's precedence, the preview of a last
// message, the short date, the marks on the right and the badge's text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/controls/tile_subtitle.h"
#include "app/localisation/localisation.h"

namespace plimo::testing {
namespace {

// Feeds hand-built messages and facts to the functions that decide what a chat tile shows, and
// compares the answers with fixed values. The builders `theirs`, `mine` and `fromMember` make the
// messages, and most tests run a table of named cases through one function, so a failure prints
// the case's name. The expected texts are Vietnamese unless a test says otherwise, and the
// language is set for the whole process, so a test that changes it sets "vi" again.
ChatMessage theirs(std::string text) { return ChatMessage{.id = 7, .fromBot = true, .text = std::move(text)}; }
// Carries id 7 like the other builders; the read ticks are tested against that number.
ChatMessage mine(std::string text) { return ChatMessage{.id = 7, .fromBot = false, .text = std::move(text)}; }
// Starts from `theirs`, so a member's message also counts as incoming; only the filled-in sender
// tells the two apart.
ChatMessage fromMember(std::string name, std::string text) {
  ChatMessage m = theirs(std::move(text));
  m.from = MessageSender{.id = 3, .username = "u3", .name = std::move(name)};
  return m;
}

TEST(TileSubtitleTest, EachLineGivesWayToTheOnesBeforeIt) {
  setCurrentLanguage("vi");
  const ChatMessage own = mine("chào");
  const ChatMessage other = theirs("xin chào\nbạn");
  const ChatMessage member = fromMember("Lan", "tối nay?");
  const ChatMessage start = mine("/start");
  // `facts` points at the messages above instead of holding them, so they must stay alive until
  // the loop has run.
  struct Case {
    const char* name;
    SubtitleFacts facts;
    Subtitle want;
  };
  // A row that tests precedence sets the winning fact together with lower ones: typing, live call,
  // draft, start mark, own message, then the preview. Line breaks become spaces, as "a\nb" turns
  // into "a b". The selected chat passes over its draft, and the sender's name appears only when
  // `group` is set.
  const std::vector<Case> cases = {
      {"typing over everything",
       {.typing = true, .liveCall = true, .draft = "nháp", .last = &own, .group = true},
       {SubtitleKind::typing, ""}},
      {"a live call over the draft",
       {.liveCall = true, .draft = "nháp", .last = &own, .group = true},
       {SubtitleKind::liveCall, "Đang gọi nhóm"}},
      {"the draft over the start mark", {.draft = "a\nb", .last = &start, .startMark = true}, {SubtitleKind::draft, "a b"}},
      {"the selected chat's draft is not shown", {.draft = "nháp", .selected = true, .last = &own}, {SubtitleKind::own, "Bạn: chào"}},
      {"the start mark over the own message", {.last = &start, .startMark = true}, {SubtitleKind::startMark, "Đã bắt đầu trò chuyện"}},
      {"the own message over the plain preview", {.last = &own}, {SubtitleKind::own, "Bạn: chào"}},
      {"the own message in saved messages is plain", {.last = &own, .savedChat = true}, {SubtitleKind::preview, "chào"}},
      {"another side's message is the preview on one line", {.last = &other}, {SubtitleKind::preview, "xin chào bạn"}},
      {"a group member's message leads with the name", {.last = &member, .group = true}, {SubtitleKind::sender, "Lan: tối nay?"}},
      {"a sender outside a group is not named", {.last = &member}, {SubtitleKind::preview, "tối nay?"}},
      {"nothing to show", {}, {SubtitleKind::none, ""}},
      {"a draft without a message", {.draft = "x"}, {SubtitleKind::draft, "x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tileSubtitle(c.facts), c.want) << c.name;
}

TEST(TileSubtitleTest, TheOwnLineFollowsTheLanguage) {
  setCurrentLanguage("en");
  const ChatMessage own = mine("hi");
  EXPECT_EQ(tileSubtitle({.last = &own}).text, "You: hi");
  // Put back because the language outlasts this test.
  setCurrentLanguage("vi");
}

TEST(TileSubtitleTest, TheTypingLineSaysWhatThePersonOrBotDoes) {
  setCurrentLanguage("vi");
  // The second argument chooses between two wordings of the same action: "typing" reads "đang gõ…"
  // when true and "đang soạn" when false. The third matters too: with the second false,
  // "upload_document" changes from "đang gửi tệp" to "đang làm việc".
  EXPECT_EQ(typingText("typing", true, false), "đang gõ…");
  EXPECT_EQ(typingText("upload_photo", true, true), "đang gửi ảnh…");
  EXPECT_EQ(typingText("record_voice", true, false), "đang ghi tin thoại…");
  EXPECT_EQ(typingText("typing", false, false), "đang soạn");
  EXPECT_EQ(typingText("upload_document", false, false), "đang gửi tệp");
  EXPECT_EQ(typingText("upload_document", false, true), "đang làm việc");
  // A voice being sent and a video being recorded read as the chat header reads them.
  EXPECT_EQ(typingText("upload_voice", true, false), "đang ghi tin thoại…");
  EXPECT_EQ(typingText("record_video", true, false), "đang gửi video…");
  EXPECT_EQ(typingText("upload_voice", false, false), "đang ghi âm");
  EXPECT_EQ(typingText("record_video", false, false), "đang gửi video");
}

TEST(TilePreviewTest, FilesVoiceAudioAndCallsReadAsTheirLabels) {
  auto withFile = [](std::string kind, std::string name, std::string text, VoiceInfo voice = {}) {
    ChatMessage m = theirs(std::move(text));
    m.file = ChatFile{.kind = std::move(kind), .name = std::move(name), .voice = std::move(voice)};
    return m;
  };
  // The text is left empty, so the preview can come only from the call line.
  auto withCall = [](CallLine line) {
    ChatMessage m = theirs("");
    m.call = std::move(line);
    return m;
  };
  // Holds the message by value, so the loop can pass its address without anything else keeping it
  // alive.
  struct Case {
    const char* name;
    ChatMessage message;
    std::string want;
  };
  // Voice lengths are in milliseconds and call lengths in seconds: 65,400 ms reads 1:05, 3,725,000
  // ms is 3,725 s and reads 1:02:05, and a call of 70 reads 1:10. A caption of blanks counts as no
  // text, so the file name shows. Voice and audio keep their label and add the caption after a
  // dot, whereas a photo's caption replaces the file name.
  const std::vector<Case> cases = {
      {"markup is dropped", theirs("**đậm** và `mã`"), "đậm và mã"},
      {"a file without text shows its name", withFile("document", "bao-cao.pdf", "  "), "📎 bao-cao.pdf"},
      {"a file with text shows the text", withFile("photo", "a.jpg", "ảnh đây"), "ảnh đây"},
      {"a voice message shows its length", withFile("voice", "v.ogg", "", VoiceInfo{.durationMs = 65'400}), "🎤 1:05"},
      {"a long voice message shows hours", withFile("voice", "v.ogg", "", VoiceInfo{.durationMs = 3'725'000}), "🎤 1:02:05"},
      {"a voice message of unknown length", withFile("voice", "v.ogg", "nghe\nnhé"), "🎤 — · nghe nhé"},
      {"audio with title and performer",
       withFile("audio", "s.mp3", "", VoiceInfo{.title = "Bài ca", .performer = "Ca sĩ"}),
       "🎵 Bài ca · Ca sĩ"},
      {"audio without a title shows the file name", withFile("audio", "s.mp3", "hay"), "🎵 s.mp3 · hay"},
      {"a call line shows the call", withCall(CallLine{.id = "c1", .outcome = "answered", .duration = 70}),
       "Cuộc gọi đi · 1:10"},
      {"a missed call line", withCall(CallLine{.id = "c2", .incoming = true, .outcome = "missed"}), "Cuộc gọi nhỡ"},
  };
  for (const Case& c : cases) EXPECT_EQ(messagePreview(&c.message), c.want) << c.name;
  // A chat without a last message passes null and gets an empty preview.
  EXPECT_EQ(messagePreview(nullptr), "");
}

TEST(TilePreviewTest, TheStartMarkIsTheOwnStartOfAChatThatIsNotAPerson) {
  BotInfo bot{.id = 5, .username = "helper"};
  // Copied before the flag is set, so the two differ in `isPerson` alone and the refusal below can
  // have no other cause.
  BotInfo person = bot;
  person.isPerson = true;
  const ChatMessage start = mine("/start");
  const ChatMessage addressed = mine("/start@Helper");
  const ChatMessage elsewhere = mine("/start@other");
  const ChatMessage theirStart = theirs("/start");
  EXPECT_TRUE(tileStartMark(bot, &start));
  // The name after the @ is compared without regard to case: "Helper" matches the username
  // "helper", while "other" does not.
  EXPECT_TRUE(tileStartMark(bot, &addressed));
  EXPECT_FALSE(tileStartMark(bot, &elsewhere));
  EXPECT_FALSE(tileStartMark(bot, &theirStart));
  EXPECT_FALSE(tileStartMark(person, &start));
  EXPECT_FALSE(tileStartMark(bot, nullptr));
}

// Turns calendar numbers into the C form, where years count from 1900 and months from 0: 9 March
// 2026 is stored as year 126, month 2.
std::tm at(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  // Leaves it to `mktime` to find out whether summer time applies; a fixed 0 could move the hour
  // on a summer date.
  t.tm_isdst = -1;
  std::mktime(&t);  // fills in the day of the year
  return t;
}

TEST(TileDateTest, TodayShowsTheTimeThisYearTheDayOlderTheYear) {
  const std::tm now = at(2026, 3, 9, 18, 30);
  EXPECT_EQ(shortDate(at(2026, 3, 9, 7, 5), now), "07:05");
  // Less than a day before `now`, yet on the previous calendar day, so the date shows and not the
  // time.
  EXPECT_EQ(shortDate(at(2026, 3, 8, 23, 59), now), "08/03");
  EXPECT_EQ(shortDate(at(2026, 1, 1, 0, 0), now), "01/01");
  // The same day and month one year earlier, so the year has to be compared as well as the day.
  EXPECT_EQ(shortDate(at(2025, 3, 9, 7, 5), now), "09/03/25");
  EXPECT_EQ(shortDate(at(2009, 12, 31, 7, 5), now), "31/12/09");
}

TEST(TileMarksTest, TimeTicksBadgeAndPinFollowTheChat) {
  const ChatMessage own = mine("a");
  ChatMessage pending = mine("a");
  pending.pending = true;
  const ChatMessage other = theirs("a");
  struct Case {
    const char* name;
    MarkFacts facts;
    TileMarks want;
  };
  // A message counts as read once `peerRead` reaches its id: with id 7, 6 leaves it unread and 7
  // marks it read. Without a last message even three unread bring no badge, and an unread badge
  // takes the pin's place. The badge turns muted as soon as `mute` is set, but the time loses its
  // accent only when `mutedNow` holds.
  const std::vector<Case> cases = {
      {"no last message: only the pin", {.unread = 3, .pinned = true}, {.pin = true}},
      {"no last message, not pinned: nothing", {}, {}},
      {"own message, not read", {.last = &own, .peerRead = 6}, {.time = true, .ticks = true}},
      {"own message, read", {.last = &own, .peerRead = 7}, {.time = true, .ticks = true, .read = true}},
      {"a pending message has no ticks", {.last = &pending}, {.time = true}},
      {"no ticks in saved messages", {.last = &own, .savedChat = true, .peerRead = 9}, {.time = true}},
      {"unread: accent time and badge, no pin",
       {.last = &other, .unread = 2, .pinned = true},
       {.time = true, .timeAccent = true, .badge = true}},
      {"pinned and read: the pin returns", {.last = &other, .pinned = true}, {.time = true, .pin = true}},
      {"muted at night outside the night: accent time, muted badge",
       {.last = &other, .unread = 2, .mute = "night"},
       {.time = true, .timeAccent = true, .badge = true, .badgeMuted = true}},
      {"muted now: plain time",
       {.last = &other, .unread = 2, .mute = "always", .mutedNow = true},
       {.time = true, .badge = true, .badgeMuted = true}},
      {"a live call", {.last = &other, .liveCall = true}, {.time = true, .call = true}},
      {"an unsent text: the warning stands for the time, no ticks",
       {.last = &pending, .sendFailed = true},
       {.sendFailed = true}},
  };
  for (const Case& c : cases) EXPECT_EQ(tileMarks(c.facts), c.want) << c.name;
}

// Checks both sides of the limit: 99 is still written out, and from 100 on the text stays "99+".
TEST(TileMarksTest, TheBadgeCountsUpTo99) {
  EXPECT_EQ(unreadBadgeText(1), "1");
  EXPECT_EQ(unreadBadgeText(99), "99");
  EXPECT_EQ(unreadBadgeText(100), "99+");
  EXPECT_EQ(unreadBadgeText(150), "99+");
}

}  // namespace
}  // namespace plimo::testing
