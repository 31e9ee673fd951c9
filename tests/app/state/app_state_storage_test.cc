// The account's storage summary and its poll, the client that serves an origin, and the address and
// credentials of a chat file: a file is fetched from the server that homes its chat, and the home
// session token never goes to another origin.

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/soup.h"
#include "app/controls/paced_loop.h"
#include "app/kit/atomic_file.h"
#include "app/records/chat_file.h"
#include "app/state/origins/origins_state.h"
#include "app/state/outbox/outbox.h"
#include "app/state/storage/storage_state.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {
namespace {

constexpr const char* kSummaryPath = "/api/v1/storage";

class AppStateStorageTest : public StateTest {
 protected:
  // Returns once the first summary is in, so the tests below start from one logged summary
  // request.
  void entered() {
    runStep(state->boot());
    signIn();
    ASSERT_TRUE(waitReal([&] { return state->storage().storageSummary().has_value(); }));
  }
  // The condition never holds, so the whole wait is used. It gives an unwanted request time to
  // reach the service before a test checks that there is none.
  void settle() { waitReal([] { return false; }, 50); }
  size_t summaries() { return service.requestsTo("GET", kSummaryPath).size(); }
};

TEST_F(AppStateStorageTest, TheEntryLoadsTheSummaryOfEveryAge) {
  entered();
  const std::vector<LoggedRequest> asked = service.requestsTo("GET", kSummaryPath);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].query.find("older_than=0"), std::string::npos) << asked[0].query;
  EXPECT_EQ(state->storage().storageSummary()->categories.size(), 6u);
}

// The count stays at 1 through ten hidden minutes and also on the return to the front, which does
// not load by itself. Ten more minutes in front bring the second request.
TEST_F(AppStateStorageTest, TheTenMinutePollAsksOnlyWhileTheApplicationIsInFront) {
  entered();
  state->lifecycleChanged(AppLifecycle::hidden);
  clock.advance(Millis(600000));
  settle();
  EXPECT_EQ(summaries(), 1u);
  state->lifecycleChanged(AppLifecycle::resumed);
  settle();
  EXPECT_EQ(summaries(), 1u);
  clock.advance(Millis(600000));
  EXPECT_TRUE(waitReal([&] { return summaries() == 2; }));
}

TEST_F(AppStateStorageTest, ASummaryThatArrivesAfterTheSignOutIsDropped) {
  entered();
  service.holdNext("GET", kSummaryPath);
  auto loading = beginStep(state->storage().loadStorage());
  // The request has to be under way before the sign-out, or there would be no late answer to drop.
  ASSERT_TRUE(waitHeld());
  runStep(state->signOut());
  // Checked before the release as well, to tell the two effects apart: the sign-out clears the
  // summary, and the late answer does not restore it.
  EXPECT_EQ(state->storage().storageSummary(), std::nullopt);
  service.release(0);
  ASSERT_TRUE(waitReal([&] { return loading->done; }));
  EXPECT_EQ(state->storage().storageSummary(), std::nullopt);
}

TEST_F(AppStateStorageTest, AFailedLoadKeepsTheLastSummary) {
  entered();
  // A copy, because a reference into the state would be compared with itself after the failed
  // load.
  const StorageSummary before = *state->storage().storageSummary();
  service.failNext("GET", kSummaryPath, 503);
  runStep(state->storage().loadStorage());
  EXPECT_EQ(state->storage().storageSummary(), before);
}

