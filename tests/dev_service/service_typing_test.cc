// The running service double's typing relay over real WebSocket on 127.0.0.1: a person's "typing"
// frame about a person chat reaches the other person as a person's indicator; frames about bots,
// groups, oneself or of another type reach nobody.
#include <gtest/gtest.h>

#include "tests/dev_service/loop_client.h"
#include "tests/support/dev_service.h"

namespace plimo::testing {
namespace {

class ServiceTypingTest : public ::testing::Test {
 protected:
  ServiceTypingTest() : ann(service.createAccount("ann")), bob(service.createAccount("bob")) {}

  // A socket of `account`, past its greeting.
  std::unique_ptr<TestSocket> connect(const DevService::Account& account) {
    auto socket = TestSocket::connect(loop, service.socketUrl(), {}, {{"Authorization", "Bearer " + account.token}});
    if (socket) EXPECT_EQ(parsedFrame(socket->next())["type"], "hello");
    return socket;
  }

  DevService service;
  LoopClient loop;
  DevService::Account ann;
  DevService::Account bob;
};

TEST_F(ServiceTypingTest, APersonsActivityReachesTheOtherPerson) {
  auto annSocket = connect(ann);
  auto bobSocket = connect(bob);
  ASSERT_TRUE(annSocket && bobSocket);
  annSocket->send(nlohmann::json{{"type", "typing"}, {"chat_id", bob.id}, {"action", "record_voice"}}.dump());
  EXPECT_EQ(parsedFrame(bobSocket->next()),
            (nlohmann::json{{"type", "typing"}, {"kind", "person"}, {"bot_id", ann.id}, {"action", "record_voice"}}));
}

TEST_F(ServiceTypingTest, FramesThatNameNoOtherPersonReachNobody) {
  const int64_t bot = service.createBot("helperbot").id;
  auto annSocket = connect(ann);
  auto bobSocket = connect(bob);
  ASSERT_TRUE(annSocket && bobSocket);
  for (const nlohmann::json& frame : {nlohmann::json{{"type", "typing"}, {"chat_id", bot}, {"action", "typing"}},
                                      nlohmann::json{{"type", "typing"}, {"chat_id", -1000000000001}},
                                      nlohmann::json{{"type", "typing"}, {"chat_id", ann.id}},
                                      nlohmann::json{{"type", "typing"}, {"chat_id", "x"}},
                                      nlohmann::json{{"type", "seen"}, {"chat_id", bob.id}}}) {
    annSocket->send(frame.dump());
  }
  annSocket->send("not json");
  // Once the double has logged every frame, anything it would relay is already on its way.
  ASSERT_TRUE(loop.spinUntil([&] { return service.socketFrames().size() == 6; }));
  service.pushText("marker", bob.id);
  service.pushText("marker", ann.id);
  EXPECT_EQ(bobSocket->next(), "marker");
  EXPECT_EQ(annSocket->next(), "marker");
}

}  // namespace
}  // namespace plimo::testing
