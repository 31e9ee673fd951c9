#pragma once

// SharedLoads<T>: loads kept by key, each run once while it is kept. Every caller asking for a key
// awaits the same load and gets a copy of its value. At most `capacity` loads are kept, the least
// recently asked dropped first; a load that gave nothing (a value that tests false) is forgotten once
// it ends, so the next ask runs it again. A load that throws gives nothing; what it threw is logged
// under `area`. Main thread only.

#include <cstddef>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>

#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/kit/log.h"

namespace plimo::async {

template <class T>
class SharedLoads {
 public:
  SharedLoads(size_t capacity, std::string area) : _capacity(capacity), _area(std::move(area)) {}
  ~SharedLoads() { *_alive = false; }
  SharedLoads(const SharedLoads&) = delete;
  SharedLoads& operator=(const SharedLoads&) = delete;

  // The value of `key`: kept, or on its way, or loaded now by `load`.
  Task<T> get(std::string key, std::function<Task<T>()> load) {
    std::shared_ptr<Deferred<T>> result;
    for (auto it = _loads.begin(); it != _loads.end(); ++it) {
      if (it->first != key) continue;
      result = it->second;
      _loads.splice(_loads.end(), _loads, it);  // most recently asked
      break;
    }
    if (!result) {
      while (_loads.size() >= _capacity && !_loads.empty()) _loads.pop_front();
      result = std::make_shared<Deferred<T>>();
      _loads.emplace_back(key, result);
      spawn(_run(this, _alive, _area, std::move(key), result, std::move(load)), _area);
    }
    Deferred<T> awaited = *result;
    co_return co_await awaited.wait();
  }

  size_t held() const { return _loads.size(); }

 private:
  // `load` is kept in this frame for as long as the task it makes runs.
  static Task<void> _run(SharedLoads* self, std::shared_ptr<bool> alive, std::string area, std::string key,
                         std::shared_ptr<Deferred<T>> result, std::function<Task<T>()> load) {
    T value{};
    try {
      value = co_await load();
    } catch (const std::exception& e) {
      logLine(area, std::string("a load failed: ") + e.what());
    }
    if (*alive && !value) {
      // Forgotten only when it is still this load: an evicted and restarted one stays.
      for (auto it = self->_loads.begin(); it != self->_loads.end(); ++it) {
        if (it->first == key && it->second == result) {
          self->_loads.erase(it);
          break;
        }
      }
    }
    result->resolve(std::move(value));
  }

  size_t _capacity;
  std::string _area;
  // Oldest first.
  std::list<std::pair<std::string, std::shared_ptr<Deferred<T>>>> _loads;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace plimo::async
