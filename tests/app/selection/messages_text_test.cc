// The copied text of selected messages and the words of deleting: labels for voice messages,
// pictures, videos and files, the several-message format in local time, the confirmation body and
// the notice of each outcome.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "app/localisation/localisation.h"
#include "app/selection/delete_texts.h"
#include "app/selection/messages_text.h"

namespace plimo::testing {
namespace {

using namespace selection;

// 09:07 on 5 March 2025 in Hanoi (UTC+7).
constexpr int64_t kMorning = 1741140420;

// Copied text carries local dates and translated labels, so both the time zone and the language
// are pinned down for these tests.
class MessagesTextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The time zone belongs to the whole process, so it is set once for the suite, replacing any
    // value from the environment. tzset() makes the C library take up the change.
    setenv("TZ", "Asia/Ho_Chi_Minh", 1);
    tzset();
  }
  void SetUp() override { setCurrentLanguage("vi"); }
};

// The base for the other builders: a message from the other side of chat 7. Tests that need one of
// the user's own clear fromBot afterwards.
ChatMessage message(int64_t id, std::string text, int64_t seconds = kMorning) {
  return ChatMessage{.id = id, .botId = 7, .fromBot = true, .text = std::move(text),
                     .date = Instant(std::chrono::seconds(seconds))};
}
// Takes the message by value and returns the changed copy, so that builders can be nested.
ChatMessage withFile(ChatMessage m, std::string kind, std::string name = "a.bin", std::string mime = "") {
  m.file = ChatFile{.id = "f", .kind = std::move(kind), .name = std::move(name), .mime = std::move(mime)};
  return m;
}
// The length is 65 000 ms, which the labels show as 1:05. A status other than "ok" stands for a
// transcript that can't be used yet, even when it has text.
ChatMessage voice(int64_t id, std::string text, std::string transcript, std::string status = "ok") {
  ChatMessage m = withFile(message(id, std::move(text)), "voice");
  m.file->voice = VoiceInfo{.durationMs = 65'000};
  m.file->voice->transcript.status = std::move(status);
  m.file->voice->transcript.text = std::move(transcript);
  return m;
}

// Each message is copied twice, alone and among others. Only voice messages differ: alone they
// give just their words, among others the label with the length comes first. Typed text wins over
// the transcript ("ghi chú", not "khác"), and a transcript is trimmed, so one of blanks counts as
// none.
TEST_F(MessagesTextTest, EachKindOfMessageCopiesAsItsTextOrItsLabel) {
  struct Case {
    const char* name;
    ChatMessage message;
    std::string alone;
    std::string amongOthers;
  };
  // A caption replaces the label of a picture. For a document the mime type matters as well as the
  // kind: video/mp4 is labelled as a video, while the file without one gets its name in the label.
  const Case cases[] = {
      {"plain text", message(1, "chào"), "chào", "chào"},
      {"picture with a caption", withFile(message(1, "xem nè"), "photo"), "xem nè", "xem nè"},
      {"picture", withFile(message(1, ""), "photo"), "[Ảnh]", "[Ảnh]"},
      {"video", withFile(message(1, ""), "video"), "[Video]", "[Video]"},
      {"a document that plays as a video", withFile(message(1, ""), "document", "clip.mp4", "video/mp4"),
       "[Video]", "[Video]"},
      {"file", withFile(message(1, ""), "document", "báo cáo.pdf"), "[Tệp: báo cáo.pdf]", "[Tệp: báo cáo.pdf]"},
      {"voice with a transcript", voice(1, "", "  đi thôi \n"), "đi thôi", "[Tin thoại 1:05] đi thôi"},
      {"voice with text", voice(1, "ghi chú", "khác"), "ghi chú", "[Tin thoại 1:05] ghi chú"},
      {"voice whose transcript is not ready", voice(1, "", "đi", "pending"), "[Tin thoại 1:05]", "[Tin thoại 1:05]"},
      {"voice with a blank transcript", voice(1, "", "  "), "[Tin thoại 1:05]", "[Tin thoại 1:05]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(messageText(c.message, true), c.alone) << c.name;
    EXPECT_EQ(messageText(c.message, false), c.amongOthers) << c.name;
  }
  // A voice file without its VoiceInfo has no length to show, so the label carries a dash instead
  // of failing or claiming 0:00.
  ChatMessage noFacts = withFile(message(1, ""), "voice");
  EXPECT_EQ(messageText(noFacts, true), "[Tin thoại —]");
}

// The messages go in with ids 30, 10, 20 and come out as 10, 20, 30, so the order of selection
// does not matter.
TEST_F(MessagesTextTest, SeveralMessagesCopyOldestFirstUnderTheirAuthorAndLocalTime) {
  // In UTC the two times are 02:07 and 17:07 on the same 5 March. Only the conversion to UTC+7
  // moves the second past midnight, so the 06/03 heading proves that local time is used.
  ChatMessage a = message(30, "ba", kMorning + 3600 * 15);  // 00:07 on 6 March
  ChatMessage b = message(10, "một");
  ChatMessage c = voice(20, "", "hai");
  const NameOf nameOf = [](const ChatMessage& m) { return m.id == 10 ? std::string("A") : std::string("Bot"); };
  // Each block is a heading line and the text, with an empty line between blocks and none after
  // the last. The voice message keeps its label here, but loses both heading and label when copied
  // alone below.
  EXPECT_EQ(copyMessagesText({a, b, c}, nameOf),
            "A, [05/03/2025 09:07]\nmột\n\n"
            "Bot, [05/03/2025 09:07]\n[Tin thoại 1:05] hai\n\n"
            "Bot, [06/03/2025 00:07]\nba");
  EXPECT_EQ(copyMessagesText({c}, nameOf), "hai") << "one message: its text alone";
}

// ---- Deleting ----------------------------------------------------------------------------------------------

ChatMessage groupMessage(int64_t id, int64_t sender, std::string name, bool isBot, bool pending = false) {
  // Clears the fromBot that message() sets: in a group the author is told by the sender record,
  // whose isBot decides whether the confirmation names them.
  ChatMessage m = message(id, "x");
  m.fromBot = false;
  m.from = MessageSender{.id = sender, .name = std::move(name), .isBot = isBot};
  m.pending = pending;
  return m;
}

TEST_F(MessagesTextTest, TheConfirmationNamesEachBotAuthorInTheOrderTheyFirstAppear) {
  const std::string warning = "Tin sẽ biến mất khỏi chat này trên mọi thiết bị của anh/chị. Không hoàn tác được.";
  // Placed between two messages of the bot, so that a count of 2 out of 3 shows the user's own
  // message is left out.
  ChatMessage own = message(1, "mine");
  own.fromBot = false;
  // A bot chat: the other side's messages counted under the profile's name.
  EXPECT_EQ(deleteBody({.profileName = "Trợ lý"}, {message(2, "a"), own, message(3, "b")}),
            warning + "\n\nCó 2 tin của Trợ lý. Tin đã xoá sẽ không hiện lại, kể cả khi Trợ lý đang làm việc.");
  // The message has fromBot set, yet the saved chat gets the bare warning: no author is counted
  // there.
  EXPECT_EQ(deleteBody({.saved = true, .profileName = "Tin nhắn lưu trữ"}, {message(2, "a")}), warning);
  // A group: bots by their own names, first appearance first.
  const ChatFacts group{.group = true, .profileName = "Nhóm"};
  // Zeta comes first because it appears first, although Alpha has the lower id and the earlier
  // name. Its two messages are gathered into one paragraph, and the sentence about the whole group
  // closes the text once, after the bots.
  EXPECT_EQ(deleteBody(group, {groupMessage(1, 90, "Zeta", true), groupMessage(2, 80, "Alpha", true),
                               groupMessage(3, 90, "Zeta", true)}),
            warning + "\n\nCó 2 tin của Zeta. Tin đã xoá sẽ không hiện lại, kể cả khi Zeta đang làm việc."
                      "\n\nCó 1 tin của Alpha. Tin đã xoá sẽ không hiện lại, kể cả khi Alpha đang làm việc."
                      "\n\nTin sẽ bị xoá cho mọi người trong nhóm.");
  EXPECT_EQ(deleteTitle(1), "Xoá 1 tin?");
  EXPECT_EQ(deleteTitle(3), "Xoá 3 tin?");
}

// The extra sentence needs a group and at least one message that is not pending. No author here is
// a bot, so the body is either the warning alone or the warning with that sentence.
TEST_F(MessagesTextTest, InAGroupEveryMessageThatReachedTheServerIsDeletedForEveryone) {
  const std::string warning = "Tin sẽ biến mất khỏi chat này trên mọi thiết bị của anh/chị. Không hoàn tác được.";
  const std::string everyone = warning + "\n\nTin sẽ bị xoá cho mọi người trong nhóm.";
  ChatMessage own = message(1, "mine");
  own.fromBot = false;
  ChatMessage ownStaged = own;
  ownStaged.pending = true;
  // The signed-in account is 5: its own messages go for everyone as well, since the server deletes them so.
  const ChatMessage mine = groupMessage(1, 5, "Anna", false);
  const ChatMessage minh = groupMessage(2, 6, "Minh", false);
  const ChatMessage staged = groupMessage(3, 5, "Anna", false, true);
  struct Case {
    const char* name;
    ChatFacts chat;
    std::vector<ChatMessage> messages;
    std::string body;
  };
  const ChatFacts group{.group = true, .profileName = "Nhóm"};
  // The staged rows mark the boundary: a pending copy alone leaves the sentence out, but one sent
  // message beside it is enough to bring it back. In a bot chat the sentence stays away whether or
  // not the message is pending.
  const Case cases[] = {
      {"one own message of a group", group, {mine}, everyone},
      {"two own messages of a group", group, {mine, groupMessage(4, 5, "Anna", false)}, everyone},
      {"another member's message", group, {minh}, everyone},
      {"own and another member's", group, {mine, minh}, everyone},
      {"an own message beside a staged copy", group, {staged, mine}, everyone},
      {"a staged copy alone never reached the group", group, {staged}, warning},
      {"own messages of a bot chat", {.profileName = "Trợ lý"}, {own}, warning},
      {"a staged copy of a bot chat", {.profileName = "Trợ lý"}, {ownStaged}, warning},
  };
  for (const Case& c : cases) EXPECT_EQ(deleteBody(c.chat, c.messages), c.body) << c.name;
}

TEST_F(MessagesTextTest, EveryOutcomeEndsInItsNotice) {
  // One outcome with the notice expected after deleting messages and after clearing; an empty
  // optional means that nothing is told.
  struct Case {
    DeleteOutcome outcome;
    std::optional<Notice> deleting;
    std::optional<Notice> clearing;
  };
  // The second field marks a warning. Success is the only outcome without it, and also the only
  // one that differs between the columns: a finished clearing is silent, while failures tell the
  // same in both.
  const Notice offline{"Cần có mạng để xoá tin.", true};
  const Case cases[] = {
      {DeleteDone{1}, Notice{"Đã xoá 1 tin", false}, std::nullopt},
      {DeleteDone{4}, Notice{"Đã xoá 4 tin", false}, std::nullopt},
      {DeleteOffline{}, offline, offline},
      {DeleteFailed{"Máy chủ bận"}, Notice{"Máy chủ bận", true}, Notice{"Máy chủ bận", true}},
      {DeleteUnsupported{}, Notice{"Máy chủ của chat này chưa hỗ trợ xoá tin của bot, thử lại sau.", true},
       Notice{"Máy chủ của chat này chưa hỗ trợ xoá tin của bot, thử lại sau.", true}},
      {DeleteRateLimited{7}, Notice{"Xoá nhanh quá, thử lại sau 7 giây.", true},
       Notice{"Xoá nhanh quá, thử lại sau 7 giây.", true}},
      {DeleteRateLimited{0}, Notice{"Xoá nhanh quá, thử lại sau 0 giây.", true},
       Notice{"Xoá nhanh quá, thử lại sau 0 giây.", true}},
      {DeleteNotAllowed{}, Notice{"Có tin anh/chị không được xoá.", true}, Notice{"Có tin anh/chị không được xoá.", true}},
  };
  // The variant's index is printed to locate a failing row. Rows with the same alternative, such
  // as the waits of 7 and 0 seconds, print the same number.
  for (const Case& c : cases) {
    EXPECT_EQ(outcomeNotice(c.outcome, true), c.deleting) << c.outcome.index();
    EXPECT_EQ(outcomeNotice(c.outcome, false), c.clearing) << c.outcome.index();
  }
}

}  // namespace
}  // namespace plimo::testing
