#pragma once

// An observable value: holds one value and tells its listeners when it changes. Main thread only.

#include <sigc++/sigc++.h>

#include <utility>

namespace plimo {

template <class T>
class ValueHolder {
 public:
  ValueHolder() = default;
  explicit ValueHolder(T initial) : _value(std::move(initial)) {}
  ValueHolder(const ValueHolder&) = delete;
  ValueHolder& operator=(const ValueHolder&) = delete;

  const T& value() const { return _value; }
  // Replaces the value; listeners hear of it only when it differs.
  void set(T value) {
    if (value == _value) return;
    _value = std::move(value);
    _changed.emit();
  }
  sigc::signal<void()>& signalChanged() { return _changed; }

 private:
  T _value{};
  sigc::signal<void()> _changed;
};

}  // namespace plimo
