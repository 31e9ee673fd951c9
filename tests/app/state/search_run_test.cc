// A search run over two origins of the service double: merged newest first, notes for servers that
// cannot search, the busy retry, the time limit of a first page and its retry, deletions.

#include "app/state/search/search_run.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/api/api_exception.h"
#include "app/api/search_api.h"
#include "app/async/virtual_clock.h"
#include "tests/app/api/api_fixture.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSearch = "/api/v1/chats/search";

// Text and snippet are the same for each hit, so tests tell hits apart by chat, id and date. The
// range (0, 3) covers "hẹn".
Json hitJson(int64_t chat, int64_t id, int64_t date) {
  return Json{{"chat", chat},
              {"kind", "person"},
              {"message", Json{{"id", id}, {"bot_id", chat}, {"text", "hẹn gặp"}, {"date", date}}},
              {"match", Json{{"field", "text"}, {"snippet", "hẹn gặp"}, {"hl", Json::array({Json::array({0, 3})})}}}};
}

// Leaving `next` out marks the page as its server's last one. With it, the text comes back as the
// cursor of the following request.
Json pageJson(std::vector<Json> hits, std::optional<std::string> next = std::nullopt) {
  Json page{{"results", Json(std::move(hits))}};
  if (next) page["next"] = *next;
  return page;
}

// (chat, message id) of each hit, in order.
std::vector<std::pair<int64_t, int64_t>> keys(const MergedView& view) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (const SearchHit& hit : view.hits) out.emplace_back(hit.chat, hit.message.id);
  return out;
}

// Runs one search against two service doubles, each with its own account and Api. Answers arrive
// in real time, while the retry delay and the first-page limit follow the virtual clock. Tests
// therefore wait for the requests or pages they need before they advance the clock, or a time
// limit could pass before an answer had its chance to land.
class SearchRunTest : public ServiceTest {
 protected:
  SearchRunTest() : far(service.peerOptions("far")) {
    homeApi_ = homeApi(service.createAccount("anna", "Anna").token);
    Api::Options options;
    options.origin = kit::parseOrigin(far.origin());
    farApi = std::make_unique<Api>(clock, std::move(options));
    farApi->session().token = far.createAccount("anna", "Anna").token;
  }
  void TearDown() override {
    // Lets held answers go even when a failed ASSERT left the test before its own release.
    service.release(0);
    far.release(0);
  }

  // Counts the pages that arrived, so a test can let real answers land before it moves time.
  static async::Task<SearchPage> countedPage(Api* api, int* arrived, std::string query, async::AbortTrigger abort,
                                             bool count, std::optional<std::string> cursor) {
    SearchPage page = co_await SearchApi::searchMessages(*api, std::move(query), std::move(abort), std::nullopt,
                                                         count, std::move(cursor));
    // Reached only when the request succeeded; a failed one throws above and is not counted.
    ++*arrived;
    co_return page;
  }
  SearchRun::Source sourceOf(Api& api) {
    // Plain pointers are captured, so the Api and the counter must outlive the run. They do: runs
    // are locals of the test body, and these are members of the fixture.
    Api* target = &api;
    int* arrived = &pagesArrived;
    return SearchRun::Source{
        .server = api.origin.toString(),
        .page = [target, arrived](std::string query, async::AbortTrigger abort, bool count,
                                  std::optional<std::string> cursor) {
          return countedPage(target, arrived, std::move(query), std::move(abort), count, std::move(cursor));
        }};
  }

  std::unique_ptr<SearchRun> makeRun(bool both = true, bool inChat = false) {
    SearchRun::Deps deps;
    // A function, not a fixed list: the run asks again when it restarts, which is how a change of
    // noSources takes effect on a reconnect. Home goes first because the first source wins ties
    // between equal dates.
    deps.sources = [this, both] {
      if (noSources) return std::vector<SearchRun::Source>{};
      std::vector<SearchRun::Source> sources{sourceOf(*homeApi_)};
      if (both) sources.push_back(sourceOf(*farApi));
      return sources;
    };
    deps.inChat = inChat;
    deps.reconnects = &reconnects;
    deps.deletions = &deletions;
    deps.gone = [this](int64_t chat, int64_t id) { return goneHere.contains({chat, id}); };
    // Shared by all queries of the run. No test fills it: the run itself records here which
    // servers have search turned off, so that a later query need not repeat the note.
    deps.offServers = &offServers;
    return std::make_unique<SearchRun>(clock, std::move(deps));
  }

