// The service double's one-to-one calls over real HTTP and WebSocket on 127.0.0.1: a relayed call's
// end leaves an entry in both histories and a call message in their chat, each read from its own
// end, and the relay credentials a real relay with a shared secret checks.

#include <gtest/gtest.h>
#include <glib.h>

#include <map>

#include "tests/dev_service/loop_client.h"
#include "tests/support/dev_service.h"

namespace plimo::testing {
namespace {

HeaderList bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

class ServiceCallsTest : public ::testing::Test {
 protected:
  ServiceCallsTest() : ann(service.createAccount("ann", "Ann")), bob(service.createAccount("bob", "Bob")) {}

  std::unique_ptr<TestSocket> connect(const DevService::Account& account) {
    auto socket = TestSocket::connect(loop, service.socketUrl(), {}, bearer(account.token));
    EXPECT_TRUE(socket);
    return socket;
  }
  // The next frame of `type` on `socket`, the ones before it kept in `skipped`.
  nlohmann::json next(TestSocket& socket, const std::string& type) {
    std::vector<nlohmann::json>& kept = &socket == annSocket.get() ? annSkipped : bobSkipped;
    for (auto at = kept.begin(); at != kept.end(); ++at) {
      if (at->value("type", "") != type) continue;
      nlohmann::json frame = *at;
      kept.erase(at);
      return frame;
    }
    for (int i = 0; i < 50; ++i) {
      std::optional<std::string> text = socket.next();
      if (!text) break;
      nlohmann::json frame = nlohmann::json::parse(*text, nullptr, false);
      if (frame.value("type", "") == type) return frame;
      kept.push_back(frame);
    }
    ADD_FAILURE() << "no " << type;
    return nullptr;
  }
  nlohmann::json history(const DevService::Account& account) {
    return service.call("GET", "/api/v1/calls?limit=30", nullptr, bearer(account.token)).json();
  }
  // Ann calls Bob; `answer` has Bob's device take it; then `ender` ends it with `reason`.
  void callAndEnd(const std::string& id, bool answer, bool annEnds, const std::string& reason) {
    annSocket->send(nlohmann::json{{"type", "call_invite"}, {"call_id", id}, {"peer_id", bob.id}}.dump());
    next(*bobSocket, "call_invite");
    if (answer) {
      bobSocket->send(nlohmann::json{{"type", "call_answer"}, {"call_id", id}, {"device_id", "B1"}}.dump());
      next(*annSocket, "call_answer");
    }
    TestSocket& ender = annEnds ? *annSocket : *bobSocket;
    ender.send(nlohmann::json{{"type", "call_end"}, {"call_id", id}, {"reason", reason}}.dump());
    lastCalls[ann.id] = next(*annSocket, "calls");
    lastCalls[bob.id] = next(*bobSocket, "calls");
  }

  std::map<int64_t, nlohmann::json> lastCalls;
  DevService service;
  LoopClient loop;
  DevService::Account ann, bob;
  std::vector<nlohmann::json> annSkipped, bobSkipped;
  std::unique_ptr<TestSocket> annSocket = connect(ann);
  std::unique_ptr<TestSocket> bobSocket = connect(bob);
};

TEST_F(ServiceCallsTest, AnEndedCallIsInBothHistoriesAndInTheirChatFromEachEnd) {
  callAndEnd("c1", false, true, "cancel");
  // Each side's history frame carries its own missed count.
  EXPECT_EQ(lastCalls[bob.id].value("missed", -1), 1);
  EXPECT_EQ(lastCalls[ann.id].value("missed", -1), 0);
  const nlohmann::json annHistory = history(ann);
  const nlohmann::json bobHistory = history(bob);
  ASSERT_EQ(annHistory["calls"].size(), 1u);
  ASSERT_EQ(bobHistory["calls"].size(), 1u);
  EXPECT_EQ(annHistory["calls"][0]["id"], "c1");
  EXPECT_EQ(annHistory["calls"][0]["direction"], "out");
  EXPECT_EQ(annHistory["calls"][0]["outcome"], "cancelled");
  EXPECT_EQ(annHistory["calls"][0]["peer"]["id"], bob.id);
  EXPECT_EQ(bobHistory["calls"][0]["direction"], "in");
  EXPECT_EQ(bobHistory["calls"][0]["outcome"], "missed");
  EXPECT_EQ(bobHistory["missed"], 1);
  EXPECT_EQ(annHistory["missed"], 0);

  // The chat message, pushed live to both, each reading its own direction and outcome.
  const nlohmann::json toBob = next(*bobSocket, "message");
  ASSERT_TRUE(toBob.is_object());
  nlohmann::json line = toBob["message"]["call"];
  EXPECT_EQ(line["id"], "c1");
  EXPECT_EQ(line["direction"], "in");
  EXPECT_EQ(line["outcome"], "missed");
  EXPECT_FALSE(line.contains("caller"));
  const nlohmann::json toAnn = next(*annSocket, "message");
  line = toAnn["message"]["call"];
  EXPECT_EQ(line["direction"], "out");
  EXPECT_EQ(line["outcome"], "cancelled");

  // An answered call counts its talk time and is missed by nobody.
  callAndEnd("c2", true, false, "hangup");
  const nlohmann::json later = history(bob);
  ASSERT_EQ(later["calls"].size(), 2u);
  EXPECT_EQ(later["calls"][0]["id"], "c2");
  EXPECT_EQ(later["calls"][0]["outcome"], "answered");
  EXPECT_GE(later["calls"][0]["duration"].get<int64_t>(), 0);
  EXPECT_EQ(later["missed"], 1);

  // The control listing of their chat tells which call each line is of, for tests that look for it.
  int64_t chat = 0;
  const nlohmann::json chats = service.control("GET", "/_control/chats?account=" + std::to_string(ann.id));
  for (const auto& row : chats["chats"]) {
    if (row["seen_as"] == bob.id) chat = row["id"].get<int64_t>();
  }
  ASSERT_NE(chat, 0);
  const nlohmann::json listed = service.control("GET", "/_control/chats/" + std::to_string(chat) + "/messages");
  std::vector<std::string> lines;
  for (const auto& message : listed["messages"]) {
    if (message.contains("call")) lines.push_back(message["call"]["id"].get<std::string>());
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"c1", "c2"}));
}

