/*
 * Checks how a chat's history becomes list rows. groupMessages joins album messages,
 * MessageRows::build cuts long texts into segment rows and assigns row ids, and ListItems, keyAt
 * and findChildIndex translate between rows and list positions. History and rows run oldest first,
 * list items newest first. MessageRows remembers album ids from one build to the next, so the
 * order of builds within a test matters. The last tests place the unread divider and the avatars
 * and pick the text at the older end.
 */
#include "app/message_list/message_rows.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "app/localisation/localisation.h"

namespace plimo::message_list {
namespace {

// An empty album argument leaves the message's album unset.
ChatMessage msg(int64_t id, bool fromBot, std::string album = "", std::string text = "x") {
  ChatMessage m{.id = id, .botId = 1, .fromBot = fromBot, .text = std::move(text), .date = {}};
  if (!album.empty()) m.album = album;
  return m;
}

// An incoming message with a named sender, for tests where runs of one sender matter.
ChatMessage from(int64_t id, int64_t sender, std::string text = "x") {
  ChatMessage m = msg(id, true, "", std::move(text));
  m.from = MessageSender{.id = sender, .username = "u" + std::to_string(sender), .name = "N"};
  return m;
}

// A long text whose head is one heading line, so it is not cut into opening pieces: 4000-unit
// segments.
std::string longText(size_t units) { return "# " + std::string(units - 2, 'a'); }

// Spans are half-open indices into the history, not message ids: {0, 3} covers the messages at 0,
// 1 and 2.
std::vector<std::pair<size_t, size_t>> spans(const std::vector<Group>& groups) {
  std::vector<std::pair<size_t, size_t>> out;
  for (const Group& g : groups) out.emplace_back(g.begin, g.end);
  return out;
}

class MessageRowsTest : public ::testing::Test {
 protected:
  // Builds with the fixture's `rows`, so a second call in the same test sees the album ids
  // remembered from the first.
  std::vector<int64_t> ids(const std::vector<ChatMessage>& history) {
    std::vector<int64_t> out;
    for (const MessageRow& row : rows.build(history)) out.push_back(row.rowId);
    return out;
  }

  // Declared before `rows`, which is built on it, so it is also destroyed after it.
  SegmentCache cache;
  MessageRows rows{cache};
};

// ---- Grouping ---------------------------------------------------------------------------------------

TEST(GroupMessages, AlbumsJoinOnlyConsecutiveMessagesOfOneSide) {
  struct Case {
    const char* name;
    std::vector<ChatMessage> history;
    std::vector<std::pair<size_t, size_t>> expected;
  };
  // A group ends at a change of side, at a message outside the album, or at another album. In
  // "interleavedSplits" message 2 parts 1 from 3, although both carry album "a".
  const Case cases[] = {
      {"noAlbums", {msg(1, false), msg(2, false)}, {{0, 1}, {1, 2}}},
      {"oneAlbum", {msg(1, false, "a"), msg(2, false, "a"), msg(3, false, "a")}, {{0, 3}}},
      {"sidesSplit", {msg(1, false, "a"), msg(2, false, "a"), msg(3, true, "a")}, {{0, 2}, {2, 3}}},
      {"interleavedSplits", {msg(1, false, "a"), msg(2, false), msg(3, false, "a")}, {{0, 1}, {1, 2}, {2, 3}}},
      {"otherAlbumSplits", {msg(1, false, "a"), msg(2, false, "b")}, {{0, 1}, {1, 2}}},
      {"emptyAlbumIsNone", {msg(1, false, ""), msg(2, false, "")}, {{0, 1}, {1, 2}}},
  };
  for (const Case& c : cases) EXPECT_EQ(spans(groupMessages(c.history)), c.expected) << c.name;
}

// ---- Cutting into rows -----------------------------------------------------------------------------

TEST_F(MessageRowsTest, OnlyASingleTextOverFourThousandUnitsIsCut) {
  // The limit is inclusive: 4000 units stay one row, 4001 give two.
  EXPECT_EQ(rows.build({msg(1, true, "", longText(4000))}).size(), 1u);
  const std::vector<MessageRow> cut = rows.build({msg(1, true, "", longText(4001))});
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].seg, 0);
  EXPECT_EQ(cut[1].seg, 1);
  EXPECT_EQ(cut[1].segCount, 2);
  // Both segments carry the message's row id, so the segment number is what tells their rows
  // apart.
  EXPECT_EQ(cut[0].rowId, cut[1].rowId);