  void start(SearchRun& run, const std::string& query = "hẹn") {
    // Without this, settled() would see the finished view of the previous query and return at
    // once.
    views.clear();
    errors = 0;
    run.run(query, SearchRun::Listener{.onView = [this](const MergedView& v) { views.push_back(v); },
                                       .onError = [this](std::exception_ptr) { ++errors; }});
  }
  bool settled() {
    // True once the newest view is no longer loading. more(), retry() and a reconnect do not clear
    // the views, so waiting after them relies on the run publishing a loading view before the call
    // returns.
    return waitReal([&] { return !views.empty() && !views.back().loading; });
  }
  // Needs at least one view, so call it after settled() or a check for emptiness. The reference
  // may dangle once another view is added.
  const MergedView& last() { return views.back(); }
  size_t searches(DevService& where) { return where.requestsTo("GET", kSearch).size(); }
  std::string home() { return homeApi_->origin.toString(); }
  std::string farHost() { return farApi->origin.toString(); }

  DevService far;
  std::unique_ptr<Api> homeApi_;
  std::unique_ptr<Api> farApi;
  sigc::signal<void(int64_t)> reconnects;
  sigc::signal<void(const DeletedMessages&)> deletions;
  std::set<std::pair<int64_t, int64_t>> goneHere;
  std::set<std::string> offServers;
  bool noSources = false;
  int pagesArrived = 0;
  std::vector<MergedView> views;
  int errors = 0;
};

TEST_F(SearchRunTest, TwoServersMergeNewestFirstHomeFirstOnEqualDatesAndListEachMessageOnce) {
  // failNext with status 200 plants a ready answer, which gives the test exact ids and dates
  // without storing messages.
  service.failNext("GET", kSearch, 200, {}, pageJson({hitJson(1, 10, 100), hitJson(1, 8, 80), hitJson(2, 5, 50)}));
  far.failNext("GET", kSearch, 200, {}, pageJson({hitJson(1, 10, 100), hitJson(3, 7, 90), hitJson(4, 20, 80)}));
  auto run = makeRun();
  start(*run);
  ASSERT_TRUE(settled());
  // By date this is 100, 90, 80, 80, 50. Message 10 of chat 1 came from both servers and is listed
  // once; at 80 the home hit (1, 8) precedes the far hit (4, 20).
  EXPECT_EQ(keys(last()), (std::vector<std::pair<int64_t, int64_t>>{{1, 10}, {3, 7}, {1, 8}, {4, 20}, {2, 5}}));
  EXPECT_EQ(last().hits[1].server, farHost());
  EXPECT_TRUE(last().notes.empty());
  EXPECT_TRUE(last().exhausted);
  EXPECT_EQ(errors, 0);
}

async::Task<SearchPage> readyPage(SearchPage page) { co_return page; }

TEST(SearchRunMergeTest, EqualDatesPutTheHomeServerFirstThenTheSmallerServerText) {
  // Three servers answering at once, every hit of the same date: the ports of real doubles would
  // decide the server order by chance, so these sources answer from memory.
  auto sourceWith = [](std::string server, std::vector<Json> hits) {
    SearchPage page = SearchPage::fromJson(pageJson(std::move(hits)), server);
    return SearchRun::Source{.server = server,
                             .page = [page](std::string, async::AbortTrigger, bool, std::optional<std::string>) {
                               return readyPage(page);
                             }};
  };
  async::VirtualClock clock;
  SearchRun::Deps deps;
  deps.sources = [&] {
    return std::vector<SearchRun::Source>{sourceWith("https://z", {hitJson(1, 1, 50)}),
                                          sourceWith("https://b", {hitJson(2, 9, 50)}),
                                          sourceWith("https://a", {hitJson(3, 3, 50), hitJson(3, 8, 50)})};
  };
  SearchRun run(clock, std::move(deps));
  std::vector<MergedView> views;
  run.run("x", SearchRun::Listener{.onView = [&](const MergedView& v) { views.push_back(v); }});
  // The sources answer from memory, so draining the clock finishes the run without waiting in real
  // time.
  clock.drain();
  ASSERT_FALSE(views.empty());
  ASSERT_FALSE(views.back().loading);
  EXPECT_EQ(keys(views.back()), (std::vector<std::pair<int64_t, int64_t>>{{1, 1}, {3, 3}, {3, 8}, {2, 9}}));
}

