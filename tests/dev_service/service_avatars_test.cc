// Uploaded avatars on the running service double: the picture is served as it was sent under both
// variant names, and everyone who shares a chat with its owner (the owner too) hears the new id in an
// "avatar" frame, while others hear nothing.
#include <gtest/gtest.h>

#include "tests/dev_service/loop_client.h"
#include "tests/support/dev_service.h"

namespace plimo::testing {
namespace {

class ServiceAvatarsTest : public ::testing::Test {
 protected:
  ServiceAvatarsTest()
      : ann(service.createAccount("ann")), bob(service.createAccount("bob")), cam(service.createAccount("cam")) {}

  std::unique_ptr<TestSocket> connect(const DevService::Account& account) {
    auto socket = TestSocket::connect(loop, service.socketUrl(), {}, {{"Authorization", "Bearer " + account.token}});
    if (socket) EXPECT_EQ(parsedFrame(socket->next())["type"], "hello");
    return socket;
  }
  // The avatar id the service answers for `bytes` posted as the account's photo.
  std::string upload(const DevService::Account& account, const std::string& bytes) {
    const std::string body = "--b0undary\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"avatar.png\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n" +
                             bytes + "\r\n--b0undary--\r\n";
    auto answer = loop.start("POST", service.url("/api/v1/me/avatar"),
                             {{"Authorization", "Bearer " + account.token},
                              {"Content-Type", "multipart/form-data; boundary=b0undary"}},
                             body);
    EXPECT_TRUE(loop.spinUntil([&] { return answer->done; }));
    EXPECT_EQ(answer->status, 200u) << answer->body;
    return nlohmann::json::parse(answer->body, nullptr, false).value("avatar", "");
  }

  DevService service;
  LoopClient loop;
  DevService::Account ann;
  DevService::Account bob;
  DevService::Account cam;
};

TEST_F(ServiceAvatarsTest, AnUploadedPictureIsServedAsSentAndItsOwnersChatsHearOfIt) {
  ASSERT_EQ(service.call("POST", "/api/v1/people/" + std::to_string(bob.id) + "/messages", {{"text", "chào"}},
                         {{"Authorization", "Bearer " + ann.token}})
                .status,
            200u);
  auto annSocket = connect(ann);
  auto bobSocket = connect(bob);
  auto camSocket = connect(cam);
  ASSERT_TRUE(annSocket && bobSocket && camSocket);
  // Bytes that are no picture at all: the double serves whatever was sent, byte for byte.
  const std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\x01\xfe", 3) + "rest";
  const std::string avatar = upload(ann, bytes);
  ASSERT_FALSE(avatar.empty());

  const nlohmann::json told{{"type", "avatar"}, {"id", ann.id}, {"avatar", avatar}};
  // Bob's socket may carry the message frame first.
  nlohmann::json frame = parsedFrame(bobSocket->next());
  if (frame["type"] == "message") frame = parsedFrame(bobSocket->next());
  EXPECT_EQ(frame, told);
  frame = parsedFrame(annSocket->next());
  if (frame["type"] == "message") frame = parsedFrame(annSocket->next());
  EXPECT_EQ(frame, told);
  service.pushText("marker", cam.id);
  EXPECT_EQ(camSocket->next(), "marker");

  for (const char* variant : {"-128.jpg", "-512.jpg"}) {
    Answer answer = service.call("GET", "/avatars/" + avatar + variant);
    EXPECT_EQ(answer.status, 200u) << variant;
    EXPECT_EQ(answer.body, bytes) << variant;
    EXPECT_EQ(answer.header("Content-Type").value_or(""), "image/png") << variant;
  }
  // An id nobody uploaded still gets the stand-in picture.
  Answer other = service.call("GET", "/avatars/unknown1-128.jpg");
  EXPECT_EQ(other.status, 200u);
  EXPECT_NE(other.body, bytes);
  EXPECT_FALSE(other.body.empty());
}

}  // namespace
}  // namespace plimo::testing