  ChatMessage withFile = msg(2, true, "", std::string(9000, 'a'));
  withFile.file = ChatFile{.id = "f", .kind = "document", .name = "a.pdf"};
  ChatMessage withCard = msg(3, true, "", std::string(9000, 'a'));
  withCard.card = PlanCardRef{};
  // Both texts have 9000 units, but a file or a card keeps a message in one row, so two messages
  // give two rows.
  EXPECT_EQ(rows.build({withFile, withCard}).size(), 2u);
}

TEST_F(MessageRowsTest, RowsAreCutFromTheTextTheRowShows) {
  // The message text is long, but the row shows only its first 3000 units: one row, no segments.
  const ChatMessage m = msg(1, true, "", std::string(9000, 'a'));
  // The test text is plain ASCII, so cutting it by bytes gives the same number of UTF-16 units.
  const ShownText shorter = [](const ChatMessage& message) {
    return icu::UnicodeString::fromUTF8(message.text.substr(0, 3000));
  };
  EXPECT_EQ(rows.build({m}, shorter).size(), 1u);
  // Shown as 5000 units, it is cut, and the segments join to exactly what is shown.
  const ShownText five = [](const ChatMessage& message) { return icu::UnicodeString::fromUTF8(message.text.substr(0, 5000)); };
  const std::vector<MessageRow> cut = rows.build({m}, five);
  // segmentsOf must get the same shown text as the build, or its segments would not match the
  // rows.
  const Segments segments = rows.segmentsOf(m, five(m));
  ASSERT_EQ(cut.size(), segments->size());
  icu::UnicodeString joined;
  for (const auto& s : segments->texts()) joined.append(s);
  EXPECT_EQ(joined, five(m));
}

// A bot message asking to pick "Có" or "Không", each option a button row of its own (drawable as
// cards), its text a long heading line (cut at 4000-unit marks, no opening pieces) followed by the
// listing the server appends.
ChatMessage choiceMessage(const std::string& body) {
  ChatMessage m = msg(1, true, "", body + "\n\n1. ⭐ Có\n2. Không");
  ChoiceInfo choice;
  // The option ids equal the callbackData of the buttons below, which ties each option to its
  // button.
  choice.options = {{"clpick:1:0", "Có"}, {"clpick:1:1", "Không"}};
  choice.recommended = 0;
  choice.state = "scored";
  choice.scores = std::vector<int64_t>{70, 30};
  choice.listed = true;
  m.choice = choice;
  m.buttons = {{ChatButton{.text = "Có", .callbackData = "clpick:1:0"}},
               {ChatButton{.text = "Không", .callbackData = "clpick:1:1"}}};
  return m;
}

TEST(ChoiceRows, ALongChoiceMessageIsCutOnTheTextItsRowShows) {
  // 8000 units fill two segments of 4000, so the listing, where it is shown, spills into a third.
  const std::string body = longText(8000);
  const std::string listed = body + "\n\n1. ⭐ Có\n2. Không";
  ChatMessage drawn = choiceMessage(body);
  ChatMessage picked = drawn;
  picked.text = listed + "\n\n✅ Đã chọn: Có";
  picked.choice->state = "picked";
  // Once picked, the text ends with the listing and a footer; the row must show neither, just the
  // body.
  picked.choice->picked = 0;
  ChatMessage oneRow = drawn;  // both options on one button row: not drawable, the listing stays
  oneRow.buttons = {{drawn.buttons[0][0], drawn.buttons[1][0]}};
  ChatMessage plain = msg(1, true, "", listed);
  struct Case {
    const char* name;
    std::vector<ChatMessage> history;
    std::string shown;
  };
  const Case cases[] = {
      {"drawn", {drawn}, body},
      {"pickedLosesFooterAndListing", {picked}, body},
      {"answeredWithAnOptionStaysDrawn", {drawn, msg(2, false, "", "Không")}, body},
      {"answeredOtherwiseIsNotDrawn", {drawn, msg(2, false, "", "để tôi nghĩ đã")}, listed},
      {"notDrawable", {oneRow}, listed},
      {"noChoice", {plain}, listed},
  };
  for (const Case& c : cases) {
    // A fresh cache for each case lets the size check below count the cuts of this case alone.
    SegmentCache cache;
    MessageRows rows{cache};
    const std::vector<MessageRow> built = rows.build(c.history);
    // The whole history goes in, because a later reply can decide what the row shows: "Không"
    // names an option and keeps the listing hidden, any other text brings it back.
    const icu::UnicodeString shown = rowShownText(c.history, 0);
    EXPECT_EQ(shown, icu::UnicodeString::fromUTF8(c.shown)) << c.name;
    const Segments segments = rows.segmentsOf(c.history[0], shown);
    // The builder and the row's drawing share one cut of one text.
    EXPECT_EQ(cache.size(), 1u) << c.name;
    // The answered cases have a second message with a row of its own, so only rows of the group
    // that begins at index 0 are counted.
    const size_t segmentRows = static_cast<size_t>(
        std::count_if(built.begin(), built.end(), [](const MessageRow& r) { return r.group.begin == 0; }));
    EXPECT_EQ(segmentRows, segments->size()) << c.name;
    EXPECT_EQ(segments->size(), c.shown.size() > body.size() ? 3u : 2u) << c.name;
    icu::UnicodeString joined;
    for (const icu::UnicodeString& s : segments->texts()) {
      joined.append(s);
      // The body holds no option text, so finding "Không" in a segment would mean that the listing
      // was not removed.
      if (c.shown == body) EXPECT_EQ(s.indexOf(u"Không"), -1) << c.name;
    }
    EXPECT_EQ(joined, shown) << c.name;
  }
}

