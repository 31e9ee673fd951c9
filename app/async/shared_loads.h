#pragma once

// SharedLoads<T>: loads kept by key, each run once while it is kept. Every caller asking for a key
// awaits the same load and gets a copy of its value. At most `capacity` loads are kept, the least
// recently asked dropped first, and with a weight the values that came are kept within `mostBytes` as
// well (the newest is kept whatever it weighs; loads still running weigh nothing). A load that gave nothing (a value that tests false) is forgotten once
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
  using Weight = std::function<size_t(const T&)>;
  SharedLoads(size_t capacity, std::string area, size_t mostBytes = 0, Weight weight = {})
      : _capacity(capacity), _area(std::move(area)), _mostBytes(mostBytes), _weight(std::move(weight)) {}
  ~SharedLoads() { *_alive = false; }
  SharedLoads(const SharedLoads&) = delete;
  SharedLoads& operator=(const SharedLoads&) = delete;

  // The value of `key`: kept, or on its way, or loaded now by `load`.
  Task<T> get(std::string key, std::function<Task<T>()> load) {
    std::shared_ptr<Deferred<T>> result;
    for (auto it = _loads.begin(); it != _loads.end(); ++it) {
      if (it->key != key) continue;
      result = it->result;
      _loads.splice(_loads.end(), _loads, it);  // most recently asked
      break;
    }
    if (!result) {
      while (_loads.size() >= _capacity && !_loads.empty()) _dropOldest();
      result = std::make_shared<Deferred<T>>();
      _loads.push_back(Load{key, result, 0});
      spawn(_run(this, _alive, _area, std::move(key), result, std::move(load)), _area);
    }
    Deferred<T> awaited = *result;
    co_return co_await awaited.wait();
  }

  size_t held() const { return _loads.size(); }

 private:
  struct Load {
    std::string key;
    std::shared_ptr<Deferred<T>> result;
    size_t bytes;
  };

  void _dropOldest() {
    _bytes -= _loads.front().bytes;
    _loads.pop_front();
  }

  // Weighs the value of a load that came, while it is still kept, and drops the oldest beyond the bound.
  void _weigh(const std::string& key, const std::shared_ptr<Deferred<T>>& result, const T& value) {
    if (!_weight || _mostBytes == 0) return;
    for (auto it = _loads.begin(); it != _loads.end(); ++it) {
      if (it->key != key || it->result != result) continue;
      it->bytes = _weight(value);
      _bytes += it->bytes;
      if (_bytes > _mostBytes) _loads.splice(_loads.end(), _loads, it);  // kept whatever it weighs
      break;
    }
    while (_bytes > _mostBytes && _loads.size() > 1) _dropOldest();
  }

  // `load` is kept in this frame for as long as the task it makes runs.
  static Task<void> _run(SharedLoads* self, std::shared_ptr<bool> alive, std::string area, std::string key,
                         std::shared_ptr<Deferred<T>> result, std::function<Task<T>()> load) {
    T value{};
    try {
      value = co_await load();
    } catch (const std::exception& e) {
      logLine(area, std::string("a load failed: ") + e.what());
    }
    if (*alive && value) self->_weigh(key, result, value);
    if (*alive && !value) {
      // Forgotten only when it is still this load: an evicted and restarted one stays.
      for (auto it = self->_loads.begin(); it != self->_loads.end(); ++it) {
        if (it->key == key && it->result == result) {
          self->_bytes -= it->bytes;
          self->_loads.erase(it);
          break;
        }
      }
    }
    result->resolve(std::move(value));
  }

  size_t _capacity;
  std::string _area;
  size_t _mostBytes;
  Weight _weight;
  size_t _bytes = 0;
  // Oldest first.
  std::list<Load> _loads;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace plimo::async
