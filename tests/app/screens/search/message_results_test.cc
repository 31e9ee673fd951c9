// The rows of the home search's messages section and the order of the name results per section.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/localisation/localisation.h"
#include "app/screens/search/message_results.h"

namespace plimo::testing {
namespace {

// Checks how MessageResults turns its plain fields into rows. A test sets view, query, failed or
// selected and calls children(), which builds the rows from what the fields hold at that moment,
// so one object can be taken through several states. Row keys carry the kind of row and, for hits
// and notes, the server, so comparing them in order checks both content and placement. The last
// test covers orderResultsForTab, which arranges name results for a home tab.
SearchHit hit(int64_t id, const std::string& server = "http://a.example") {
  SearchHit made;
  made.chat = 1;
  made.server = server;
  made.message.id = id;
  made.snippet = "hẹn";
  return made;
}

std::vector<std::string> keys(const MessageResults& results) {
  std::vector<std::string> out;
  for (const ResultRow& row : results.children()) out.push_back(row.key);
  return out;
}

class MessageResultsTest : public ::testing::Test {
 protected:
  // The expected texts are Vietnamese and the language is shared by the whole process, so it is
  // set before each test.
  MessageResultsTest() { setCurrentLanguage("vi"); }
};

TEST_F(MessageResultsTest, EachNoteKindHasItsTextAndOnlySlowAndUnfinishedRetry) {
  struct Case {
    NoteKind kind;
    std::string text;
    bool retry;
  };
  const std::vector<Case> cases = {
      {NoteKind::unsupported,
       "Máy chủ b.example chưa hỗ trợ tìm tin, tin ở các chat trên máy đó chưa có trong kết quả.", false},
      {NoteKind::slow, "Chưa tìm được ở máy chủ b.example", true},
      {NoteKind::unfinished, "Chưa tìm được hết ở máy chủ b.example", true},
      {NoteKind::timeout, "Máy chủ b.example chưa tìm xong câu này, thêm từ để thu hẹp.", false},
      {NoteKind::building, "Máy chủ b.example đang chuẩn bị tìm kiếm, tin cũ có thể chưa hiện.", false},
  };
  for (const Case& c : cases) {
    MessageResults results;
    results.view = MergedView{.hits = {hit(1)}, .notes = {{"https://b.example:8443", c.kind}}, .exhausted = true};
    std::vector<ResultRow> rows = results.children();
    // The note is found by kind and not by position, since a slow note stands before the hits and
    // an unfinished one after them.
    auto note = std::find_if(rows.begin(), rows.end(), [](const ResultRow& r) { return r.kind == ResultRowKind::note; });
    ASSERT_NE(note, rows.end());
    EXPECT_EQ(note->text, c.text);
    EXPECT_EQ(note->key, "msg-note-" + std::string(noteKindName(c.kind)) + "-https://b.example:8443");
    // The retry passes the origin as the note gave it, scheme and port included.
    EXPECT_EQ(note->retryHost, c.retry ? std::optional<std::string>("https://b.example:8443") : std::nullopt);
    EXPECT_EQ(note->warning, c.kind == NoteKind::unsupported);
  }
}

TEST_F(MessageResultsTest, UnfinishedNotesFollowTheHitsAndSlowOnesPrecedeThem) {
  MessageResults results;
  // The notes are given in the opposite order to the one expected, so the rows cannot merely
  // follow the input. The view is not marked exhausted, which is why "msg-more" ends the list.
  results.view = MergedView{.hits = {hit(2), hit(1)},
                            .notes = {{"u.example", NoteKind::unfinished}, {"s.example", NoteKind::slow}}};
  EXPECT_EQ(keys(results), (std::vector<std::string>{"msg-note-slow-s.example", "msg-hit-http://a.example-2",
                                                     "msg-hit-http://a.example-1", "msg-note-unfinished-u.example",
                                                     "msg-more"}));
}

TEST_F(MessageResultsTest, TheOfflineRowShowsOnlyWithoutHits) {
  MessageResults results;
  results.view = MergedView{.notes = {{"a.example", NoteKind::offline}}, .exhausted = true};
  EXPECT_EQ(keys(results), (std::vector<std::string>{"msg-offline"}));
  // The offline note is still in the view; the hit alone makes its row go away.
  results.view->hits = {hit(3)};
  EXPECT_EQ(keys(results), (std::vector<std::string>{"msg-hit-http://a.example-3"}));
}

TEST_F(MessageResultsTest, AnExhaustedRunWithATimeoutShowsTheNoteThenTheEmptyBlock) {
  MessageResults results;
  results.query = "hẹn mai";
  // No hits in an exhausted view bring the empty block, and the timeout note does not replace it.
  results.view = MergedView{.notes = {{"a.example", NoteKind::timeout}}, .exhausted = true};
  std::vector<ResultRow> rows = results.children();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].key, "msg-note-timeout-a.example");
  EXPECT_EQ(rows[1].key, "msg-empty");
  EXPECT_EQ(rows[1].text, "Không thấy tin nào có đủ các từ “hẹn mai”.");
}