// ---- Row ids -------------------------------------------------------------------------------------

TEST_F(MessageRowsTest, AnAlbumSplitByAnotherMessageGetsItsOwnIdWhileTheFirstExists) {
  // Messages 3 and 4 form a second group of album "a". Id 1 is taken by the first group, so the
  // second uses its own first message, 3.
  EXPECT_EQ(ids({msg(1, false, "a"), msg(2, false), msg(3, false, "a"), msg(4, false, "a")}),
            (std::vector<int64_t>{1, 2, 3}));
}

TEST_F(MessageRowsTest, AnAlbumKeepsItsRowIdWhenItsFirstMessageIsDeleted) {
  // This build makes `rows` remember 1 as the id of album "a"; the next one relies on it when
  // message 1 is gone.
  EXPECT_EQ(ids({msg(1, false, "a"), msg(2, false, "a"), msg(3, false, "a")}), (std::vector<int64_t>{1}));
  EXPECT_EQ(ids({msg(2, false, "a"), msg(3, false, "a")}), (std::vector<int64_t>{1}));
  // A later group of the same album that is not the album's first is its own row.
  EXPECT_EQ(ids({msg(2, false, "a"), msg(5, false), msg(3, false, "a")}), (std::vector<int64_t>{1, 5, 3}));
}

TEST_F(MessageRowsTest, BothSidesOfOneAlbumAreSeparateRows) {
  EXPECT_EQ(ids({msg(1, false, "a"), msg(2, false, "a"), msg(3, true, "a")}), (std::vector<int64_t>{1, 3}));
}

// ---- Items and keys ---------------------------------------------------------------------------------

TEST_F(MessageRowsTest, ItemsCountFromTheNewestEnd) {
  const std::vector<ChatMessage> history = {msg(10, false), msg(11, true), msg(12, false)};
  const std::vector<MessageRow> built = rows.build(history);
  for (bool typing : {false, true}) {
    const ListItems items{static_cast<int>(built.size()), typing};
    const int t = typing ? 1 : 0;
    // The count is three rows, the typing item if shown, and the edge: 4 or 5. Typing takes item 0
    // and shifts the rows by one, so message 10, the oldest, is item 2 or 3.
    EXPECT_EQ(items.count(), 3 + t + 1);
    EXPECT_EQ(keyAt(built, items, 0), typing ? "typing" : "group:12:0");
    EXPECT_EQ(keyAt(built, items, t), "group:12:0");
    EXPECT_EQ(keyAt(built, items, 2 + t), "group:10:0");
    EXPECT_EQ(keyAt(built, items, items.count() - 1), "edge");
    EXPECT_EQ(findChildIndex(built, items, "group:10:0"), 2 + t);
    EXPECT_EQ(findChildIndex(built, items, "group:12:0"), t);
    EXPECT_EQ(items.rowOfItem(0), typing ? std::nullopt : std::optional<int>(2));
    EXPECT_EQ(items.rowOfItem(items.edgeItem()), std::nullopt);
  }
}

