#pragma once

// One value that tells its listeners when it changes; setting an equal value tells nobody. Listeners
// either take the new value (changed()) or read it (signalChanged(), the plain change notification).
// A listener may set the value again: each later listener of that round is handed the value of the
// change it is told about, and every change is told once. Main thread only.

#include <sigc++/signal.h>

#include <utility>

#include "app/async/change_notifier.h"

namespace plimo::async {

template <class T>
class ObservableValue : public ChangeNotifier {
 public:
  ObservableValue() = default;
  explicit ObservableValue(T initial) : _value(std::move(initial)) {}

  const T& value() const { return _value; }

  // Replaces the value; listeners hear of it only when it differs.
  void set(T value) {
    if (value == _value) return;
    _value = std::move(value);
    // A copy: a listener that sets again must not change what the others of this round are handed.
    const T now = _value;
    _changedTo.emit(now);
    notifyChanged();
  }

  // Called with the new value after each change.
  sigc::signal<void(const T&)>& changed() { return _changedTo; }

 private:
  T _value{};
  sigc::signal<void(const T&)> _changedTo;
};

}  // namespace plimo::async