TEST_F(SearchRunTest, AServerWithANextPageHoldsBackOlderHitsOfTheOthersUntilMore) {
  // Home has another page, which may still hold anything up to date 100. The far hits of 90 and 20
  // must wait, or a later home hit could belong above one already shown.
  service.failNext("GET", kSearch, 200, {}, pageJson({hitJson(1, 10, 100)}, "10"));
  far.failNext("GET", kSearch, 200, {}, pageJson({hitJson(3, 7, 90), hitJson(3, 2, 20)}));
  auto run = makeRun();
  start(*run);
  ASSERT_TRUE(settled());
  EXPECT_EQ(keys(last()), (std::vector<std::pair<int64_t, int64_t>>{{1, 10}}));
  EXPECT_FALSE(last().exhausted);
  service.failNext("GET", kSearch, 200, {}, pageJson({hitJson(1, 4, 50)}));
  run->more();
  ASSERT_TRUE(settled());
  // Home's last page brings date 50 and ends its lane, so the held hits are let out in order: 100,
  // 90, 50, 20.
  EXPECT_EQ(keys(last()), (std::vector<std::pair<int64_t, int64_t>>{{1, 10}, {3, 7}, {1, 4}, {3, 2}}));
  auto asked = service.requestsTo("GET", kSearch);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_NE(asked[1].query.find("cursor=10"), std::string::npos) << asked[1].query;
  // The far server gave no next page, so more() does not ask it again.
  EXPECT_EQ(searches(far), 1u);
  EXPECT_TRUE(last().exhausted);
}

TEST_F(SearchRunTest, SearchOffIsNotedOnTheFirstQueryOnlyUnlessEveryServerIsOff) {
  // times = 0 keeps the rule in force for all three queries below.
  Rule off{.method = "GET", .path = kSearch, .times = 0, .status = 503, .body = Json{{"code", "search_off"}}};
  service.addRule(off);
  auto run = makeRun();
  start(*run);
  ASSERT_TRUE(settled());
  EXPECT_EQ(last().notes, (std::vector<ServerNote>{{home(), NoteKind::unsupported}}));
  EXPECT_FALSE(last().allOff);
  start(*run, "gặp");
  ASSERT_TRUE(settled());
  // The first query already told the user about the home server, so this one leaves its note out.
  EXPECT_TRUE(last().notes.empty());
  // With every server off each one shows its note again, known or not.
  far.addRule(off);
  start(*run, "mai");
  ASSERT_TRUE(settled());
  EXPECT_TRUE(last().allOff);
  EXPECT_EQ(last().notes, (std::vector<ServerNote>{{farHost(), NoteKind::unsupported}, {home(), NoteKind::unsupported}}));
  // Search being turned off is no failure: even with every server off, the error listener stays
  // silent, unlike with a 500 from each.
  EXPECT_EQ(errors, 0);
}

TEST_F(SearchRunTest, ABusyAnswerIsRetriedOnceAfterItsRetryAfter) {
  service.retryAfterNext("GET", kSearch, 429, "2.5");
  auto run = makeRun(false);
  start(*run);
  // The request alone is not enough: the 429 must also have arrived and set its timer (2.5 s is
  // 2500 ms). Moving the clock earlier would spend the time before the retry was scheduled.
  ASSERT_TRUE(waitReal([&] { return searches(service) == 1 && clock.nextTimerInMs() == 2500; }));
  clock.advance(2499ms);
  EXPECT_EQ(searches(service), 1u);
  clock.advance(1ms);
  ASSERT_TRUE(settled());
  EXPECT_EQ(searches(service), 2u);
  EXPECT_TRUE(last().notes.empty());
  // Ten more seconds bring no third request, so no repeat is left pending.
  clock.advance(10000ms);
  EXPECT_EQ(searches(service), 2u);
}