TEST_F(AppStateStorageTest, OnlyTheHomeServerAndListedServersGetStorageRequests) {
  // Added before the entry, as the list of servers is read in its course.
  service.addRule(Rule{.method = "GET",
                       .path = "/api/v1/servers",
                       .times = 0,
                       .body = Json{{"servers", {{{"url", "http://127.0.0.1:9"}}}}}});
  entered();
  ASSERT_TRUE(waitReal([&] { return !state->origins().servers().empty(); }));
  const std::string home = state->api().origin.toString();
  // Compares addresses: the empty origin and the home origin written out must both give the home
  // client itself, not another client for the same address.
  EXPECT_EQ(&state->storage().storageClient(""), &state->api());
  EXPECT_EQ(&state->storage().storageClient(home), &state->api());
  EXPECT_EQ(state->storage().storageClient("http://127.0.0.1:9").origin.toString(), "http://127.0.0.1:9");
  // An unknown host, the listed host with another port (10 instead of 9) and a text that is no
  // origin are all refused alike, so a match on the host alone is not enough.
  for (const std::string origin : {"https://unknown.example", "http://127.0.0.1:10", "not an origin"}) {
    try {
      state->storage().storageClient(origin);
      ADD_FAILURE() << origin;
    } catch (const ApiException& e) {
      EXPECT_EQ(e.status, 404) << origin;
      EXPECT_EQ(e.error, "Không kết nối được máy chủ.");
      EXPECT_FALSE(e.timedOut);
      EXPECT_FALSE(e.rejectedBeforeWrite);
    }
  }
}

// Chat 42 is homed on this server, chat 77 on a further origin that accepts this server's tickets.
class AppStateFileAccessTest : public AppStateStorageTest {
 protected:
  // The peer is declared further down but is already running here, since members are constructed
  // before the constructor's body.
  AppStateFileAccessTest() { bootWithAChatHomedAt(peerOrigin()); }
  // Parsed and written out again, so that it compares equal to the origins the state holds in that
  // form.
  std::string peerOrigin() { return kit::parseOrigin(peer.origin())->toString(); }
  // GETs `url` with `headers` as a view would.
  void fetch(const std::string& url, const HeaderList& headers) {
    // soup_message_new hands over its reference, which adopt takes without adding one. It returns
    // null for an address it can't parse, so `url` must be a full, valid one.
    async::GObjectPtr<SoupMessage> message =
        async::GObjectPtr<SoupMessage>::adopt(soup_message_new("GET", url.c_str()));
    for (const auto& [name, value] : headers) {
      soup_message_headers_append(soup_message_get_request_headers(message.get()), name.c_str(), value.c_str());
    }
    finish(async::sendAndRead(state->api().client(), message.get()));
  }
  // The home server lists the peer among its servers, and the state has read the list.
  void listPeerServer() {
    service.addRule(Rule{.method = "GET",
                         .path = "/api/v1/servers",
                         .times = 0,
                         .body = Json{{"servers", {{{"url", peerOrigin()}}}}}});
    runStep(state->origins().loadServers());
  }

  DevService peer{service.peerOptions("peer")};
};

TEST_F(AppStateFileAccessTest, AFileOfAChatHomedElsewhereNeverCarriesTheHomeToken) {
  state->origins().watch(peerOrigin());
  // The headers for chat 77 stay empty until the state holds a credential for the peer. Fetching
  // earlier would send no Authorization header and fail the check for one below.
  ASSERT_TRUE(waitReal([&] { return !state->storage().imageHeaders(77).empty(); }));
  const std::string token = state->api().session().token;
  // With an empty token the comparisons below would prove nothing.
  ASSERT_FALSE(token.empty());

  struct Case {
    int64_t chat;
    DevService* server;
    DevService* other;
    bool homeToken;
  };
  // Chat 42 must reach the home server with the home token, chat 77 the peer with some other
  // bearer. Counts are taken before each fetch, so the checks concern that fetch alone.
  for (const Case& c : std::vector<Case>{{42, &service, &peer, true}, {77, &peer, &service, false}}) {
    const size_t elsewhere = c.other->requestsTo("GET", "/api/v1/files/f%2F1").size();
    const size_t before = c.server->requestsTo("GET", "/api/v1/files/f%2F1").size();
    // The id contains a slash on purpose: it must arrive as f%2F1, one path segment, and the
    // `true` adds thumb=1.
    const std::string url = state->storage().fileUrl(c.chat, "f/1", true);
    EXPECT_EQ(url, c.server->url("/api/v1/files/f%2F1?thumb=1")) << c.chat;
    fetch(url, state->storage().imageHeaders(c.chat));
    const std::vector<LoggedRequest> here = c.server->requestsTo("GET", "/api/v1/files/f%2F1");
    ASSERT_EQ(here.size(), before + 1) << c.chat;
    const std::optional<std::string> bearer = here.back().header("Authorization");
    ASSERT_TRUE(bearer.has_value()) << c.chat;
    EXPECT_EQ(*bearer == "Bearer " + token, c.homeToken) << c.chat;
    EXPECT_EQ(c.other->requestsTo("GET", "/api/v1/files/f%2F1").size(), elsewhere) << c.chat;
  }
  // Whatever the peer saw, the home token was never among it.
  for (const LoggedRequest& request : peer.requestLog()) {
    // Goes through everything the peer logged, including what the start and the watch sent. A
    // request without the header passes too, as an empty optional differs from any string.
    EXPECT_NE(request.header("Authorization"), "Bearer " + token) << request.rawPath;
  }
}

