#pragma once

// A broadcast stream of values: every listener hears every value added after it connected, until
// the stream is closed. Closing tells the close listeners once; later values are dropped. Main
// thread only.

#include <sigc++/signal.h>

#include <functional>
#include <utility>

namespace plimo::rooms {

template <class T>
class Broadcast {
 public:
  sigc::connection listen(std::function<void(const T&)> listener) { return _values.connect(std::move(listener)); }
  sigc::connection onClose(std::function<void()> listener) { return _closedSignal.connect(std::move(listener)); }

  void add(const T& value) {
    if (!_closed) _values.emit(value);
  }
  void close() {
    if (_closed) return;
    _closed = true;
    _values.clear();
    _closedSignal.emit();
  }
  bool closed() const { return _closed; }

 private:
  sigc::signal<void(const T&)> _values;
  sigc::signal<void()> _closedSignal;
  bool _closed = false;
};

}  // namespace plimo::rooms
