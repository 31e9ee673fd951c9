// Find in chat without its views, on a virtual clock against the service double: when a query
// searches, the automatic jump to the newest hit, walking older and newer with paging, a hit the
// list cannot show, the failure toast once per search, and nothing after close.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/screens/search/chat_find_controller.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {
namespace {

// Drives a ChatFindController for chat 7 on a virtual clock, so the wait before a search, the
// paging and the jumps are checked without a widget. A test queues an answer on the service, sets
// a query, moves the clock past the 300 ms wait and lets settles() run until the controller
// reaches the expected state. The hooks record its toasts and jumps, and unshowable decides
// whether a jump succeeds. The answer has to be queued before the wait ends, because the request
// leaves then.
constexpr const char* kSearch = "/api/v1/chats/search";

// The date grows with the id, so a higher id is a newer message: 9 is dated 1704067009 and 5 is
// dated 1704067005.
Json hit(int64_t chat, int64_t id) {
  return Json{{"chat", chat},
              {"kind", "bot"},
              {"message", Json{{"id", id}, {"bot_id", chat}, {"text", "hẹn " + std::to_string(id)}, {"date", 1704067000 + id}}},
              {"match", Json{{"field", "text"}, {"snippet", "hẹn"}, {"hl", Json::array()}}}};
}

// The next cursor is the last id as text, so `next` needs at least one id. A nullopt total leaves
// the field out of the answer.
Json page(std::vector<int64_t> ids, std::optional<int64_t> total, bool next = false) {
  Json results = Json::array();
  for (int64_t id : ids) results.push_back(hit(7, id));
  Json answer{{"results", results}};
  if (total) answer["total"] = *total;
  if (next) answer["next"] = std::to_string(ids.back());
  return answer;
}

class ChatFindControllerTest : public StateTest {
 protected:
  ChatFindControllerTest() {
    signIn();
    find = std::make_unique<ChatFindController>(
        *state, clock, 7,
        ChatFindController::Hooks{.showToast = [this](const std::string& text) { toasts.push_back(text); },
                                  .jumpTo = [this](int64_t id) -> async::Task<bool> {
                                    jumps.push_back(id);
                                    co_return !unshowable.contains(id);
                                  }});
  }
  // The controller goes first: its hooks write to toasts, jumps and unshowable, which are declared
  // after it and would otherwise be destroyed before it.
  ~ChatFindControllerTest() override { find.reset(); }

  bool settles(const std::function<bool()>& done) { return clock.runUntil(done, Millis(100)); }
  size_t asked() { return service.requestsTo("GET", kSearch).size(); }

  std::unique_ptr<ChatFindController> find;
  std::vector<std::string> toasts;
  std::vector<int64_t> jumps;
  std::set<int64_t> unshowable;
};

TEST_F(ChatFindControllerTest, OneLetterNeverSearchesAndTwoSearchAfter300ms) {
  find->setQuery("h");
  clock.advance(Millis(1000));
  EXPECT_TRUE(find->isShort());
  EXPECT_EQ(find->position(), "0/0");
  EXPECT_EQ(asked(), 0u);
  // With status 200, failNext serves as a scripted good answer.
  service.failNext("GET", kSearch, 200, {}, page({9, 8, 5}, 3));
  find->setQuery("hẹ");
  clock.advance(Millis(299));
  EXPECT_EQ(asked(), 0u);
  clock.advance(Millis(1));
  ASSERT_TRUE(settles([&] { return find->currentId().has_value(); }));
  // The first view with hits jumps to the newest.
  EXPECT_EQ(jumps, (std::vector<int64_t>{9}));
  EXPECT_EQ(find->position(), "1/3");
  // The word is kept without its diacritics: "hẹ" becomes "he".
  EXPECT_EQ(find->words(), (std::vector<std::string>{"he"}));
  // The same text again does nothing; clearing resets to 0/0.
  find->setQuery("hẹ");
  clock.advance(Millis(1000));
  EXPECT_EQ(asked(), 1u);
  find->setQuery("");
  EXPECT_EQ(find->position(), "0/0");
  EXPECT_TRUE(find->hits().empty());
}

TEST_F(ChatFindControllerTest, OlderLoadsTheNextPageOnTheLastHitAndNewerStopsAtTheNewest) {
  service.failNext("GET", kSearch, 200, {}, page({9, 8}, 3, true));
  find->setQuery("hẹn");
  clock.advance(Millis(300));
  ASSERT_TRUE(settles([&] { return find->currentId() == 9 && !find->loading(); }));
  find->newer();
  clock.advance(Millis(10));
  EXPECT_EQ(find->index(), 0u);
  find->older();
  ASSERT_TRUE(settles([&] { return find->currentId() == 8; }));
  EXPECT_EQ(find->position(), "2/3");
  // This page has neither total nor next: "3/3" needs the total kept from the first page, and the
  // missing cursor ends the walk.
  service.failNext("GET", kSearch, 200, {}, page({5}, std::nullopt));
  find->older();
  ASSERT_TRUE(settles([&] { return find->currentId() == 5; }));
  EXPECT_EQ(asked(), 2u);
  EXPECT_EQ(find->position(), "3/3");
  EXPECT_FALSE(find->canOlder());
  find->newer();
  ASSERT_TRUE(settles([&] { return find->currentId() == 8; }));
}

TEST_F(ChatFindControllerTest, AHitTheListCannotShowIsDroppedAndTheNextShown) {
  // The jump to 9 is recorded and then reports false, so the controller drops that hit, goes on to
  // 8 and lowers the total from 3 to 2.
  unshowable.insert(9);
  service.failNext("GET", kSearch, 200, {}, page({9, 8, 5}, 3));
  find->setQuery("hẹn");
  clock.advance(Millis(300));
  ASSERT_TRUE(settles([&] { return find->currentId() == 8; }));
  EXPECT_EQ(jumps, (std::vector<int64_t>{9, 8}));
  EXPECT_EQ(find->hits().size(), 2u);
  EXPECT_EQ(find->position(), "1/2");
}

TEST_F(ChatFindControllerTest, AFailedSearchToastsOnceAndAClosedFindIgnoresLateAnswers) {
  service.failNext("GET", kSearch, 500, {}, Json{{"error", "hỏng"}});
  find->setQuery("hẹn");
  clock.advance(Millis(300));
  ASSERT_TRUE(settles([&] { return !toasts.empty(); }));
  clock.advance(Millis(5000));
  EXPECT_EQ(toasts, (std::vector<std::string>{"Không tìm được, thử lại"}));
  // Holding the answer puts close() between the request and its reply.
  service.holdNext("GET", kSearch);
  find->setQuery("hẹn mai");
  clock.advance(Millis(300));
  ASSERT_TRUE(settles([&] { return !service.held().empty(); }));
  find->close();
  service.release();
  // The condition never holds, so the run ends at its time limit, which gives the released answer
  // time to arrive.
  clock.runUntil([] { return false; }, Millis(100), Millis(300));
  EXPECT_TRUE(find->hits().empty());
  EXPECT_EQ(find->query(), "");
  EXPECT_TRUE(jumps.empty());
}

}  // namespace
}  // namespace plimo::testing
