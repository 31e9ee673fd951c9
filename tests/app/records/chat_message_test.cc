/*
 * Pins how ChatMessage is read from JSON and written back, then checks the helpers for video
 * files, group ids and start commands. Most cases add a single member to one minimal message
 * through withMember and see whether fromJson throws FormatError, falls back quietly or keeps the
 * value. The golden tests go from stored fixture lines through a read and a write, and expect the
 * same bytes. Tests share helpers but no state, so they can run in any order.
 */
#include "app/records/chat_message.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/kit/json_read.h"
#include "app/records/chat_type.h"

namespace plimo {
namespace {

constexpr const char* kMinimal = R"({"id": 1, "bot_id": 42})";

// The value is JSON text, so 5 becomes a number while a string needs its own inner quotes. A key
// that kMinimal already has is replaced, which is how the bad id and bot_id cases are built.
Json withMember(const std::string& key, const std::string& value) {
  Json message = Json::parse(kMinimal);
  message[key] = Json::parse(value);
  return message;
}

// A file that can't be opened gives an empty list, not an error, because the first getline fails.
// The golden tests then fail on the line count and on the unset flags.
std::vector<std::string> fixtureLines() {
  std::ifstream in(std::string(PLIMO_SOURCE_DIR) + "/tests/app/records/fixtures/messages.jsonl");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

TEST(MessageGolden, WritesTheFixtureByteForByteAndReadsBackEqual) {
  const std::vector<std::string> lines = fixtureLines();
  // Without this count the loop would pass on an empty list. Adding a fixture line means raising
  // it.
  ASSERT_EQ(lines.size(), 6u);
  for (const std::string& line : lines) {
    std::optional<Json> parsed = kit::parseJson(line);
    ASSERT_TRUE(parsed) << line;
    const ChatMessage message = ChatMessage::fromJson(*parsed);
    const std::string written = kit::dumpJson(message.toJson());
    // Compares text, so member order, number format and which members are left out all count.
    EXPECT_EQ(written, line);
    // Both sides have been through fromJson, so a member lost in reading wouldn't show here; the
    // byte comparison above catches that.
    EXPECT_EQ(ChatMessage::fromJson(message.toJson()), message) << line;
  }
}

TEST(MessageGolden, FixtureCoversEveryOptionalMember) {
  // Each slot is or-ed over the whole fixture, so the optional parts may be spread over different
  // messages. A new slot needs the array size raised too.
  bool seen[12] = {};
  for (const std::string& line : fixtureLines()) {
    const ChatMessage m = ChatMessage::fromJson(Json::parse(line));
    seen[0] |= m.clientId.has_value();
    seen[1] |= m.from.has_value();
    seen[2] |= m.savedFrom.has_value();
    seen[3] |= m.forwardFrom.has_value() && m.forwardFrom->date.has_value();
    seen[4] |= m.call.has_value();
    seen[5] |= m.room.has_value();
    seen[6] |= m.reply && m.reply->idOnly;
    seen[7] |= m.reply && m.reply->file && m.reply->file->voice;
    seen[8] |= m.card.has_value();
    seen[9] |= m.choice && m.choice->scores;
    seen[10] |= m.file && m.file->voice && !m.file->voice->waveform.empty();
    seen[11] |= m.isPerson;
  }
  for (bool s : seen) EXPECT_TRUE(s);
}

// The pending flag isn't written, so it reads back as false. It is set again by hand before the
// comparison, which then covers the remaining members.
TEST(MessageJson, StagedMessageIsNoLongerPendingAfterTheRoundTrip) {
  ChatMessage staged{.id = -7, .botId = 42, .fromBot = false, .text = "đang gửi", .pending = true,
                     .date = *instantFromSeconds(1700000000)};
  staged.clientId = "c-1";
  const Json written = staged.toJson();
  EXPECT_FALSE(written.contains("pending"));
  ChatMessage back = ChatMessage::fromJson(written);
  EXPECT_FALSE(back.pending);
  back.pending = true;
  EXPECT_EQ(back, staged);
}

// The edited flag decides what is written, not editDate. With the flag set and no edit time, the
// message's date 1234 is used; with it cleared, an editDate of 99 is ignored.
TEST(MessageJson, EditedWithoutEditTimeWritesItsOwnDate) {
  ChatMessage m{.id = 1, .botId = 2, .text = "x", .date = *instantFromSeconds(1234), .edited = true};
  EXPECT_EQ(m.toJson()["edit_date"], 1234);
  m.edited = false;
  m.editDate = 99;
  EXPECT_TRUE(m.toJson()["edit_date"].is_null());
}

// The boundary is exclusive: -1'000'000'000'000 writes no chat_id, one less does. A positive id
// gets one only with isPerson set. On reading, bot_id 42 wins over chat_id 7.
TEST(MessageJson, ChatIdOnlyForGroupsAndPersons) {
  auto written = [](ChatMessage m) { return m.toJson(); };
  EXPECT_FALSE(written({.id = 1, .botId = -1'000'000'000'000}).contains("chat_id"));
  EXPECT_EQ(written({.id = 1, .botId = -1'000'000'000'001})["chat_id"], -1'000'000'000'001);
  EXPECT_EQ(written({.id = 1, .botId = 5, .isPerson = true})["chat_id"], 5);
  EXPECT_FALSE(written({.id = 1, .botId = 5}).contains("chat_id"));
  EXPECT_EQ(ChatMessage::fromJson(Json::parse(R"({"id": 1, "bot_id": 42, "chat_id": 7})")).botId, 42);
}

struct Malformed {
  const char* key;
  const char* value;
};

// A wrong type or range in these members stops the whole read. Dates must be whole numbers that
// fit an instant: 9223372036854775807 fits int64 and is still refused. For id, 9223372036854775808
// is one past the int64 range.
TEST(MessageJson, StrictMembersFailWithFormatError) {
  const Malformed cases[] = {
      {"text", "5"},
      {"date", "\"x\""},
      {"date", "1.5"},
      {"date", "9223372036854775807"},
      {"date", "18446744073709551615"},
      {"edit_date", "\"x\""},
      {"edit_date", "2.5"},
      {"reaction", "1"},
      {"album", "1"},
      {"via", "false"},
      {"file", "\"x\""},
      {"file", "[]"},
      {"file", R"({"id": 5})"},
      {"file", R"({"kind": "photo"})"},
      {"file", R"({"id": "f", "kind": 3})"},
      {"file", R"({"id": "f", "size": "1"})"},
      {"file", R"({"id": "f", "width": 1.5})"},
      {"file", R"({"id": "f", "thumb": 1})"},
      {"from", R"({"id": "x"})"},
      {"from", R"({"username": "a"})"},
      {"from", R"({"id": 1, "is_bot": "yes"})"},
      {"saved_from", R"({"name": 1})"},
      {"saved_from", R"({"date": 1.5})"},
      {"saved_from", R"({"date": 9223372036854775807})"},
      {"saved_from", R"({"sender_name": []})"},
      {"id", "\"1\""},
      {"id", "null"},
      {"bot_id", "1.5"},
      {"id", "9223372036854775808"},
  };
  for (const Malformed& c : cases) {
    EXPECT_THROW(ChatMessage::fromJson(withMember(c.key, c.value)), FormatError) << c.key << ": " << c.value;
  }
  EXPECT_THROW(ChatMessage::fromJson(Json::parse(R"({"bot_id": 1})")), FormatError);
  EXPECT_THROW(ChatMessage::fromJson(Json::parse(R"([1])")), FormatError);
  // The first table row already requires the throw for this input; this block checks that the
  // error text names the member.
  try {
    ChatMessage::fromJson(withMember("text", "5"));
  } catch (const FormatError& e) {
    EXPECT_NE(std::string(e.what()).find("text"), std::string::npos);
  }
}

// Compares the written JSON with that of the plain message, so a bad value must leave no trace.
// The room strings fail by length (31 characters) and by upper case. Null counts as absent for
// file, text and edit_date, though not for id. A from that isn't an object is ignored, while an
// object with a bad id throws.
TEST(MessageJson, TolerantMembersFallBack) {
  const Malformed cases[] = {
      {"room", R"("0123456789abcdef0123456789abcde")"},
      {"room", R"("0123456789ABCDEF0123456789ABCDEF")"},
      {"room", "5"},
      {"buttons", R"({"a": 1})"},
      {"buttons", R"([5, "x", [5, "y"], []])"},
      {"client_id", "5"},
      {"choice", R"({"v": 1})"},
      {"card", R"({"type": "plan"})"},
      {"kind_hint", "5"},
      {"forward_from", "5"},
      {"call", R"({"id": 1})"},
      {"reply", R"({"id": "3"})"},
      {"from", "5"},
      {"saved_from", "\"x\""},
      {"voice_reply", "\"true\""},
      {"sender", "\"Bot\""},
      {"kind", "\"Person\""},
      {"file", "null"},
      {"text", "null"},
      {"edit_date", "null"},
  };
  const Json plain = ChatMessage::fromJson(Json::parse(kMinimal)).toJson();
  for (const Malformed& c : cases) {
    EXPECT_EQ(ChatMessage::fromJson(withMember(c.key, c.value)).toJson(), plain) << c.key << ": " << c.value;
  }
}

// Filtering works on both levels: entries that aren't buttons go first, then rows left empty. Of
// the four rows here only the second survives, with one button.
TEST(MessageJson, ButtonRowsKeepOnlyButtons) {
  ChatMessage m = ChatMessage::fromJson(withMember("buttons", R"([[], [{"text": "Đi"}, "x"], "y", [5]])"));
  ASSERT_EQ(m.buttons.size(), 1u);
  ASSERT_EQ(m.buttons[0].size(), 1u);
  EXPECT_EQ(m.buttons[0][0], (ChatButton{"Đi", std::nullopt, std::nullopt}));
  // Wrongly typed members don't remove a button: text becomes empty and callback_data is left
  // unset.
  m = ChatMessage::fromJson(withMember("buttons", R"([[{"text": 1, "callback_data": 2, "url": "u"}]])"));
  EXPECT_EQ(m.buttons[0][0], (ChatButton{"", std::nullopt, "u"}));
}

// The file takes its botId from the enclosing message. Bad voice and gone values are dropped
// quietly, unlike size or width, which throw on a wrong type.
TEST(MessageJson, FileDefaultsAndChat) {
  ChatMessage m = ChatMessage::fromJson(withMember("file", R"({"id": "f", "voice": 5, "gone": 1})"));
  ASSERT_TRUE(m.file);
  EXPECT_EQ(m.file->kind, "document");
  EXPECT_EQ(m.file->name, "tệp");
  EXPECT_EQ(m.file->botId, 42);
  EXPECT_FALSE(m.file->voice);
  EXPECT_FALSE(m.file->gone);
  m = ChatMessage::fromJson(withMember("file", R"({"id": "f", "kind": null, "name": null, "size": null})"));
  EXPECT_EQ(m.file->kind, "document");
  EXPECT_EQ(m.file->size, 0);
}

// The mere presence of reply, even as null or unusable, switches reply_to off. Without it,
// reply_to must be a nonzero integer: 5 gives an id-only reference, 0 and 5.0 give none.
TEST(MessageJson, ReplyToCountsOnlyWithoutAReplyKey) {
  auto read = [](const char* json) { return ChatMessage::fromJson(Json::parse(json)).reply; };
  EXPECT_FALSE(read(R"({"id": 1, "bot_id": 2, "reply": null, "reply_to": 5})"));
  EXPECT_EQ(read(R"({"id": 1, "bot_id": 2, "reply_to": 5})"), ReplyRef::idOnlyRef(5));
  EXPECT_FALSE(read(R"({"id": 1, "bot_id": 2, "reply_to": 0})"));
  EXPECT_FALSE(read(R"({"id": 1, "bot_id": 2, "reply_to": 5.0})"));
  EXPECT_FALSE(read(R"({"id": 1, "bot_id": 2, "reply": {"id": 0}, "reply_to": 5})"));
  EXPECT_FALSE(read(R"({"id": 1, "bot_id": 2, "reply": {"id": "7"}, "reply_to": 5})"));
  EXPECT_FALSE(read(R"({"id": 1, "bot_id": 2, "reply": 7})"));
}

TEST(MessageJson, EditDateMakesTheMessageEdited) {
  ChatMessage m = ChatMessage::fromJson(withMember("edit_date", "1700000000"));
  EXPECT_TRUE(m.edited);
  EXPECT_EQ(m.editDate, 1700000000);
}

// An accepted type is enough whatever the name. An empty type, application/octet-stream or
// video/ogg leaves it to the extension, so a.MOV passes and a.ogv doesn't, while image/png rules
// out a.mp4. Case is ignored in both.
TEST(VideoFiles, ByTypeAndName) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"video/x-matroska", "a.mkv", false},
      {"", "A.MP4", true},
      {"application/octet-stream", "clip.webm", true},
      {"application/octet-stream", "clip.txt", false},
      {"image/png", "a.mp4", false},
      {"video/mp4", "whatever", true},
      {"VIDEO/QuickTime", "x", true},
      {"video/ogg", "a.MOV", true},
      {"video/ogg", "a.ogv", false},
  };
  for (const auto& [mime, name, video] : cases) EXPECT_EQ(isVideoFile(mime, name), video) << mime << " " << name;
  // The kind "video" alone doesn't make a video; type and name must agree. Further down, the kind
  // "photo" outweighs a video type.
  ChatFile file{.botId = 1, .id = "f", .kind = "video", .name = "a.zip", .mime = "application/zip"};
  EXPECT_FALSE(file.isVideo());
  file.kind = "document";
  file.mime = "video/webm";
  EXPECT_TRUE(file.isVideo());
  file.kind = "photo";
  EXPECT_FALSE(file.isVideo());
  EXPECT_TRUE(file.isImage());
}