TEST_F(SearchRunTest, AFirstPageSlowerThanThreeSecondsIsNotedAndRetryAsksItAgain) {
  far.holdNext("GET", kSearch);
  service.failNext("GET", kSearch, 200, {}, pageJson({hitJson(1, 10, 100)}));
  auto run = makeRun();
  start(*run);
  // Home's page must have arrived before the clock moves, or home would run into the limit as
  // well. The steps of 2999 and 1 ms then check the exact edge of 3000 ms.
  ASSERT_TRUE(waitReal([&] { return far.held().size() == 1 && pagesArrived == 1; }));
  clock.advance(2999ms);
  EXPECT_TRUE(last().loading);
  clock.advance(1ms);
  ASSERT_TRUE(settled());
  EXPECT_EQ(last().notes, (std::vector<ServerNote>{{farHost(), NoteKind::slow}}));
  EXPECT_EQ(keys(last()), (std::vector<std::pair<int64_t, int64_t>>{{1, 10}}));
  far.release(0);
  far.failNext("GET", kSearch, 200, {}, pageJson({hitJson(3, 7, 120)}));
  run->retry(farHost());
  ASSERT_TRUE(settled());
  EXPECT_TRUE(last().notes.empty());
  // The far hit of date 120 is newer than home's 100 yet comes second: hits already shown keep
  // their place, and late ones are added below them.
  EXPECT_EQ(keys(last()), (std::vector<std::pair<int64_t, int64_t>>{{1, 10}, {3, 7}}));
  auto asked = far.requestsTo("GET", kSearch);
  ASSERT_EQ(asked.size(), 2u);
  // No first page ever arrived from this server, so its retry starts from the beginning, without a
  // cursor.
  EXPECT_EQ(asked[1].query.find("cursor"), std::string::npos);
}

TEST_F(SearchRunTest, ALaterPageThatFailsIsUnfinishedAndRetryGoesOnFromItsCursor) {
  service.failNext("GET", kSearch, 200, {}, pageJson({hitJson(1, 10, 100)}, "10"));
  auto run = makeRun(false);
  start(*run);
  ASSERT_TRUE(settled());
  service.failNext("GET", kSearch, 500, {}, Json{{"error", "Lỗi."}});
  run->more();
  ASSERT_TRUE(settled());
  // The first page stays on show, so the note says the results are unfinished.
  EXPECT_EQ(last().notes, (std::vector<ServerNote>{{home(), NoteKind::unfinished}}));
  service.failNext("GET", kSearch, 200, {}, pageJson({hitJson(1, 3, 30)}));
  run->retry(home());
  ASSERT_TRUE(settled());
  EXPECT_EQ(keys(last()), (std::vector<std::pair<int64_t, int64_t>>{{1, 10}, {1, 3}}));
  // The failed page did not use up its cursor: the retry asks for the same page again, and (1, 3)
  // follows the hit already shown.
  EXPECT_NE(service.requestsTo("GET", kSearch).back().query.find("cursor=10"), std::string::npos);
}

TEST_F(SearchRunTest, ABuildingOrCutShortAnswerIsNotedAndACutShortLaneFetchesNoMore) {
  // One answer with both flags gives two notes. It also names a next page, which must be ignored
  // because the answer was cut short.
  Json first = pageJson({hitJson(1, 10, 100)}, "10");
  first["building"] = true;
  first["timeout"] = true;
  service.failNext("GET", kSearch, 200, {}, first);
  Json farFirst = pageJson({hitJson(3, 7, 90)}, "7");
  far.failNext("GET", kSearch, 200, {}, farFirst);
  auto run = makeRun();
  start(*run);
  ASSERT_TRUE(settled());
  EXPECT_EQ(last().notes,
            (std::vector<ServerNote>{{home(), NoteKind::building}, {home(), NoteKind::timeout}}));
  // Had home still counted as having more, its oldest date of 100 would hold back the far hit of
  // 90.
  EXPECT_EQ(keys(last()), (std::vector<std::pair<int64_t, int64_t>>{{1, 10}, {3, 7}}));
  // Only the far lane waits for a page; its cut-short second page is unfinished, not a time-out.
  Json farSecond = pageJson({hitJson(3, 2, 20)});
  farSecond["timeout"] = true;
  far.failNext("GET", kSearch, 200, {}, farSecond);
  run->more();
  ASSERT_TRUE(settled());
  EXPECT_EQ(searches(service), 1u);
  EXPECT_EQ(last().notes.back(), (ServerNote{farHost(), NoteKind::unfinished}));
  // Exhausted means that more() has nothing left to fetch. A lane that was cut short can still be
  // continued, but only through retry().
  EXPECT_TRUE(last().exhausted);
  // The cut-short far lane kept its cursor: a retry goes on from it.
  far.failNext("GET", kSearch, 200, {}, pageJson({}));
  run->retry(farHost());
  ASSERT_TRUE(settled());
  EXPECT_NE(far.requestsTo("GET", kSearch).back().query.find("cursor=7"), std::string::npos);
}

