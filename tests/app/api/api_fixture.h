#pragma once

// A private main context with a virtual clock, a private home, and the service double on
// 127.0.0.1. Tasks are started with `start` and driven with the clock; real loopback I/O progresses
// while the clock waits.

#include <glib.h>
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/api/api.h"
#include "app/async/microtask.h"
#include "app/async/task.h"
#include "app/async/virtual_clock.h"
#include "tests/support/context_scope.h"
#include "tests/support/dev_service.h"
#include "tests/support/temp_home.h"

namespace plimo::testing {

// Reaches the pipeline steps that only Api's own endpoint methods use.
struct ApiAccess {
  static async::Task<Json> get(Api& api, std::string path, Query query = {},
                               std::optional<Millis> timeout = std::nullopt,
                               std::optional<async::AbortTrigger> abort = std::nullopt) {
    return api._get(std::move(path), {std::move(query), timeout, std::move(abort)});
  }
  static async::Task<Json> getUpTo(Api& api, std::string path, size_t maxAnswer) {
    Api::GetOptions options;
    options.maxAnswer = maxAnswer;
    return api._get(std::move(path), std::move(options));
  }
  static async::Task<Json> send(Api& api, std::string method, std::string path,
                                std::optional<Json> body = std::nullopt,
                                std::function<void()> guard = nullptr,
                                std::optional<async::AbortTrigger> abort = std::nullopt) {
    return api._send(std::move(method), std::move(path),
                     {std::move(body), {}, std::move(guard), std::nullopt, std::move(abort)});
  }
  static async::Task<ApiResponse> headers(Api& api, std::function<async::GObjectPtr<SoupMessage>()> build,
                                          SoupSession* client = nullptr, bool headerDeadline = true,
                                          std::optional<async::AbortTrigger> abort = std::nullopt) {
    return api._headers([build](const async::AbortSignal&) { return build(); },
                        {std::move(abort), client, headerDeadline, std::nullopt});
  }
  static async::Task<Json> read(Api& api, ApiResponse& response, bool notify = true) {
    return api._read(response, notify);
  }
  static std::string u(const Api& api, std::string_view path, const Query& query = {},
                       std::optional<std::string_view> scheme = std::nullopt) {
    return api._u(path, query, scheme);
  }
  static async::GObjectPtr<SoupMessage> message(std::string_view method, const std::string& url,
                                                const HeaderList& headers = {}) {
    return Api::_message(method, url, headers);
  }
  static bool isApiError(std::string_view body) { return Api::_isApiError(body); }
};

// The result of a started task, filled in when it ends.
template <class T>
struct Outcome {
  bool done = false;
  std::optional<T> value;
  std::exception_ptr error;

  // The value (moved out), or the task's failure rethrown as it is.
  T get() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
  template <class E>
  std::optional<E> errorAs() const {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const E& e) {
      return e;
    } catch (...) {
    }
    return std::nullopt;
  }
};

template <class T>
async::Task<void> capture(async::Task<T> task, std::shared_ptr<Outcome<T>> out) {
  try {
    out->value.emplace(co_await std::move(task));
  } catch (...) {
    out->error = std::current_exception();
  }
  out->done = true;
}

// A private loop with a virtual clock; tasks started here are dropped before the loop goes.
class LoopTest : public ::testing::Test {
 protected:
  ~LoopTest() override {
    _tasks.clear();
    scope.settle(20);
  }

  template <class T>
  std::shared_ptr<Outcome<T>> start(async::Task<T> task) {
    auto out = std::make_shared<Outcome<T>>();
    _tasks.push_back(capture(std::move(task), out));
    return out;
  }

  // Waits in real time (no virtual time passes) until `done` holds. The limit only ends a test that
  // would otherwise hang: it is wide because a loaded machine can take seconds to answer.
  bool waitReal(const std::function<bool()>& done, int limitMs = 30000) {
    return clock.runUntil(done, Millis(0), Millis(limitMs));
  }
  template <class T>
  T finish(async::Task<T> task) {
    auto out = start(std::move(task));
    EXPECT_TRUE(waitReal([&] { return out->done; }));
    return out->get();
  }
  // A task without a value as one with a value, for start() and finish().
  static async::Task<bool> completed(async::Task<void> task) {
    co_await std::move(task);
    co_return true;
  }
  TempHome home;
  ContextScope scope;
  async::VirtualClock clock;

 private:
  std::vector<async::Task<void>> _tasks;
};

// The same with the service double on 127.0.0.1.
class ServiceTest : public LoopTest {
 protected:
  ServiceTest() = default;
  explicit ServiceTest(DevService::Options options) : service(std::move(options)) {}

  // Waits until the service double holds `count` requests.
  bool waitHeld(size_t count = 1) {
    return waitReal([&] { return service.held().size() >= count; });
  }

  // A home client of the service double; signed in when `token` is not empty.
  std::unique_ptr<Api> homeApi(const std::string& token = "") {
    Api::Options options;
    options.origin = kit::parseOrigin(service.origin());
    auto api = std::make_unique<Api>(clock, std::move(options));
    api->session().token = token;
    return api;
  }

  DevService service;
};

}  // namespace plimo::testing
