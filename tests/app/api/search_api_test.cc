// Message search and its verdicts (unsupported, switched off, offline, busy with one retry, abort),
// and the consent, usage and share-link calls against the service double.

#include <gtest/gtest.h>

#include "app/api/search_api.h"
#include "app/records/member.h"
#include "app/records/search_failures.h"
#include "app/records/search_page.h"
#include "app/records/usage_report.h"
#include "tests/app/api/endpoint_fixture.h"
#include "tests/support/numeric_locale.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

// Runs SearchApi calls against the service double and checks which page or typed error comes back.
// A test first sets a rule for the next answers, then starts the call and waits in real time until
// the request or its result is there. Deadlines and pauses run on the virtual clock, so a test
// must see the timer armed or the request held before it advances the clock. Otherwise the advance
// could pass before there is anything to end.
constexpr const char* kSearch = "/api/v1/chats/search";

class SearchTest : public DemoTest {
 protected:
  // Tests pass a copy of their trigger and later call abort on their own, so both copies have to
  // stand for the same abort.
  std::shared_ptr<Outcome<SearchPage>> search(std::optional<async::AbortTrigger> abort = std::nullopt) {
    return start(SearchApi::searchMessages(*api, "hẹn", std::move(abort)));
  }
  size_t searches() { return service.requestsTo("GET", kSearch).size(); }
  // Waits until the search sleeps before its retry: the pause (at most 5 s) is then the only timer,
  // the first answer's header deadline (20 s) having ended with it.
  bool waitPause() {
    // The request count rules out the moment before sending, and the 5000 ms bound tells the pause
    // from the 20 s header deadline, which is also a single timer.
    return waitReal([&] {
      return searches() == 1 && clock.pendingTimers() == 1 && clock.nextTimerInMs() <= 5000;
    });
  }
  struct Pause {
    std::string retryAfter;
    int64_t pauseMs;
  };
  // Each busy answer with its retry-after makes the search pause that long before its one retry.
  void expectPauses(std::initializer_list<Pause> pauses) {
    for (const Pause& c : pauses) {
      // waitPause wants exactly one logged request, and the round before left two.
      service.clearLog();
      service.retryAfterNext("GET", kSearch, 429, c.retryAfter);
      auto out = search();
      ASSERT_TRUE(waitPause()) << c.retryAfter;
      EXPECT_EQ(clock.nextTimerInMs(), c.pauseMs) << c.retryAfter;
      // Advancing by exactly the pause is enough for the retry, which the rule no longer answers
      // with 429, so the search ends with a page.
      clock.advance(Millis(c.pauseMs));
      ASSERT_TRUE(waitReal([&] { return out->done; }));
      EXPECT_NO_THROW(out->get());
    }
  }
};

TEST_F(SearchTest, FindsMessagesWithTheirMatchedRange) {
  // The capital HẸN matches the lower-case query. It starts after the four characters of "Mai "
  // and is three characters long, hence {4, 3}; counted in UTF-8 bytes the length would be 5. The
  // second match, behind the emoji, is not listed.
  postMessage(person, "Mai HẸN gặp 😀 hẹn nhé");
  postMessage(group, "không có gì");
  SearchPage page = finish(SearchApi::searchMessages(*api, "hẹn", std::nullopt));
  ASSERT_EQ(page.results.size(), 1u);
  const SearchHit& hit = page.results[0];
  EXPECT_EQ(hit.chat, person);
  EXPECT_EQ(hit.kind, "person");
  EXPECT_EQ(hit.server, service.origin());
  EXPECT_EQ(hit.field, "text");
  EXPECT_EQ(hit.hl, (std::vector<std::pair<int64_t, int64_t>>{{4, 3}}));
  EXPECT_FALSE(page.next);
  EXPECT_FALSE(page.total);

  // With the chat and the last argument set, the page carries a total; the search above left it
  // empty.
  SearchPage inChat = finish(SearchApi::searchMessages(*api, "hẹn", std::nullopt, person, true));
  EXPECT_EQ(inChat.total, 1);
}

// One row of the answer table. A row sets either body, for a JSON value, or text, for a raw body
// such as cut-off JSON that a JSON value could not express.
struct Verdict {
  const char* name;
  unsigned status;
  std::optional<nlohmann::json> body;
  std::optional<std::string> text;
  std::string contentType;
  // Expected: "page", "unsupported", "off" or an ApiException status.
  std::string outcome;
};

