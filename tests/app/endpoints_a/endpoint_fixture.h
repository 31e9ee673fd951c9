#pragma once

// The endpoint operations against the service double: a signed-in home client, and a table runner
// that checks what one operation sent (method, raw path, query, exact body bytes) and what it read.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api.h"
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
  void finish(async::Task<void> task) { ServiceTest::finish(asValue(std::move(task))); }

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
    return failure<E>(asValue(std::move(task)));
  }

  static async::Task<bool> asValue(async::Task<void> task) {
    co_await std::move(task);
    co_return true;
  }

  DevService::Account me;
  std::unique_ptr<Api> api;
};

}  // namespace plimo::testing