TEST_F(ServiceCallsTest, AnUnansweredEndReachesTheOtherSideAndBothHistoriesByWhoEndedItAndHow) {
  struct Case {
    bool annEnds;
    std::string sent, heard, annOutcome, bobOutcome;
    bool missedByBob;
  };
  // The caller's client hangs up a ringing call with "hangup": that is giving up, as a cancel is. The
  // callee's client hangs up with "hangup" when its user picked up before the answer was taken: that
  // ends a call still ringing for the service, which is refusing it, as a decline is.
  const std::vector<Case> cases{{true, "hangup", "cancel", "cancelled", "missed", true},
                                {true, "cancel", "cancel", "cancelled", "missed", true},
                                {false, "decline", "decline", "declined", "declined", false},
                                {false, "busy", "busy", "busy", "busy", false},
                                {false, "hangup", "decline", "declined", "declined", false},
                                {false, "failed", "failed", "failed", "failed", false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent + (c.annEnds ? " by the caller" : " by the callee"));
    const std::string id = "u" + std::to_string(++n);
    const int64_t missedBefore = history(bob)["missed"].get<int64_t>();
    annSocket->send(nlohmann::json{{"type", "call_invite"}, {"call_id", id}, {"peer_id", bob.id}}.dump());
    next(*bobSocket, "call_invite");
    (c.annEnds ? *annSocket : *bobSocket)
        .send(nlohmann::json{{"type", "call_end"}, {"call_id", id}, {"reason", c.sent}}.dump());
    const nlohmann::json heard = next(c.annEnds ? *bobSocket : *annSocket, "call_end");
    EXPECT_EQ(heard.value("reason", ""), c.heard);
    next(*annSocket, "calls");
    const nlohmann::json bobCalls = next(*bobSocket, "calls");
    EXPECT_EQ(history(ann)["calls"][0]["outcome"], c.annOutcome);
    EXPECT_EQ(history(bob)["calls"][0]["outcome"], c.bobOutcome);
    EXPECT_EQ(history(bob)["missed"].get<int64_t>(), missedBefore + (c.missedByBob ? 1 : 0));
    EXPECT_EQ(bobCalls.value("missed", int64_t{-1}), missedBefore + (c.missedByBob ? 1 : 0));
    // The call line in their chat reads the same from each end.
    const nlohmann::json toAnn = next(*annSocket, "message");
    EXPECT_EQ(toAnn["message"]["call"].value("outcome", ""), c.annOutcome);
    const nlohmann::json toBob = next(*bobSocket, "message");
    EXPECT_EQ(toBob["message"]["call"].value("outcome", ""), c.bobOutcome);
  }
}

TEST_F(ServiceCallsTest, RelayCredentialsAreTheSharedSecretsTimeLimitedOnes) {
  nlohmann::json made = service.call("POST", "/api/v1/calls/turn", nullptr, bearer(ann.token)).json();
  EXPECT_EQ(made["ice_servers"][0]["urls"][0], "turn:127.0.0.1:3478?transport=udp");
  service.control("POST", "/_control/settings",
                  {{"turn", {{"urls", {"turn:127.0.0.1:40000?transport=udp"}}, {"secret", "s3cret"}}}});
  made = service.call("POST", "/api/v1/calls/turn", nullptr, bearer(ann.token)).json();
  const nlohmann::json server = made["ice_servers"][0];
  EXPECT_EQ(server["urls"], nlohmann::json::array({"turn:127.0.0.1:40000?transport=udp"}));
  const std::string user = server["username"];
  EXPECT_EQ(user, std::to_string(made["expires_at"].get<int64_t>()) + ":" + std::to_string(ann.id));
  // What coturn computes for the user name under its static-auth-secret.
  GHmac* hmac = g_hmac_new(G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>("s3cret"), 6);
  g_hmac_update(hmac, reinterpret_cast<const guchar*>(user.data()), static_cast<gssize>(user.size()));
  guint8 digest[20];
  gsize length = sizeof digest;
  g_hmac_get_digest(hmac, digest, &length);
  g_hmac_unref(hmac);
  gchar* expected = g_base64_encode(digest, length);
  EXPECT_EQ(server["credential"], std::string(expected));
  g_free(expected);
}

}  // namespace
}  // namespace plimo::testing
