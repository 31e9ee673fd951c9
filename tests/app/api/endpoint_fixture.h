#pragma once

// The endpoint operations against the service double. EndpointTest: a fresh signed-in account and
// a table runner that checks what one operation sent (method, raw path, query, exact body bytes) and
// what it read. DemoTest: the demo world (an account with three person chats, a group and an echoing
// bot) on the virtual clock, with helpers that read what reached the double.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/api.h"
#include "tests/app/api/api_fixture.h"
#include "tests/support/dev_service.h"

namespace plimo::testing {

// One row of a request-shape table. `run` performs the operation and describes its result as JSON
// (so that rows of different result types fit one table). With `answer`, the double answers the
// request with it (status 200) instead of its own route.
struct Shape {
  std::string name;
  std::function<async::Task<Json>(Api&)> run;
  std::string method;
  std::string path;  // raw, as sent
  std::string query = "";
  std::optional<std::string> body = std::nullopt;  // exact bytes; none: not checked
  std::optional<Json> answer = std::nullopt;
  std::optional<Json> result = std::nullopt;  // none: not checked
};

class EndpointTest : public ServiceTest {
 protected:
  void SetUp() override {
    me = service.createAccount("anna", "Anna");
    api = homeApi(me.token);
  }
  void TearDown() override { service.release(0); }

  // Runs each row on `client` (default: `api`) and checks the one request it made.
  void runShapes(const std::vector<Shape>& rows, Api* client = nullptr) {
    Api& target = client != nullptr ? *client : *api;
    for (const Shape& row : rows) {
      SCOPED_TRACE(row.name);
      service.clearRules();
      service.clearLog();
      if (row.answer) service.failNext(row.method, row.path, 200, {}, *row.answer);
      auto out = start(row.run(target));
      ASSERT_TRUE(waitReal([&] { return out->done; })) << "no answer";
      Json result;
      try {
        result = out->get();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "failed: " << e.what();
        continue;
      }
      auto log = service.requestLog();
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].method, row.method);
      EXPECT_EQ(log[0].rawPath, row.path);
      EXPECT_EQ(log[0].query, row.query);
      if (row.body) {
        EXPECT_EQ(log[0].body, *row.body);
      }
      if (row.result) {
        EXPECT_EQ(result, *row.result);
      }
    }
  }

  using ServiceTest::finish;
  void finish(async::Task<void> task) { ServiceTest::finish(completed(std::move(task))); }

  // The failure a task ended with, as an exception of type E (none when it succeeded or failed
  // otherwise).
  template <class E, class T>
  std::optional<E> failure(async::Task<T> task) {
    auto out = start(std::move(task));
    EXPECT_TRUE(waitReal([&] { return out->done; }));
    return out->template errorAs<E>();
  }
  template <class E>
  std::optional<E> failure(async::Task<void> task) {
    return failure<E>(completed(std::move(task)));
  }

  DevService::Account me;
  std::unique_ptr<Api> api;
};

inline DevService::Options demoOptions() {
  DevService::Options options;
  options.demo = true;
  options.demoToken = "demo-token-0123456789";
  return options;
}

class DemoTest : public ServiceTest {
 protected:
  DemoTest() : ServiceTest(demoOptions()) {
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
    api = demoApi();
  }
  void TearDown() override { service.release(0); }

  // A home client of the double signed in as the demo account, with the group-files feature and
  // the person chats known as such.
  std::unique_ptr<Api> demoApi() {
    auto client = homeApi(service.demoToken());
    client->session().ownId = me;
    client->session().groupFiles = true;
    client->session().people.insert(person);
    return client;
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

  int64_t me = 0;
  int64_t person = 0;  // a person chat (lan)
  int64_t group = 0;   // the demo group's chat id
  int64_t bot = 0;     // the echo bot's chat
  std::unique_ptr<Api> api;
};

}  // namespace plimo::testing
