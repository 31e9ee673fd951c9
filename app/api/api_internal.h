#pragma once

// Shared by the files of Api; not for other units.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/api/api.h"

namespace plimo {

// The switches of the requests between sending and the end of their body. Shared with the bodies
// so that a body read after the Api went away can still release its switch.
struct Api::RequestSet {
  std::vector<async::AbortTrigger> switches;

  void add(const async::AbortTrigger& s) { switches.push_back(s); }
  void remove(const async::AbortTrigger& s) {
    std::erase_if(switches, [&](const async::AbortTrigger& t) { return t == s; });
  }
};

struct ApiBody::State {
  async::HttpResponse response;
  std::string url;
  // What readAll takes at most.
  size_t maxAnswer = 0;
  // Holds the combined signal: it lives only as long as a handle on it does.
  async::AbortSignal signal;
  async::AbortSubscription abortLink;
  std::function<void()> release;
  std::weak_ptr<Api*> api;
  // Fired by the cancel and by the abort: ends a read that is waiting for the network.
  async::AbortTrigger readSwitch;
  bool released = false;
  bool aborted = false;
  bool abortDelivered = false;

  // Runs the release exactly once.
  void finish() {
    if (released) return;
    released = true;
    if (auto r = std::move(release)) r();
  }
};

}  // namespace plimo