// googletest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const Verdict& v, std::ostream* os) { *os << v.name; }

class SearchVerdicts : public SearchTest, public ::testing::WithParamInterface<Verdict> {};

TEST_P(SearchVerdicts, TellServersApart) {
  const Verdict& v = GetParam();
  Rule rule;
  rule.method = "GET";
  rule.path = kSearch;
  rule.status = v.status;
  rule.body = v.body;
  rule.bodyText = v.text;
  rule.contentType = v.contentType;
  service.addRule(rule);
  auto out = search();
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  // None of these answers is retried, not even the 503 rows, whose codes differ from search_busy.
  EXPECT_EQ(searches(), 1u);
  if (v.outcome == "page") {
    EXPECT_NO_THROW(out->get());
  } else if (v.outcome == "unsupported") {
    EXPECT_TRUE(out->errorAs<SearchUnsupported>());
  } else if (v.outcome == "off") {
    EXPECT_TRUE(out->errorAs<SearchOff>());
  } else {
    auto e = out->errorAs<ApiException>();
    ASSERT_TRUE(e);
    EXPECT_EQ(std::to_string(e->status), v.outcome);
  }
}

// A 200 counts as a page if its media type is JSON, whatever its case or charset, and it holds an
// object whose results is a list. A 404 or 405 without a JSON code means the server has no search,
// while the 404 with chat_not_found stays an ordinary error of a server that does. The code also
// splits the 503 rows: search_off gives SearchOff, maintenance the plain status.
INSTANTIATE_TEST_SUITE_P(
    Answers, SearchVerdicts,
    ::testing::Values(
        Verdict{"html200", 200, std::nullopt, "<html></html>", "text/html; charset=utf-8", "unsupported"},
        Verdict{"jsonCapsCharset", 200, std::nullopt, R"({"results": []})", "APPLICATION/JSON; charset=utf-8", "page"},
        Verdict{"noResultsList", 200, nlohmann::json{{"results", {{"a", 1}}}}, std::nullopt, "application/json", "unsupported"},
        Verdict{"notAnObject", 200, std::nullopt, "[{\"results\": []}]", "application/json", "unsupported"},
        Verdict{"malformedJson", 200, std::nullopt, "{\"results\": [", "application/json", "unsupported"},
        Verdict{"bare404", 404, std::nullopt, "", "text/plain", "unsupported"},
        Verdict{"html405", 405, std::nullopt, "<p>no</p>", "text/html", "unsupported"},
        Verdict{"json404WithCode", 404, nlohmann::json{{"error", "x"}, {"code", "chat_not_found"}}, std::nullopt,
                "application/json", "404"},
        Verdict{"searchOff", 503, nlohmann::json{{"code", "search_off"}}, std::nullopt, "application/json", "off"},
        Verdict{"other503", 503, nlohmann::json{{"code", "maintenance"}}, std::nullopt, "application/json", "503"},
        Verdict{"server500", 500, std::nullopt, "", "text/plain", "500"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SearchTest, UnreachableServerIsOffline) {
  service.dropNext("GET", kSearch);
  auto out = search();
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_TRUE(out->errorAs<SearchOffline>());
}

TEST_F(SearchTest, HeadersThatNeverComeAreOffline) {
  service.holdNext("GET", kSearch);
  auto out = search();
  // The request must have reached the service before the clock moves, so that its 20 s header
  // deadline is already running.
  ASSERT_TRUE(waitHeld());
  clock.advance(20000ms);
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_TRUE(out->errorAs<SearchOffline>());
}

TEST_F(SearchTest, TooManyRequestsWaitsItsRetryAfterOnce) {
  service.retryAfterNext("GET", kSearch, 429, "2.5");
  auto out = search();
  ASSERT_TRUE(waitPause());
  EXPECT_EQ(clock.nextTimerInMs(), 2500);
  // One millisecond short of the 2500 ms pause, so the retry must not have gone out yet.
  clock.advance(2499ms);
  EXPECT_FALSE(out->done);
  EXPECT_EQ(searches(), 1u);
  clock.advance(1ms);
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_NO_THROW(out->get());
  EXPECT_EQ(searches(), 2u);
}

TEST_F(SearchTest, RetryAfterIsHeldToFiveSecondsAndDefaultsToOne) {
  // "30" is cut to 5 s, "word" falls back to 1 s and the blanks around 2 are ignored. "0.0015" is
  // 1.5 ms and gives 1, so the fraction of a millisecond is dropped.
  expectPauses({{"30", 5000}, {"word", 1000}, {" 2 ", 2000}, {"0.0015", 1}});
}

// The header is the server's text, read the same whatever the user's LC_NUMERIC: under a decimal
// comma locale "2.5" stays two and a half seconds and "2,5" is no number.
TEST_F(SearchTest, RetryAfterReadsAPointUnderADecimalCommaLocale) {
  // The locale holds for the tries below; a machine that lacks one skips the test.
  testing::CommaLocale comma;
  if (!comma.taken()) GTEST_SKIP() << comma.missing();
  expectPauses({{"2.5", 2500}, {"2,5", 1000}});
}

TEST_F(SearchTest, ANegativeRetryAfterDoesNotWait) {
  service.retryAfterNext("GET", kSearch, 429, "-3");
  auto out = search();
  // The clock is never advanced here, so the search can end only if its retry needs no timer.
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_NO_THROW(out->get());
  EXPECT_EQ(searches(), 2u);
}

TEST_F(SearchTest, BusyIsRetriedOnceThenFails) {
  Rule busy;
  busy.method = "GET";
  busy.path = kSearch;
  // Both the first request and the retry meet the busy answer, so the second one has to become the
  // caller's error.
  busy.times = 2;
  busy.status = 503;
  // The code search_busy is what earns this 503 a retry. Without a retry-after the pause is the
  // default 1000 ms.
  busy.body = nlohmann::json{{"error", "bận"}, {"code", "search_busy"}};
  service.addRule(busy);
  auto out = search();
  ASSERT_TRUE(waitPause());
  EXPECT_EQ(clock.nextTimerInMs(), 1000);
  clock.advance(1000ms);
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  auto e = out->errorAs<ApiException>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 503);
  EXPECT_EQ(e->code, "search_busy");
  EXPECT_EQ(searches(), 2u);
}

TEST_F(SearchTest, SearchOffOnTheRetryIsStillOff) {
  service.retryAfterNext("GET", kSearch, 429, "1");
  // The two one-time answers are used in turn: the 429 meets the first request and this one the
  // retry.
  service.failNext("GET", kSearch, 503, {}, nlohmann::json{{"code", "search_off"}});
  auto out = search();
  ASSERT_TRUE(waitPause());
  clock.advance(1000ms);
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_TRUE(out->errorAs<SearchOff>());
}

TEST_F(SearchTest, AnAbortDuringThePauseEndsAtOnce) {
  service.retryAfterNext("GET", kSearch, 429, "5");
  async::AbortTrigger abort;
  auto out = search(abort);
  ASSERT_TRUE(waitPause());
  abort.abort();
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_TRUE(out->errorAs<async::AbortedError>());
  // Goes well past the 5 s pause, so a retry that survived the abort would be sent and counted
  // below.
  clock.advance(10000ms);
  scope.settle();
  EXPECT_EQ(searches(), 1u);
}

TEST_F(SearchTest, AnAbortWhileWaitingForTheAnswerEndsTheTransfer) {
  service.holdNext("GET", kSearch);
  async::AbortTrigger abort;
  auto out = search(abort);
  ASSERT_TRUE(waitHeld());
  abort.abort();
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_TRUE(out->errorAs<async::AbortedError>());
  // The held request must be gone from the Api as well; a failed result alone would not show that
  // the transfer ended.
  EXPECT_EQ(api->runningRequests(), 0u);
}

TEST_F(SearchTest, AnAbortWhileTheTicketIsFetchedEndsAtOnce) {
  // The Api for this origin fetches a ticket before it searches, and holding that request puts the
  // abort between the two steps.
  auto other = api->at(service.origin());
  service.holdNext("POST", "/api/v1/ticket");
  async::AbortTrigger abort;
  auto out = start(SearchApi::searchMessages(*other, "x", abort));
  ASSERT_TRUE(waitHeld());
  abort.abort();
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_TRUE(out->errorAs<async::AbortedError>());
  // The ticket's answer arrives only now, after the abort, and must not set the search off.
  service.release(0);
  scope.settle();
  EXPECT_EQ(searches(), 0u);
}

TEST_F(SearchTest, AnAbortedTriggerSendsNothing) {
  async::AbortTrigger abort;
  // Aborted before the call begins, so the search must fail without sending a request.
  abort.abort();
  auto out = search(abort);
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_TRUE(out->errorAs<async::AbortedError>());
  EXPECT_EQ(searches(), 0u);
}

// ---- Consents, usage, share links -----------------------------------------------------------------

TEST_F(DemoTest, ConsentIsNeededOncePerBot) {
  EXPECT_TRUE(finish(SearchApi::consentNeeded(*api, bot)));
  finish(completed(SearchApi::giveConsent(*api, bot)));
  EXPECT_FALSE(finish(SearchApi::consentNeeded(*api, bot)));
}

TEST_F(DemoTest, GroupConsentListsBotsMarkedAsBots) {
  // The path takes the group's positive number: a chat id of -1000000000007 becomes 1000000000007
  // - 1000000000000 = 7.
  answerNext("GET", "/api/v1/groups/" + std::to_string(-group - 1000000000000) + "/consents",
             {{"bots", {{{"id", 7}, {"username", "b"}, {"is_bot", false}}}}});
  std::vector<Member> bots = finish(SearchApi::groupConsentNeeded(*api, group));
  ASSERT_EQ(bots.size(), 1u);
  // The answer said is_bot false, yet each member in a list of bots has to come out as a bot.
  EXPECT_TRUE(bots[0].isBot);
  answerNext("GET", "/api/v1/groups/" + std::to_string(-group - 1000000000000) + "/consents", nlohmann::json::object());
  EXPECT_TRUE(finish(SearchApi::groupConsentNeeded(*api, group)).empty());
  // A missing list, as above, means no bots, but an entry that is a number and no member is a
  // FormatError.
  answerNext("GET", "/api/v1/groups/" + std::to_string(-group - 1000000000000) + "/consents", {{"bots", {1}}});
  auto out = start(SearchApi::groupConsentNeeded(*api, group));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_TRUE(out->errorAs<FormatError>());
  // The demo group has no bots: nothing left to agree to.
  EXPECT_TRUE(finish(SearchApi::giveGroupConsent(*api, group, {})).empty());
}

TEST_F(DemoTest, ConsentQuestionsWaitFiveSecondsForTheAnswer) {
  service.holdNext("GET", "/api/v1/consents/" + std::to_string(bot));
  auto out = start(SearchApi::consentNeeded(*api, bot));
  // Makes sure the question is under way and its deadline set before the clock moves; 4999 + 1 ms
  // then meets the five seconds exactly.
  ASSERT_TRUE(waitHeld());
  clock.advance(Millis(4999));
  EXPECT_FALSE(out->done);
  clock.advance(Millis(1));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  auto e = out->errorAs<ApiException>();
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->timedOut);
}

TEST_F(DemoTest, BotUsageReadsTheReport) {
  UsageReport report = finish(SearchApi::botUsage(*api, bot));
  ASSERT_TRUE(report.usage);
  EXPECT_EQ(report.usage->provider, "plimo");
  EXPECT_EQ(report.usage->windows.size(), 2u);
  // A chat with a person gives a report without usage, not an error.
  EXPECT_FALSE(finish(SearchApi::botUsage(*api, person)).usage);
}

TEST_F(DemoTest, ShareLinkRequestsPassAnswersThrough) {
  // The second argument is appended to the share path: empty asks for the list, "/for" below for
  // the link of one file.
  Json links = finish(SearchApi::shareGet(*api, "", Query{{"tab", "active"}}));
  EXPECT_EQ(links["links"], Json::array());
  EXPECT_EQ(links["more"], false);
  auto out = start(
      SearchApi::shareGet(*api, "/for", Query{{"bot_id", std::to_string(bot)}, {"file_id", "f"}, {"album", "0"}}));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  auto e = out->errorAs<ApiException>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 404);
  EXPECT_EQ(e->code, "no_link");
}

}  // namespace
}  // namespace plimo::testing
