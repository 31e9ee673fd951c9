#pragma once

// A listener of several change notifiers at once (a view that shows a few areas of the state): each
// notifier it watches calls the same function; the watch ends when it is stopped or destroyed.
// Main thread only.

#include <functional>
#include <utility>
#include <vector>

#include <sigc++/connection.h>

#include "app/async/change_notifier.h"

namespace plimo::async {

class ChangeWatch {
 public:
  ChangeWatch() = default;
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;
  ~ChangeWatch() { stop(); }

  void watch(ChangeNotifier& notifier, std::function<void()> changed) {
    _connections.push_back(notifier.signalChanged().connect(std::move(changed)));
  }
  void stop() {
    for (sigc::connection& connection : _connections) connection.disconnect();
    _connections.clear();
  }

 private:
  std::vector<sigc::connection> _connections;
};

}  // namespace plimo::async