TEST_F(AppStateFileAccessTest, AShareLinkIsAskedOfTheServerThatHomesTheChat) {
  // The peer answers with a path alone; the result expected below is that path made absolute on
  // the peer, not on the home server.
  peer.addRule(Rule{.method = "POST", .path = "/api/v1/files/f1/link", .status = 200, .body = Json{{"url", "/s/abc"}}});
  // For a chat of the home server the link is the file's own address, and no POST is made for it.
  EXPECT_EQ(run(state->storage().fileLink(42, "f1"))->get(), service.url("/api/v1/files/f1"));
  EXPECT_TRUE(service.requestsTo("POST", "/api/v1/files/f1/link").empty());
  EXPECT_EQ(run(state->storage().fileLink(77, "f1"))->get(), peer.url("/s/abc"));
  const std::vector<LoggedRequest> asked = peer.requestsTo("POST", "/api/v1/files/f1/link");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].header("Authorization"), "Bearer " + state->api().session().token);
}

TEST_F(AppStateFileAccessTest, ALinkPictureIsFetchedThroughTheHomeServer) {
  const auto [headers, url] = state->outbox().linkImage("https://pictures.example/a.png?x=1");
  // rfind with position 0 looks only at the start, so this is a prefix check. The picture's
  // address travels in `u`, and the home token goes to the home server, not to the picture's host.
  EXPECT_EQ(url.rfind(service.origin() + "/api/v1/linkimage?u=", 0), 0u) << url;
  EXPECT_EQ(headers, (HeaderList{{"Authorization", "Bearer " + state->api().session().token}}));
}

// The storage browser lists a file on the home server and one on a further origin, both of chat 42
// (homed on the home server): each is fetched from the server that listed it, with its own credential.
TEST_F(AppStateFileAccessTest, AStorageFileIsFetchedFromTheServerThatListsIt) {
  listPeerServer();
  ASSERT_EQ(state->origins().servers(), std::vector<std::string>{peerOrigin()});
  const std::string token = state->api().session().token;
  struct Case {
    std::string origin;
    DevService* server;
    DevService* other;
    std::string bytes;
  };
  const std::vector<Case> cases = {{"", &service, &peer, "home bytes"}, {peerOrigin(), &peer, &service, "peer bytes"}};
  int n = 0;
  for (const Case& c : cases) {
    // A different id for each case, s1 and s2, so a copy saved by the first cannot answer the
    // second.
    const std::string id = "s" + std::to_string(++n);
    const std::string path = "/api/v1/files/" + id;
    c.server->addRule(Rule{.method = "GET", .path = path, .status = 200, .bodyText = c.bytes});
    ChatFile file;
    // Chat 42 in both cases: going by the chat would send both requests to the home server, so it
    // is the origin argument that must decide.
    file.botId = 42;
    file.id = id;
    file.name = id + ".txt";
    file.size = static_cast<int64_t>(c.bytes.size());
    auto out = begin(state->storage().fetchStorageFile(file, c.origin));
    ASSERT_TRUE(waitReal([&] { return out->done; })) << c.origin;
    const std::filesystem::path saved = out->get();
    EXPECT_EQ(kit::readFile(saved, 1000), c.bytes) << c.origin;
    const std::vector<LoggedRequest> asked = c.server->requestsTo("GET", path);
    ASSERT_EQ(asked.size(), 1u) << c.origin;
    // The home token is expected exactly when the origin is empty; the peer's request must carry
    // something else or nothing.
    EXPECT_EQ(asked[0].header("Authorization") == "Bearer " + token, c.origin.empty()) << c.origin;
    EXPECT_TRUE(c.other->requestsTo("GET", path).empty()) << c.origin;
  }
}

