/*
 * Feeds small JSON texts through the record readers and compares the resulting fields, or the
 * FormatError, with literals. Difference, SavedDiff, ChatSummary and ReadState report a badly
 * typed list, id or counter by throwing, while SavedFrom, CallLine and RoomBlock put a default in
 * its place or return an empty optional. For types that also write, the output of toJson goes back
 * into the reader and must give an equal object, so reader and writer have to change together.
 * Some tests compare the written text itself, which fixes key order and number format as well.
 */
#include "app/records/difference.h"

#include <string>

#include <gtest/gtest.h>

#include "app/records/call_line.h"
#include "app/records/saved_info.h"

namespace plimo {
namespace {

Json parse(const std::string& text) { return Json::parse(text); }

// Valid message spliced into larger JSON texts, both as a list element and as a last_message
// value. Its id 5 and text "x" are asserted further down, so changing them here breaks those
// checks.
constexpr const char* kMessage = R"({"id": 5, "bot_id": 42, "text": "x", "date": 100})";

// Epoch and pts are the required members. With nothing else in the answer, flags read as false,
// lists as empty, and the optional saved part stays unset.
TEST(Difference, MinimalAnswer) {
  const Difference d = Difference::fromJson(parse(R"({"epoch": "e1", "pts": 120})"));
  EXPECT_EQ(d.mark, (SyncMark{"e1", 120}));
  EXPECT_FALSE(d.reset || d.more);
  EXPECT_TRUE(d.messages.empty() && d.deleted.empty() && d.chats.empty() && d.removed.empty() &&
              d.tooLong.empty() && d.pins.empty() && d.plans.empty() && d.stale.empty() && d.tooLongKnown.empty());
  EXPECT_FALSE(d.saved);
}

// Mixes full, empty and null lists in one answer. A null list such as "removed" counts as empty
// instead of failing, unlike the number 5 for the same key in the malformed cases.
TEST(Difference, ReadsEveryList) {
  const Difference d = Difference::fromJson(parse(std::string(R"({"epoch": "e", "pts": 3, "reset": true,
      "more": "yes", "messages": [)") + kMessage + R"(], "deleted": [{"chat_id": 42, "id": 4}],
      "chats": [{"bot": {"id": 42, "username": "b"}, "unread": 2}], "removed": null, "too_long": [7, 8],
      "pins": [42], "plans": [], "stale": [{"chat_id": 7, "id": 1}], "too_long_known": [8, 8],
      "saved": {}})"));
  EXPECT_TRUE(d.reset);
  // The flag came as the text "yes". A value that is not a JSON boolean reads as false here and
  // does not throw.
  EXPECT_FALSE(d.more);
  ASSERT_EQ(d.messages.size(), 1u);
  EXPECT_EQ(d.messages[0].text, "x");
  EXPECT_EQ(d.deleted, (std::vector<MessageKey>{{42, 4}}));
  ASSERT_EQ(d.chats.size(), 1u);
  EXPECT_EQ(d.chats[0].read.unread, 2);
  EXPECT_TRUE(d.removed.empty());
  EXPECT_EQ(d.tooLong, (std::vector<int64_t>{7, 8}));
  EXPECT_EQ(d.pins, (std::vector<int64_t>{42}));
  EXPECT_EQ(d.stale, (std::vector<MessageKey>{{7, 1}}));
  // The input [8, 8] collapses to one entry because this member is a set, whereas too_long above
  // stays a vector in input order.
  EXPECT_EQ(d.tooLongKnown, (std::set<int64_t>{8}));
  ASSERT_TRUE(d.saved);
  // An empty "saved" object still sets the optional, holding a default SavedDiff. Callers can
  // therefore tell "present but without changes" from "absent", which MinimalAnswer covers.
  EXPECT_EQ(*d.saved, SavedDiff{});
}

// One wrong element rejects the whole answer, however deep it sits: a message text of 5, a deleted
// key without its id, or a chat without a usable profile all end in FormatError. A fractional pts
// such as 1.5 is refused, not rounded.
TEST(Difference, MalformedAnswersFail) {
  const char* cases[] = {
      R"({"pts": 1})",
      R"({"epoch": 1, "pts": 1})",
      R"({"epoch": "e", "pts": 1.5})",
      R"({"epoch": "e"})",
      R"({"epoch": "e", "pts": 1, "removed": 5})",
      R"({"epoch": "e", "pts": 1, "removed": [1, "2"]})",
      R"({"epoch": "e", "pts": 1, "pins": [1.5]})",
      R"({"epoch": "e", "pts": 1, "too_long_known": {}})",
      R"({"epoch": "e", "pts": 1, "messages": [5]})",
      R"({"epoch": "e", "pts": 1, "messages": {}})",
      R"({"epoch": "e", "pts": 1, "messages": [{"id": 1, "bot_id": 2, "text": 5}]})",
      R"({"epoch": "e", "pts": 1, "deleted": [{"chat_id": 1}]})",
      R"({"epoch": "e", "pts": 1, "deleted": [3]})",
      R"({"epoch": "e", "pts": 1, "stale": [{"chat_id": 1, "id": "2"}]})",
      R"({"epoch": "e", "pts": 1, "chats": [{"bot": {"id": 1}}]})",
      R"({"epoch": "e", "pts": 1, "chats": [{"person": null}]})",
      R"({"epoch": "e", "pts": 1, "saved": 5})",
      R"({"epoch": "e", "pts": 1, "saved": {"deleted": [1]}})",
      R"([])",
  };
  for (const char* json : cases) EXPECT_THROW(Difference::fromJson(parse(json)), FormatError) << json;
  // The same input is in the table above, which already fails if nothing is thrown. This block
  // adds the check of the message, which carries the path to the bad value: list name, zero-based
  // index, then key.
  try {
    Difference::fromJson(parse(R"({"epoch": "e", "pts": 1, "messages": [{"id": 1, "bot_id": 2, "text": 5}]})"));
  } catch (const FormatError& e) {
    EXPECT_EQ(std::string(e.what()), "messages[0].text: expected text");
  }
}

// Inside the saved part, deleted and stale entries carry just an id and become plain numbers,
// while in Difference they are pairs of chat and message id.
TEST(SavedDiff, ReadsItsSixMembers) {
  const SavedDiff s = SavedDiff::fromJson(parse(std::string(R"({"messages": [)") + kMessage +
                                                R"(], "deleted": [{"id": 3}], "too_long": true, "known": 1,
                                                "stale": [{"id": 4}], "last_message": )" + kMessage + "}"));
  EXPECT_EQ(s.messages.size(), 1u);
  EXPECT_EQ(s.deleted, (std::vector<int64_t>{3}));
  EXPECT_TRUE(s.tooLong);
  // "known" came as the number 1, which is not a JSON boolean, so it reads as false.
  EXPECT_FALSE(s.known);
  EXPECT_EQ(s.stale, (std::vector<int64_t>{4}));
  ASSERT_TRUE(s.lastMessage);
  EXPECT_EQ(s.lastMessage->id, 5);
  // Null means no last message, but a value of another wrong type, such as 5, is an error in
  // SavedDiff.
  EXPECT_FALSE(SavedDiff::fromJson(parse(R"({"last_message": null})")).lastMessage);
  EXPECT_THROW(SavedDiff::fromJson(parse(R"({"last_message": 5})")), FormatError);
  EXPECT_THROW(SavedDiff::fromJson(parse(R"({"stale": [{"id": null}]})")), FormatError);
}

// Null bytes read as 0, while a count given as text throws.
TEST(SavedInfo, CountsAndLastMessage) {
  const SavedInfo info = SavedInfo::fromJson(parse(std::string(R"({"count": 3, "bytes": null, "last_message": )") +
                                                   kMessage + "}"));
  EXPECT_EQ(info.count, 3);
  EXPECT_EQ(info.bytes, 0);
  EXPECT_TRUE(info.lastMessage);
  // SavedInfo treats a last_message that is not an object as absent, where SavedDiff throws for
  // the same 5. Once it is an object it is read strictly, so the text id two lines down fails.
  EXPECT_FALSE(SavedInfo::fromJson(parse(R"({"last_message": 5})")).lastMessage);
  EXPECT_THROW(SavedInfo::fromJson(parse(R"({"count": "3"})")), FormatError);
  EXPECT_THROW(SavedInfo::fromJson(parse(R"({"last_message": {"id": "x"}})")), FormatError);
}

// A profile key counts when its value is an object. Null or 3 under "person" is passed over and
// the reader goes on to "group" or "bot"; if no key yields an object, it throws. The chosen
// profile must then be valid itself, so a bot without a username fails.
TEST(ChatSummary, PicksTheProfileByKey) {
  EXPECT_TRUE(ChatSummary::fromJson(parse(R"({"person": {"id": 5}})")).info.isPerson);
  const ChatSummary bot = ChatSummary::fromJson(parse(R"({"person": null, "bot": {"id": 5, "username": "b"}})"));
  EXPECT_FALSE(bot.info.isPerson);
  EXPECT_EQ(bot.info.username, "b");
  EXPECT_TRUE(ChatSummary::fromJson(parse(R"({"person": 3, "group": {"id": -1000000000001}})")).info.isGroup);
  EXPECT_FALSE(ChatSummary::fromJson(parse(R"({"group": null, "bot": {"id": 5, "username": "b"}})")).info.isGroup);
  for (const char* bad : {R"({})", R"({"bot": 5})", R"({"group": 5})", R"({"bot": null})",
                          R"({"bot": {"id": 5}})", R"({"bot": {"id": 5, "username": "b"}, "unread": "2"})",
                          R"({"bot": {"id": 5, "username": "b"}, "last_message": 5})"}) {
    EXPECT_THROW(ChatSummary::fromJson(parse(bad)), FormatError) << bad;
  }
}

// The room is read from a row but left out of toJson, so it is lost on the way through storage.
// The test copies it back by hand before comparing, which proves that the other members survive
// the round trip.
TEST(ChatSummary, WritesRowsAndReadsThemBack) {
  const ChatSummary row = ChatSummary::fromJson(parse(std::string(R"({"bot": {"id": 42, "username": "b"},
      "last_message": )") + kMessage + R"(, "read_id": 4, "bot_read_id": 3, "unread": 1, "cleared_at": 1.5,
      "room": {"room_id": "0123456789abcdef0123456789abcdef"}})"));
  // cleared_at is in seconds with a fraction: 1.5 becomes 1500 ms.
  EXPECT_EQ(row.clearedAt, instantFromMs(1500));
  ASSERT_TRUE(row.room);
  const std::string written = kit::dumpJson(row.toJson());
  EXPECT_EQ(written.find("room"), std::string::npos);
  EXPECT_NE(written.find(R"("read_id":4,"bot_read_id":3,"unread":1,"cleared_at":1.5)"), std::string::npos);
  ChatSummary back = ChatSummary::fromJson(row.toJson());
  EXPECT_FALSE(back.room);
  back.room = row.room;
  EXPECT_EQ(back, row);

  ChatSummary person = ChatSummary::fromJson(parse(R"({"person": {"id": 5, "name": "An"}, "cleared_at": 2})"));
  const std::string personJson = kit::dumpJson(person.toJson());
  // rfind with start position 0 can match only at the very beginning, so this checks that the text
  // starts with the person profile.
  EXPECT_EQ(personJson.rfind(R"({"person":{)", 0), 0u);
  EXPECT_NE(personJson.find(R"("last_message":null)"), std::string::npos);
  // The input was the integer 2, yet it is written as 2.0 because the instant goes out as a
  // floating-point number of seconds.
  EXPECT_NE(personJson.find(R"("cleared_at":2.0)"), std::string::npos);
  EXPECT_EQ(ChatSummary::fromJson(person.toJson()), person);
}

// A cleared_at that is text or lies outside the range of instants leaves the optional empty and
// keeps the rest of the row.
TEST(ChatSummary, ClearedAtKeepsMillisecondsAndIgnoresOtherValues) {
  // Takes raw JSON text for the value, so a quoted argument stands for a JSON string and an
  // unquoted one for a number.
  auto cleared = [](const char* value) {
    return ChatSummary::fromJson(parse(std::string(R"({"bot": {"id": 1, "username": "b"}, "cleared_at": )") +
                                       value + "}"))
        .clearedAt;
  };
  EXPECT_EQ(cleared("1700000000.5"), instantFromMs(1'700'000'000'500));
  EXPECT_EQ(cleared("1700000000"), instantFromMs(1'700'000'000'000));
  EXPECT_FALSE(cleared("\"1\""));
  EXPECT_FALSE(cleared("1e300"));
  // Milliseconds pass through a double counting seconds, so the reader has to round to the nearest
  // millisecond. Near 7'777'777'777'777.777 s neighbouring doubles are 2^-10 s apart, about 0.98
  // ms, which is just fine enough to recover the value; truncating could give a result one less.
  // Going through dumpJson also covers the printed digits.
  for (int64_t ms : {int64_t{1'700'000'000'123}, int64_t{-1}, int64_t{1}, int64_t{999}, kMaxInstantMs,
                     -kMaxInstantMs, kMaxInstantMs - 1, int64_t{8'639'999'999'999'999}, int64_t{4'503'599'627'370'497},
                     int64_t{7'777'777'777'777'777}}) {
    ChatSummary row;
    row.clearedAt = instantFromMs(ms);
    EXPECT_EQ(ChatSummary::fromJson(Json::parse(kit::dumpJson(row.toJson()))).clearedAt, row.clearedAt) << ms;
  }
}

// A row with neither a message nor a clear time gets sort date 0 for the store, but a list date
// before -62'000'000'000 s, around the year 5, so it sorts below rows that have a date. With a
// clear at 5 s and a message at 9 s, both functions give the message's date.
TEST(ChatSummary, ListDateAndStoreSortDate) {
  ChatSummary row;
  EXPECT_EQ(storeSortDate(row), 0);
  EXPECT_LT(row.listDate(), *instantFromSeconds(-62'000'000'000));
  row.clearedAt = instantFromMs(5000);
  EXPECT_EQ(storeSortDate(row), 5000);
  EXPECT_EQ(row.listDate(), *instantFromMs(5000));
  row.lastMessage = ChatMessage{.id = 1, .botId = 2, .date = *instantFromSeconds(9)};
  EXPECT_EQ(storeSortDate(row), 9000);
  EXPECT_EQ(row.listDate(), *instantFromSeconds(9));
}

// Null or missing counters become 0, and a fraction is an error. The braces list read_id,
// bot_read_id and unread in that order.
TEST(ReadState, StrictIntegers) {
  EXPECT_EQ(ReadState::fromJson(parse(R"({"read_id": null})")), ReadState{});
  EXPECT_EQ(ReadState::fromJson(parse(R"({"read_id": 3, "bot_read_id": 2, "unread": 1})")), ReadState({3, 2, 1}));
  EXPECT_THROW(ReadState::fromJson(parse(R"({"unread": 1.5})")), FormatError);
  EXPECT_EQ((ReadState{3, 2, 1}).toJson().dump(), R"({"read_id":3,"bot_read_id":2,"unread":1})");
}

// This reader is lenient: the text "7" for chat and the fraction 2.5 for mid both become 0 instead
// of throwing. "deleted" is absent from the written text while false and appears once true.
TEST(SavedFromJson, ReadsAndWrites) {
  const SavedFrom s = SavedFrom::fromJson(parse(R"({"chat": "7", "mid": 2.5, "kind": null, "date": 100})"));
  EXPECT_EQ(s.chat, 0);
  EXPECT_EQ(s.mid, 0);
  EXPECT_EQ(s.kind, "");
  EXPECT_EQ(s.toJson().dump(),
            R"({"chat":0,"kind":"","name":"","avatar":"","mid":0,"date":100,"sender":"","sender_name":""})");
  SavedFrom deleted = s;
  deleted.deleted = true;
  EXPECT_EQ(deleted.toJson()["deleted"], true);
  EXPECT_EQ(SavedFrom::fromJson(deleted.toJson()), deleted);
  // A deleted source shows this fixed label, although its stored name is empty.
  EXPECT_EQ(deleted.shownName(), "Tài khoản đã xoá");
}

TEST(CallLineJson, ReadsAndWrites) {
  // Without a text id there is no call line at all; the other members have defaults.
  EXPECT_FALSE(CallLine::tryParse(parse(R"({"id": 5})")));
  const CallLine c = *CallLine::tryParse(parse(R"({"id": "c", "direction": "IN", "video": 1, "duration": 61.9})"));
  // Direction is matched by exact case, so "IN" does not count as incoming and is written back as
  // "out". A missing outcome becomes "failed", and 61.9 s is cut to 61.
  EXPECT_FALSE(c.incoming);
  EXPECT_FALSE(c.video);
  EXPECT_EQ(c.outcome, "failed");
  EXPECT_EQ(c.duration, 61);
  EXPECT_EQ(c.toJson().dump(), R"({"id":"c","video":false,"direction":"out","outcome":"failed","duration":61})");
  EXPECT_EQ(CallLine::tryParse(parse(R"({"id": "c", "duration": "5"})"))->duration, 0);
  // Clamped to the lowest int64_t. A plain cast of a double this far out of range is undefined
  // behaviour in C++.
  EXPECT_EQ(CallLine::tryParse(parse(R"({"id": "c", "duration": -1e30})"))->duration, INT64_MIN);
}

// A room id is 32 lowercase hex digits; the single capital F at the end is enough to refuse it.
TEST(RoomBlockJson, ReadsTheRoomOfARow) {
  EXPECT_EQ(validRoomId(Json("0123456789abcdef0123456789abcdef")), "0123456789abcdef0123456789abcdef");
  EXPECT_FALSE(validRoomId(Json("0123456789abcdef0123456789abcdeF")));
  EXPECT_FALSE(validRoomId(Json(5)));
  // With room_id null the reader takes the id from "id". Bad optional members do not spoil the
  // block: a title of 5 becomes empty, and 3.9 people are cut to 3.
  std::optional<RoomBlock> block = RoomBlock::tryParse(parse(
      R"({"room_id": null, "id": "0123456789abcdef0123456789abcdef", "session": "gc_0123456789abcdef0123456789abcdef",
          "people": 3.9, "started_at": 1.25, "title": 5, "group_id": 7})"));
  ASSERT_TRUE(block);
  EXPECT_EQ(block->session, "gc_0123456789abcdef0123456789abcdef");
  EXPECT_EQ(block->people, 3);
  EXPECT_EQ(block->startedAt, instantFromMs(1250));
  EXPECT_EQ(block->title, "");
  EXPECT_EQ(block->groupId, 7);
  block = RoomBlock::tryParse(parse(R"({"room_id": "0123456789abcdef0123456789abcdef", "session": "gc_x"})"));
  ASSERT_TRUE(block);
  // A malformed session is dropped while the block itself stays valid.
  EXPECT_FALSE(block->session);
  // A room_id that is present but invalid is final; the valid "id" beside it is not used as a
  // fallback.
  EXPECT_FALSE(RoomBlock::tryParse(parse(R"({"room_id": "x", "id": "0123456789abcdef0123456789abcdef"})")));
}

}  // namespace
}  // namespace plimo