TEST_F(MessageRowsTest, FindChildIndexAnswersOnlyGroupKeysOfCurrentRows) {
  const std::vector<MessageRow> built = rows.build({msg(10, false), msg(11, true, "", longText(4500))});
  const ListItems items{static_cast<int>(built.size()), false};
  // Message 11 is cut in two, and its last segment is the newest row, hence item 0; segment 0
  // comes after it as item 1.
  EXPECT_EQ(findChildIndex(built, items, "group:11:1"), 0);
  EXPECT_EQ(findChildIndex(built, items, "group:11:0"), 1);
  // Covers keys of other items, a segment and a message that do not exist, and malformed keys,
  // among them one with trailing text after the number.
  for (const char* other : {"typing", "edge", "group:11:2", "group:99:0", "group:10", "group:10:0x", "started-10",
                            "group::0", ""}) {
    EXPECT_EQ(findChildIndex(built, items, other), std::nullopt) << other;
  }
}

// ---- Unread divider and avatars --------------------------------------------------------------------

TEST_F(MessageRowsTest, TheUnreadDividerStandsAboveTheFirstUnreadRow) {
  const std::vector<ChatMessage> history = {msg(1, true), msg(2, false), msg(3, true), msg(4, true)};
  const std::vector<MessageRow> built = rows.build(history);
  EXPECT_EQ(unreadDividerRow(history, built, std::nullopt, true), std::nullopt);
  // The third argument is an index into the history: 2 is message 3. Index 4 is past the end, so
  // there is nothing unread to mark.
  EXPECT_EQ(unreadDividerRow(history, built, 2, true), 2u);
  EXPECT_EQ(unreadDividerRow(history, built, 4, true), std::nullopt);
  // The first unread in the oldest loaded row while older history exists: no divider.
  EXPECT_EQ(unreadDividerRow(history, built, 0, false), std::nullopt);
  EXPECT_EQ(unreadDividerRow(history, built, 0, true), 0u);
  // Not knowing whether older history exists counts like having reached the oldest message; only a
  // definite false hides the divider.
  EXPECT_EQ(unreadDividerRow(history, built, 0, std::nullopt), 0u);
}

TEST_F(MessageRowsTest, TheSenderAvatarStandsOnceAtTheBottomOfARun) {
  const std::vector<ChatMessage> history = {from(1, 7), from(2, 7), from(3, 7, longText(4500)), from(4, 8),
                                            msg(5, false)};
  const std::vector<MessageRow> built = rows.build(history);
  ASSERT_EQ(built.size(), 6u);  // the long message takes two rows
  std::vector<bool> beside;
  for (size_t r = 0; r < built.size(); ++r) beside.push_back(avatarBeside(history, built, r));
  // Sender 7's run covers rows 0 to 3, because message 3 takes rows 2 and 3, and the avatar stands
  // beside its last segment. Rows 4 and 5 each end a run of one.
  EXPECT_EQ(beside, (std::vector<bool>{false, false, false, true, true, true}));
}

TEST(HistoryEdge, SaysWhyNothingOlderShows) {
  setCurrentLanguage("vi");
  // Needing the network wins even when the oldest message is known to be loaded.
  EXPECT_EQ(historyEdgeText(true, true), "Cần kết nối mạng để xem tin cũ hơn");
  EXPECT_EQ(historyEdgeText(true, false), "Cần kết nối mạng để xem tin cũ hơn");
  EXPECT_EQ(historyEdgeText(false, true), "Đầu cuộc trò chuyện");
  EXPECT_EQ(historyEdgeText(false, std::nullopt), "Đầu cuộc trò chuyện");
  // The text stays empty only when older messages are known to exist and can be fetched without
  // waiting for the network.
  EXPECT_EQ(historyEdgeText(false, false), "");
}

TEST_F(MessageRowsTest, OnlyMessagesWithSegmentRowsKeepSegmentViews) {
  const std::vector<ChatMessage> history = {msg(1, true, "", std::string(4500, 'a')), msg(2, true),
                                            msg(3, false, "", std::string(9000, 'b'))};
  // Message 2 fits in one row and is left out; the side does not matter, as message 3 is an own
  // one.
  EXPECT_EQ(segmentedMessageIds(history, rows.build(history)), (std::vector<int64_t>{1, 3}));
}

}  // namespace
}  // namespace plimo::message_list
