// The player's relay against the service double: what the player reads at a relay address, what the
// server sees of it, and how failures reach the player. The player side is a plain HTTP client here.

#include "app/voice/player_relay.h"

#include "app/async/soup.h"
#include "tests/support/context_scope.h"
#include "tests/support/dev_service.h"
#include "tests/support/loop_until.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace plimo::voice {
namespace {

using plimo::testing::ContextScope;
using plimo::testing::DevService;
using plimo::testing::runTask;

struct PlayerRead {
  guint status = 0;
  std::string body;
  std::optional<std::string> contentRange;
  std::optional<std::string> contentType;
  bool failed = false;  // the connection ended before the whole answer
};

class PlayerRelayTest : public ::testing::Test {
 protected:
  PlayerRelayTest()
      : client(async::adoptGObject(soup_session_new())),
        player(async::adoptGObject(soup_session_new())),
        anna(service.createAccount("anna")),
        lan(service.createAccount("lan")) {
    fileId = service
                 .control("POST", "/_control/files",
                          {{"account", anna.id}, {"peer", lan.id}, {"text", "0123456789"}, {"mime", "audio/wav"}})
                 .at("id")
                 .get<std::string>();
  }

  PlaySource source() const {
    return {service.url("/api/v1/files/" + fileId), {{"Authorization", "Bearer " + anna.token}}, false};
  }

  // What the player gets at `address`, asking for `range` when given.
  PlayerRead read(const std::string& address, std::optional<std::string> range = std::nullopt) {
    auto message = async::adoptGObject(soup_message_new("GET", address.c_str()));
    if (range) soup_message_headers_replace(soup_message_get_request_headers(message.get()), "Range", range->c_str());
    PlayerRead out;
    try {
      async::HttpAnswer answer = runTask(async::sendAndRead(player.get(), message.get()), scope.context());
      out.status = answer.status;
      out.body = std::string(answer.text());
      out.contentRange = answer.header("Content-Range");
      out.contentType = answer.header("Content-Type");
    } catch (const async::TransportError&) {
      out.failed = true;
    }
    return out;
  }

  ContextScope scope;
  DevService service;
  async::GObjectPtr<SoupSession> client;
  async::GObjectPtr<SoupSession> player;
  DevService::Account anna;
  DevService::Account lan;
  std::string fileId;
};

TEST_F(PlayerRelayTest, AnAddressServesItsSourceWithTheTokenAndTheRangeWhileItsLeaseLives) {
  PlayerRelay relay(client);
  std::optional<PlayerRelay::Lease> lease = relay.lease(source());
  const std::string address = lease->address();
  EXPECT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address;

  const PlayerRead part = read(address, "bytes=2-5");
  EXPECT_EQ(part.status, 206u);
  EXPECT_EQ(part.body, "2345");
  EXPECT_EQ(part.contentRange, "bytes 2-5/10");
  EXPECT_EQ(part.contentType, "audio/wav");
  const PlayerRead whole = read(address);
  EXPECT_EQ(whole.status, 200u);
  EXPECT_EQ(whole.body, "0123456789");
  const auto asked = service.requestsTo("GET", "/api/v1/files/" + fileId);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].header("Authorization"), "Bearer " + anna.token);
  EXPECT_EQ(asked[0].header("Range"), "bytes=2-5");
  EXPECT_EQ(asked[1].header("Range"), std::nullopt);

  // Another path of the relay, and the address once its lease went, serve nothing.
  EXPECT_EQ(read(address.substr(0, address.rfind('/') + 1) + "0123456789abcdef0123456789abcdef").status, 404u);
  lease.reset();
  EXPECT_EQ(read(address).status, 404u);
  EXPECT_EQ(service.requestsTo("GET", "/api/v1/files/" + fileId).size(), 2u) << "nothing more was fetched";
}

// A failure before the answer is a 502 for the player; one during the body cuts its connection, so
// that a short body never passes for the whole file.
TEST_F(PlayerRelayTest, AFailureReachesThePlayerAsOne) {
  PlayerRelay relay(client);
  PlayerRelay::Lease lease = relay.lease(source());
  plimo::testing::Rule drop;
  drop.path = "/api/v1/files/" + fileId;
  drop.drop = true;
  service.addRule(drop);
  const PlayerRead refused = read(lease.address());
  EXPECT_FALSE(refused.failed);
  EXPECT_EQ(refused.status, 502u);

  plimo::testing::Rule cut;
  cut.path = "/api/v1/files/" + fileId;
  cut.stream = plimo::testing::Rule::Stream{.parts = 2, .dropEnd = true};
  service.addRule(cut);
  const PlayerRead shortened = read(lease.address());
  EXPECT_TRUE(shortened.failed) << "read " << shortened.status << " \"" << shortened.body << "\"";
}

}  // namespace
}  // namespace plimo::voice
