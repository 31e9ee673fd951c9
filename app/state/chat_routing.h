#pragma once

// How a service reaches the server that holds a chat: the client of the chat's home origin, and a
// request run there with the state's moving rules (a 421 that names a known server moves the chat
// there and the request runs there once; a chat that left a further server goes back home once).
//
// No GTK here. Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/async/task.h"

namespace plimo {

class Api;

class ChatRouting {
 public:
  // The client of the chat's home origin.
  virtual Api& apiFor(int64_t chat) = 0;
  // Runs `request` at the chat's home (moving as above) and answers the origin that served it ("" for
  // the home server). Every failure other than a move reaches the caller.
  virtual async::Task<std::string> routed(int64_t chat, std::function<async::Task<void>(Api&)> request) = 0;

  // `routed` for a request with a value: the value and the origin that served it.
  template <class T>
  async::Task<std::pair<T, std::string>> routedValue(int64_t chat, std::function<async::Task<T>(Api&)> request) {
    std::optional<T> value;
    std::string origin = co_await routed(chat, [&value, request](Api& api) { return _fill(value, request, api); });
    co_return std::pair<T, std::string>(std::move(*value), std::move(origin));
  }

 protected:
  ~ChatRouting() = default;

 private:
  template <class T>
  static async::Task<void> _fill(std::optional<T>& value, std::function<async::Task<T>(Api&)> request, Api& api) {
    value = co_await request(api);
  }
};

}  // namespace plimo
