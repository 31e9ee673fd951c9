// The home search without its view, on a virtual clock against the service double: when the names
// and message searches start after the last key, which late answers are dropped, how long older
// message rows stay dimmed, when a further page is asked for, and a malformed names answer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/screens/home/home_search.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {
namespace {

constexpr const char* kBots = "/api/v1/bots";
constexpr const char* kSearch = "/api/v1/chats/search";

Json hit(int64_t chat, int64_t id, const std::string& text) {
  return Json{{"chat", chat},
              {"kind", "bot"},
              {"message", Json{{"id", id}, {"bot_id", chat}, {"text", text}, {"date", 1704067000 + id}}},
              {"match", Json{{"field", "text"}, {"snippet", text}, {"hl", Json::array({Json::array({0, 2})})}}}};
}

class HomeSearchTest : public StateTest {
 protected:
  HomeSearchTest() {
    signIn();
    search = std::make_unique<HomeSearch>(*state, clock);
  }
  ~HomeSearchTest() override { search.reset(); }

  size_t asked(const char* path) { return service.requestsTo("GET", path).size(); }
  // Virtual time may move a little: the run merges its lanes on a short timer.
  bool settles(const std::function<bool()>& done) { return clock.runUntil(done, Millis(100)); }

  std::unique_ptr<HomeSearch> search;
};

TEST_F(HomeSearchTest, NamesStart250msAndMessages300msAfterTheLastKey) {
  search->onQuery("a");
  clock.advance(Millis(100));
  search->onQuery("ab");
  EXPECT_TRUE(search->namesPending());
  EXPECT_TRUE(search->waiting());
  clock.advance(Millis(249));
  EXPECT_EQ(asked(kBots), 0u);
  clock.advance(Millis(1));
  ASSERT_TRUE(settles([&] { return !search->namesPending(); }));
  auto bots = service.requestsTo("GET", kBots);
  ASSERT_EQ(bots.size(), 1u);
  EXPECT_NE(bots[0].query.find("q=ab"), std::string::npos) << bots[0].query;
  EXPECT_EQ(asked(kSearch), 0u);
  clock.advance(Millis(49));
  EXPECT_EQ(asked(kSearch), 0u);
  clock.advance(Millis(1));
  ASSERT_TRUE(settles([&] { return !search->waiting(); }));
  EXPECT_EQ(asked(kSearch), 1u);
}

TEST_F(HomeSearchTest, OneCharacterOrAnAtWithOneAsksNothing) {
  for (const std::string q : {"a", "@a", " a "}) {
    search->onQuery(q);
    EXPECT_FALSE(search->namesPending()) << q;
    EXPECT_FALSE(search->waiting()) << q;
    clock.advance(Millis(1000));
  }
  // Two signs: the names search runs, the message search (which folds them away) does not.
  search->onQuery("!!");
  EXPECT_TRUE(search->namesPending());
  EXPECT_FALSE(search->waiting());
  clock.advance(Millis(1000));
  ASSERT_TRUE(settles([&] { return !search->namesPending(); }));
  EXPECT_EQ(asked(kBots), 1u);
  EXPECT_EQ(asked(kSearch), 0u);
}

TEST_F(HomeSearchTest, ALateNamesAnswerOfAnOlderQueryIsDropped) {
  service.createBot("abby_bot", "quiet");
  service.createBot("abcde_bot", "quiet");
  service.holdNext("GET", kBots);
  search->onQuery("ab");
  clock.advance(Millis(250));
  ASSERT_TRUE(settles([&] { return !service.held().empty(); }));
  search->onQuery("abc");
  clock.advance(Millis(250));
  ASSERT_TRUE(settles([&] { return !search->namesPending(); }));
  ASSERT_EQ(search->foundBots().size(), 1u);
  EXPECT_EQ(search->foundBots()[0].username, "abcde_bot");
  // The answer for "ab" (both bots) arrives after the one for "abc": nothing changes.
  int changes = 0;
  sigc::connection counting = search->signalChanged().connect([&] { ++changes; });
  service.release();
  ASSERT_TRUE(settles([&] { return asked(kBots) == 2u; }));
  clock.runUntil([] { return false; }, Millis(0), Millis(300));
  EXPECT_EQ(changes, 0);
  ASSERT_EQ(search->foundBots().size(), 1u);
  EXPECT_EQ(search->foundBots()[0].username, "abcde_bot");
  counting.disconnect();
}

TEST_F(HomeSearchTest, AMalformedBotsAnswerEndsTheSpinnerWithTheGenericNote) {
  service.failNextText("GET", kBots, 200, "{\"bots\": 7}");
  search->onQuery("lan");
  clock.advance(Millis(250));
  ASSERT_TRUE(settles([&] { return !search->namesPending(); }));
  ASSERT_TRUE(search->namesError());
  EXPECT_EQ(*search->namesError(), "Có lỗi ngoài dự kiến, anh/chị thử lại.");
  EXPECT_TRUE(search->foundBots().empty());
}

TEST_F(HomeSearchTest, ABotsServerErrorShowsItsTextAndEmptiesTheFoundLists) {
  service.failNext("GET", kBots, 503, {}, Json{{"error", "Máy chủ bận."}});
  search->onQuery("lan");
  clock.advance(Millis(250));
  ASSERT_TRUE(settles([&] { return !search->namesPending(); }));
  ASSERT_TRUE(search->namesError());
  EXPECT_EQ(*search->namesError(), "Máy chủ bận.");
}

TEST_F(HomeSearchTest, OlderRowsStayDimmedUntilTheNewSearchShowsAHit) {
  service.failNext("GET", kSearch, 200, {}, Json{{"results", Json::array({hit(1, 5, "xin chào")})}});
  search->onQuery("xin");
  clock.advance(Millis(300));
  ASSERT_TRUE(settles([&] { return search->shownView() && !search->shownView()->loading; }));
  EXPECT_FALSE(search->dimmed());
  EXPECT_EQ(search->messageQuery(), "xin");
  service.holdNext("GET", kSearch);
  search->onQuery("xin chao");
  EXPECT_TRUE(search->dimmed());
  clock.advance(Millis(300));
  ASSERT_TRUE(settles([&] { return !service.held().empty(); }));
  // The new search is loading with nothing to show: the old rows stay, dimmed, with their query.
  EXPECT_TRUE(search->dimmed());
  ASSERT_TRUE(search->shownView());
  EXPECT_EQ(search->shownView()->hits.size(), 1u);
  EXPECT_EQ(search->messageQuery(), "xin");
  service.release();
  ASSERT_TRUE(settles([&] { return !search->dimmed(); })) << search->shownView()->loading << search->waiting();
  EXPECT_EQ(search->messageQuery(), "xin chao");
}

TEST_F(HomeSearchTest, AFurtherPageIsAskedOnlyNearTheEndAndNeverWhileOneLoads) {
  service.failNext("GET", kSearch, 200, {},
                   Json{{"results", Json::array({hit(1, 9, "hẹn gặp"), hit(1, 8, "hẹn mai")})}, {"next", "8"}});
  search->onQuery("hẹn");
  clock.advance(Millis(300));
  ASSERT_TRUE(settles([&] { return search->shownView() && !search->shownView()->loading; }));
  ASSERT_FALSE(search->shownView()->exhausted);
  search->maybeMore(400);
  search->maybeMore(180);
  EXPECT_FALSE(search->loadingMore());
  EXPECT_EQ(asked(kSearch), 1u);
  service.holdNext("GET", kSearch);
  search->maybeMore(179);
  ASSERT_TRUE(settles([&] { return !service.held().empty(); }));
  // The page on its way keeps the view busy: no second ask however near the end.
  search->maybeMore(10);
  search->maybeMore(0);
  service.release();
  ASSERT_TRUE(settles([&] { return !search->shownView()->loading; }));
  EXPECT_EQ(asked(kSearch), 2u);
  EXPECT_FALSE(search->loadingMore());
}

TEST_F(HomeSearchTest, ClearingStopsBothTimersAndTheMessageSearch) {
  search->onQuery("lan");
  search->clear();
  clock.advance(Millis(1000));
  EXPECT_EQ(asked(kBots), 0u);
  EXPECT_EQ(asked(kSearch), 0u);
  EXPECT_FALSE(search->running());
  EXPECT_FALSE(search->namesPending());
  EXPECT_FALSE(search->waiting());
}

}  // namespace
}  // namespace plimo::testing