TEST_F(MessageResultsTest, AFailedSearchShowsTheErrorRowEvenBeforeAView) {
  MessageResults results;
  results.failed = true;
  std::vector<ResultRow> rows = results.children();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].key, "msg-error");
  EXPECT_EQ(rows[0].text, "Không tìm được, thử lại");
  // Nothing before the first view otherwise; no empty block while loading or after a failure.
  EXPECT_TRUE(MessageResults{}.children().empty());
  // An exhausted view without hits would give the empty block, but the failure takes precedence
  // and leaves the error row alone.
  results.view = MergedView{.exhausted = true};
  EXPECT_EQ(keys(results), (std::vector<std::string>{"msg-error"}));
  results.failed = false;
  // The view is still exhausted here, so loading by itself holds the empty block back.
  results.view->loading = true;
  EXPECT_TRUE(results.children().empty());
}

TEST_F(MessageResultsTest, TheOpenedHitIsSelectedByServerAndMessage) {
  MessageResults results;
  // Both hits have message id 4, so the id alone cannot tell them apart and the selection needs
  // the server too.
  results.view = MergedView{.hits = {hit(4, "http://a.example"), hit(4, "http://b.example")}, .exhausted = true};
  results.selected = std::make_pair(std::string("http://b.example"), int64_t(4));
  std::vector<ResultRow> rows = results.children();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows[0].selected);
  EXPECT_TRUE(rows[1].selected);
}

TEST_F(MessageResultsTest, ThePeopleSectionPutsItsChatsFirstAndReadsPeopleGroupsBots) {
  GlobalResults results;
  ChatSummary bot;
  bot.info.id = 1;
  ChatSummary person;
  person.info.id = 2;
  person.info.isPerson = true;
  ChatSummary bot2;
  bot2.info.id = 3;
  // Bot 1, person 2, bot 3: the people tab gives 2, 1, 3, with the bots keeping their order, and
  // the bot tab moves the person to the end.
  results.chats = {bot, person, bot2};
  GlobalResults people = orderResultsForTab(results, HomeTab::people);
  ASSERT_EQ(people.chats.size(), 3u);
  EXPECT_EQ(people.chats[0].info.id, 2);
  EXPECT_EQ(people.chats[1].info.id, 1);
  EXPECT_EQ(people.chats[2].info.id, 3);
  EXPECT_EQ(people.sections, (std::vector<FoundSection>{FoundSection::people, FoundSection::groups, FoundSection::bots}));
  GlobalResults bots = orderResultsForTab(results, HomeTab::bot);
  EXPECT_EQ(bots.chats[0].info.id, 1);
  EXPECT_EQ(bots.chats[2].info.id, 2);
  EXPECT_EQ(bots.sections, (std::vector<FoundSection>{FoundSection::bots, FoundSection::people, FoundSection::groups}));
}

}  // namespace
}  // namespace plimo::testing