TEST(ChatIds, GroupBoundary) {
  EXPECT_FALSE(isGroupChat(-1'000'000'000'000));
  EXPECT_TRUE(isGroupChat(-1'000'000'000'001));
  EXPECT_FALSE(isGroupChat(42));
}

// The name after the @ is compared without regard to case. Each disqualifying member is undone
// before the next is set, so each expectation rests on one cause.
TEST(StartMark, OnlyTheUsersOwnOpeningCommand) {
  ChatMessage m{.id = 1, .botId = 5, .text = "/start@my_bot"};
  EXPECT_TRUE(isStartMark(m, false, "My_Bot"));
  EXPECT_FALSE(isStartMark(m, true, "my_bot"));
  EXPECT_FALSE(isStartMark(m, false, "other"));
  m.fromBot = true;
  EXPECT_FALSE(isStartMark(m, false, std::nullopt));
  m.fromBot = false;
  m.album = "a";
  EXPECT_FALSE(isStartMark(m, false, std::nullopt));
  m.album.reset();
  m.file = ChatFile{.id = "f"};
  EXPECT_FALSE(isStartMark(m, false, std::nullopt));
}

TEST(ChatTypeMetrics, AreTheSharedConstants) {
  // Being constexpr, this also requires ChatType::of() to work at compile time.
  constexpr ChatType t = ChatType::of();
  EXPECT_EQ(t.bodySize, 15);
  EXPECT_EQ(t.bodyLineHeight, 1.42);
  EXPECT_EQ(t.codeSize, 13.5);
  EXPECT_EQ(t.listAvatarSize, 44);
}

}  // namespace
}  // namespace plimo