// A further server lists a file with the id, name and size of one of the home server: once its
// copy was fetched, the home file still comes from the home server, and the other way round.
TEST_F(AppStateFileAccessTest, AnotherServersFileOfTheSameIdNameAndSizeIsNeverTakenForTheHomeOne) {
  listPeerServer();
  ASSERT_EQ(state->origins().servers(), std::vector<std::string>{peerOrigin()});
  const std::string path = "/api/v1/files/same";
  peer.addRule(Rule{.method = "GET", .path = path, .times = 0, .status = 200, .bodyText = "planted!!"});
  service.addRule(Rule{.method = "GET", .path = path, .times = 0, .status = 200, .bodyText = "home file"});
  ChatFile file;
  file.botId = 42;
  file.id = "same";
  file.name = "hoadon.pdf";
  // Both bodies are 9 bytes long, so id, name and size all agree and only the origin tells the two
  // files apart.
  file.size = 9;
  struct Step {
    std::string origin;
    std::string bytes;
  };
  // Each origin is asked twice, in turn. The first two steps download; the last two must find
  // their own copy, although the other server's was used in between. The last step names the home
  // origin in full and must share the copy fetched under "".
  for (const Step& step : std::vector<Step>{{peerOrigin(), "planted!!"}, {"", "home file"}, {peerOrigin(), "planted!!"},
                                             {service.origin(), "home file"}}) {
    auto out = begin(state->storage().fetchStorageFile(file, step.origin));
    ASSERT_TRUE(waitReal([&] { return out->done; })) << step.origin;
    EXPECT_EQ(kit::readFile(out->get(), 1000), step.bytes) << step.origin;
  }
  EXPECT_EQ(service.requestsTo("GET", path).size(), 1u) << "the home copy is reused once fetched";
  EXPECT_EQ(peer.requestsTo("GET", path).size(), 1u);
  // The home server's files keep their place.
  const std::filesystem::path dl = home.cache() / "plimochat" / "dl";
  // A home file lies under its id and name. The peer's copy was saved first and last, so finding
  // the home bytes here shows that it went elsewhere.
  EXPECT_EQ(kit::readFile(dl / "same" / "hoadon.pdf", 1000), "home file");
}

TEST_F(AppStateFileAccessTest, AStorageFileOfAnUnlistedOriginIsNeverAsked) {
  ChatFile file;
  file.botId = 42;
  file.id = "s9";
  file.name = "s9.txt";
  // The peer is running and homes chat 77, but this test does not have it listed, and that alone
  // must be enough for the refusal.
  auto out = run(state->storage().fetchStorageFile(file, peerOrigin()));
  std::optional<ApiException> failure = out->errorAs<ApiException>();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->status, 404);
  EXPECT_EQ(failure->error, "Không kết nối được máy chủ.");
  EXPECT_TRUE(peer.requestsTo("GET", "/api/v1/files/s9").empty());
  // The refusal must not turn into a request to the home server for the same id either.
  EXPECT_TRUE(service.requestsTo("GET", "/api/v1/files/s9").empty());
}

}  // namespace
}  // namespace plimo::testing
