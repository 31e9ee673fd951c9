// The share-link calls against the service double: exact request shapes, the answers they read,
// and which writes are announced where.
#include "app/api/share_api.h"

#include <gtest/gtest.h>
#include <sigc++/connection.h>

#include "app/api/api_exception.h"
#include "tests/app/api/endpoint_fixture.h"

namespace plimo::testing {
namespace {

// Drives ShareApi through one table of scripted exchanges and then through answers queued one at a
// time. Each table row names a call, the method, path, query and body it must produce, the answer
// to serve and a JSON rendering of what the call returned. The later tests queue an answer with
// failNext, which serves successes with status 200 as well as errors, before they start the call
// that consumes it. Calls expected to return go through finish, and calls expected to throw a
// given type go through failure.
constexpr const char* kBase = "/api/v1/share-links";

// The calls here vary nothing but the id, so the tests recognise a parsed link by its id.
Json linkJson(int64_t id, const std::string& alert = "") {
  return Json{{"id", id}, {"url", "https://s/x"}, {"kind", "file"}, {"status", "active"}, {"alert", alert},
              {"bot_id", 5}, {"file_id", "f1"}, {"created_at", 100}};
}

class ShareApiTest : public EndpointTest {
 protected:
  void SetUp() override {
    EndpointTest::SetUp();
    // The inherited api is dereferenced here, so it must be in place first, which is why the base
    // SetUp runs before this line.
    shares = std::make_unique<ShareApi>(*api);
  }
  std::unique_ptr<ShareApi> shares;
};

// Absent values follow two rules. Create sends null for a missing password or expiry, while update
// leaves out a key that was not given and sends null for one that was given without a value.
TEST_F(ShareApiTest, RequestsCarryExactlyTheirKeysNullsIncluded) {
  Json linkAnswer{{"link", linkJson(9)}};
  auto link = [](const ShareLink& l) { return Json(l.id); };
  // The row lambdas capture this raw pointer by value; the fixture's unique_ptr owns the object
  // for the whole test.
  ShareApi* s = shares.get();
  runShapes({
      {.name = "create without password or expiry",
       .run = [s, link](Api&) -> async::Task<Json> {
         auto made = co_await s->createShareLink(false, 5, "f1", std::nullopt, std::nullopt);
         co_return Json::array({link(made.first), made.second});
       },
       .method = "POST", .path = kBase,
       .body = R"({"bot_id":5,"file_id":"f1","album":false,"password":null,"expires_days":null})",
       .answer = Json{{"link", linkJson(9)}, {"existing", true}}, .result = Json::array({9, true})},
      {.name = "create with both",
       .run = [s, link](Api&) -> async::Task<Json> {
         // The answer's existing is the string "yes" and the expected flag is false: a value that
         // is not a boolean reads as false instead of failing the call.
         auto made = co_await s->createShareLink(true, 5, "f1", std::string("pass"), int64_t{7});
         co_return Json::array({link(made.first), made.second});
       },
       .method = "POST", .path = kBase,
       .body = R"({"bot_id":5,"file_id":"f1","album":true,"password":"pass","expires_days":7})",
       .answer = Json{{"link", linkJson(9)}, {"existing", "yes"}}, .result = Json::array({9, false})},
      {.name = "update removing the password",
       .run = [s, link](Api&) -> async::Task<Json> {
         // Given marked true with no value becomes an explicit null, which is how a password is
         // removed.
         co_return link(co_await s->updateShareLink(9, Given<std::string>{true, std::nullopt}));
       },
       .method = "PATCH", .path = std::string(kBase) + "/9", .body = R"({"password":null})", .answer = linkAnswer},
      {.name = "update removing the expiry",
       .run = [s, link](Api&) -> async::Task<Json> {
         // The empty braces leave the password as not given, so the body has the expiry key alone.
         co_return link(co_await s->updateShareLink(9, {}, Given<int64_t>{true, std::nullopt}));
       },
       .method = "PATCH", .path = std::string(kBase) + "/9", .body = R"({"expires_days":null})", .answer = linkAnswer},
      {.name = "update with nothing",
       .run = [s, link](Api&) -> async::Task<Json> { co_return link(co_await s->updateShareLink(9)); },
       .method = "PATCH", .path = std::string(kBase) + "/9", .body = "{}", .answer = linkAnswer},
      {.name = "list",
       .run = [s](Api&) -> async::Task<Json> {
         // The answer lists four entries, but the object holding just a title and the bare 7 are
         // not links. They are skipped, which leaves ids 3 and 2 and a size of 2.
         auto page = co_await s->shareLinks("ended", int64_t{40});
         co_return Json::array({page.first.size(), page.second});
       },
       .method = "GET", .path = kBase, .query = "tab=ended&before=40",
       .answer = Json{{"links", Json::array({linkJson(3), Json{{"title", 5}}, 7, linkJson(2)})}, {"more", true}},
       .result = Json::array({2, true})},
      {.name = "link for a file",
       .run = [s, link](Api&) -> async::Task<Json> {
         // The space in the file id checks the query encoding (f%201), and the album flag travels
         // as 1 rather than true.
         auto found = co_await s->shareLinkFor(5, "f 1", true);
         co_return found ? link(*found) : Json();
       },
       .method = "GET", .path = std::string(kBase) + "/for", .query = "bot_id=5&file_id=f%201&album=1",
       .answer = linkAnswer, .result = Json(9)},
      {.name = "where",
       .run = [s](Api&) -> async::Task<Json> {
         // The bot id arrives as 5.0 and must still read as the integer 5.
         auto at = co_await s->shareLinkWhere(9);
         co_return Json::array({at.first, at.second});
       },
       .method = "GET", .path = std::string(kBase) + "/9/where",
       .answer = Json{{"bot_id", 5.0}, {"message_id", 77}}, .result = Json::array({5, 77})},
      {.name = "turn off",
       .run = [s](Api&) -> async::Task<Json> {
         co_await s->turnOffShareLink(9);
         co_return Json();
       },
       .method = "DELETE", .path = std::string(kBase) + "/9", .body = "", .answer = Json{{"ok", true}}},
      {.name = "seen",
       .run = [s](Api&) -> async::Task<Json> {
         co_await s->shareLinkSeen(9);
         co_return Json();
       },
       .method = "POST", .path = std::string(kBase) + "/9/seen", .answer = Json{{"ok", true}}},
  });
}

TEST_F(ShareApiTest, NoLinkIsNoneAndEveryOtherFailureReachesTheCaller) {
  // Both answers below are 404. The code no_link alone turns into an empty result; file_gone has
  // to reach the caller as an ApiException.
  service.failNext("GET", std::string(kBase) + "/for", 404, {}, Json{{"error", "x"}, {"code", "no_link"}});
  EXPECT_FALSE(finish(shares->shareLinkFor(5, "f1")));
  service.failNext("GET", std::string(kBase) + "/for", 404, {}, Json{{"error", "x"}, {"code", "file_gone"}});
  auto gone = failure<ApiException>(shares->shareLinkFor(5, "f1"));
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->code, "file_gone");
  // 1e300 is a valid JSON number but far beyond int64_t, so the call fails instead of returning a
  // meaningless id.
  service.failNext("GET", std::string(kBase) + "/9/where", 200, {}, Json{{"bot_id", 1e300}, {"message_id", 1}});
  EXPECT_TRUE(failure<FormatError>(shares->shareLinkWhere(9)));
  // A numeric file_id fails the whole call here, unlike the link list above, which drops entries
  // it cannot read.
  service.failNext("GET", std::string(kBase) + "/files", 200, {},
                   Json{{"files", Json::array({Json{{"bot_id", 5}, {"file_id", 7}}})}});
  EXPECT_TRUE(failure<FormatError>(shares->sharedFiles()));
}

TEST_F(ShareApiTest, WritesAnnounceChangesAndOnlyCreateAndUpdatePublishTheirCompletion) {
  int changes = 0;
  std::vector<async::Deferred<void>> writes;
  // Counts change announcements: the successful create and the turn-off each add one, the refused
  // update adds none.
  shares->shareLinkChanges().connect([&] { ++changes; });
  // Nobody listens for write requests yet: nothing is published.
  service.failNext("POST", kBase, 200, {}, Json{{"link", linkJson(9)}});
  finish(shares->createShareLink(false, 5, "f1", std::nullopt, std::nullopt));
  EXPECT_EQ(changes, 1);
  // The Deferred is kept by copy, and the copy still reports how the write ended after the handler
  // has returned.
  sigc::connection listening = shares->shareLinkWriteRequests().connect([&](async::Deferred<void> d) { writes.push_back(d); });
  // A refused update changes nothing, so the count stays at 1, but its write was already
  // published. The listener's Deferred must end with the same kind of failure as the call itself.
  service.failNext("PATCH", std::string(kBase) + "/9", 403, {}, Json{{"error", "x"}, {"code", "share_banned"}});
  EXPECT_TRUE(failure<ApiException>(shares->updateShareLink(9)));
  EXPECT_EQ(changes, 1);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_TRUE(failure<ApiException>(writes[0].wait()));
  // Turning a link off raises the change count to 2 while writes stays at one entry: this
  // operation publishes no completion.
  service.failNext("DELETE", std::string(kBase) + "/9", 200, {}, Json{{"ok", true}});
  finish(shares->turnOffShareLink(9));
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(writes.size(), 1u);
  std::vector<int64_t> seen;
  // Marking a link as seen has its own signal, which carries the link's id, here 4, next to the
  // completion.
  shares->shareLinkSeenChanges().connect([&](int64_t id, async::Deferred<void>) { seen.push_back(id); });
  service.failNext("POST", std::string(kBase) + "/4/seen", 200, {}, Json{{"ok", true}});
  finish(shares->shareLinkSeen(4));
  EXPECT_EQ(seen, std::vector<int64_t>{4});
  listening.disconnect();
}

}  // namespace
}  // namespace plimo::testing