TEST_F(SearchRunTest, ADeletionRemovesTheHitOnceAndLowersTheCountOfAChatRun) {
  service.failNext("GET", kSearch, 200, {},
                   Json{{"results", Json::array({hitJson(1, 10, 100), hitJson(1, 8, 80), hitJson(1, 6, 60)})},
                        {"total", 3}});
  // The server still counts this message in its total of 3, so the count must drop to 2 when the
  // hit is filtered out.
  goneHere.insert({1, 6});  // deleted here before the page came
  auto run = makeRun(false, true);
  start(*run);
  ASSERT_TRUE(settled());
  EXPECT_EQ(keys(last()), (std::vector<std::pair<int64_t, int64_t>>{{1, 10}, {1, 8}}));
  EXPECT_EQ(last().count, 2);
  size_t before = views.size();
  deletions.emit(DeletedMessages{.chat = 1, .ids = {10}});
  // The view is published inside emit(), so it can be checked without waiting, and one deletion
  // gives exactly one view.
  EXPECT_EQ(views.size(), before + 1);
  EXPECT_EQ(keys(last()), (std::vector<std::pair<int64_t, int64_t>>{{1, 8}}));
  EXPECT_EQ(last().count, 1);
  // The hit is already gone, so the same deletion again must neither publish a view nor lower the
  // count a second time.
  deletions.emit(DeletedMessages{.chat = 1, .ids = {10}});
  EXPECT_EQ(views.size(), before + 1);
  EXPECT_EQ(last().count, 1);
  // A clear of the history up to 8 takes the rest.
  deletions.emit(DeletedMessages{.chat = 1, .upTo = 8});
  EXPECT_TRUE(last().hits.empty());
  EXPECT_EQ(last().count, 0);
}

TEST_F(SearchRunTest, WithoutSourcesTheFirstViewIsOfflineAndAReconnectRestartsOnce) {
  noSources = true;
  auto run = makeRun();
  start(*run);
  // Checked right after the start, without a wait: with no server to ask, the view comes from
  // within run(). Its note has an empty server text because it concerns no single server.
  ASSERT_FALSE(views.empty());
  EXPECT_FALSE(views.front().loading);
  EXPECT_EQ(views.front().notes, (std::vector<ServerNote>{{"", NoteKind::offline}}));
  service.failNext("GET", kSearch, 200, {}, pageJson({hitJson(1, 10, 100)}));
  noSources = false;
  // This restarts the same query and asks for the sources again, which now exist.
  reconnects.emit(1);
  ASSERT_TRUE(settled());
  EXPECT_EQ(keys(last()), (std::vector<std::pair<int64_t, int64_t>>{{1, 10}}));
  size_t asked = searches(service) + searches(far);
  // The run has had its restart, so another reconnect must not send the query again.
  reconnects.emit(2);
  clock.drain();
  EXPECT_EQ(searches(service) + searches(far), asked);
}

TEST_F(SearchRunTest, EveryServerFailingWithAServerErrorEndsWithAnErrorAfterTheLastView) {
  service.failNext("GET", kSearch, 500, {}, Json{{"error", "Lỗi."}});
  far.failNext("GET", kSearch, 500, {}, Json{{"error", "Lỗi."}});
  auto run = makeRun();
  start(*run);
  ASSERT_TRUE(settled());
  // One error for the whole query, not one per server, and each server still keeps its own note in
  // the last view.
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(last().notes.size(), 2u);
}

TEST_F(SearchRunTest, ACancelledQueryPublishesNothingMore) {
  far.holdNext("GET", kSearch);
  auto run = makeRun();
  start(*run);
  ASSERT_TRUE(waitReal([&] { return far.held().size() == 1; }));
  size_t seen = views.size();
  run->cancel();
  far.release(0);
  // Five seconds go past the three-second limit, so neither the released answer nor the slow note
  // may publish a view after the cancel.
  clock.advance(5000ms);
  EXPECT_EQ(views.size(), seen);
  EXPECT_FALSE(run->running());
}

}  // namespace
}  // namespace plimo::testing
