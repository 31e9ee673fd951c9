#pragma once

// The demo world of the service double (an account with three person chats, a group and an echoing
// bot), a signed-in home client on the virtual clock, and helpers that read what reached the double.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api.h"
#include "tests/app/api/api_fixture.h"

namespace plimo::testing {

inline DevService::Options demoOptions() {
  DevService::Options options;
  options.demo = true;
  options.demoToken = "demo-token-0123456789";
  return options;
}

class DemoTest : public LoopTest {
 protected:
  DemoTest() : service(demoOptions()) {
    me = service.call("GET", "/api/v1/me", nullptr, {{"Authorization", "Bearer " + service.demoToken()}})
             .json()["user"]["id"]
             .get<int64_t>();
    nlohmann::json chats = service.control("GET", "/_control/chats?account=" + std::to_string(me));
    for (const auto& chat : chats["chats"]) {
      std::string kind = chat["kind"].get<std::string>();
      int64_t seen = chat["seen_as"].get<int64_t>();
      if (kind == "group") group = seen;
      if (kind == "bot") bot = seen;
      if (kind == "person" && person == 0) person = seen;
    }
    api = homeApi();
  }
  void TearDown() override { service.release(0); }

  // A home client of the double signed in as the demo account, with the group-files feature and
  // the person chats known as such.
  std::unique_ptr<Api> homeApi() {
    Api::Options options;
    options.origin = kit::parseOrigin(service.origin());
    auto client = std::make_unique<Api>(clock, std::move(options));
    client->session().token = service.demoToken();
    client->session().ownId = me;
    client->session().groupFiles = true;
    client->session().people.insert(person);
    return client;
  }

  // Waits until the double holds `count` requests.
  bool waitHeld(size_t count = 1) {
    return waitReal([&] { return service.held().size() >= count; });
  }
  // A task without a value as one with a value, for start() and finish().
  static async::Task<bool> completed(async::Task<void> task) {
    co_await std::move(task);
    co_return true;
  }

  // The requests that reached the double (control calls are not logged).
  std::vector<LoggedRequest> log() { return service.requestLog(); }
  LoggedRequest lastRequest() {
    auto all = log();
    EXPECT_FALSE(all.empty());
    return all.empty() ? LoggedRequest{} : all.back();
  }

  // Answers the next request of `method` on `path` with `status` and `body` instead of the route.
  void answerNext(const std::string& method, const std::string& path, const nlohmann::json& body,
                  unsigned status = 200) {
    service.failNext(method, path, status, {}, body);
  }

  // The messages of a chat as the double stores them (the service's own chat key).
  int64_t chatKey(int64_t seenAs) {
    nlohmann::json chats = service.control("GET", "/_control/chats?account=" + std::to_string(me));
    for (const auto& chat : chats["chats"]) {
      if (chat["seen_as"].get<int64_t>() == seenAs) return chat["id"].get<int64_t>();
    }
    ADD_FAILURE() << "no chat " << seenAs;
    return 0;
  }
  std::vector<int64_t> messageIds(int64_t seenAs) {
    std::vector<int64_t> ids;
    nlohmann::json messages = service.control("GET", "/_control/chats/" + std::to_string(chatKey(seenAs)) + "/messages");
    for (const auto& m : messages["messages"]) {
      ids.push_back(m["id"].get<int64_t>());
    }
    return ids;
  }
  // Adds a message from the demo account to a chat; returns its id.
  int64_t postMessage(int64_t seenAs, const std::string& text) {
    auto answer = service.control("POST", "/_control/messages",
                                  {{"chat", chatKey(seenAs)}, {"from", me}, {"text", text}});
    return answer["id"].get<int64_t>();
  }

  DevService service;
  int64_t me = 0;
  int64_t person = 0;  // a person chat (lan)
  int64_t group = 0;   // the demo group's chat id
  int64_t bot = 0;     // the echo bot's chat
  std::unique_ptr<Api> api;
};

}  // namespace plimo::testing
