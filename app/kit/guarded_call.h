#pragma once

// Calling code that does not belong to the caller (an owner's hook, a listener) from a step of the
// loop: whatever it throws stops there, and the caller learns whether it still exists afterwards.

#include <exception>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/kit/log.h"

namespace plimo {

// Calls `fn(args...)` (nothing for an empty std::function); an exception it throws is logged under `area` and dropped.
// `alive` is the caller's liveness token, cleared by its destructor. The result is false when the
// callback destroyed the caller, which must then touch nothing of itself. `fn` is taken by value:
// the caller's copy may go with the caller while it runs.
template <class Fn, class... Args>
[[nodiscard]] bool guardedCall(std::shared_ptr<bool> alive, std::string_view area, Fn fn, Args&&... args) {
  if constexpr (std::is_constructible_v<bool, Fn&>) {
    if (!fn) return *alive;
  }
  try {
    fn(std::forward<Args>(args)...);
  } catch (const std::exception& e) {
    logError(area, e);
  } catch (...) {
    logLine(area, "a callback failed");
  }
  return *alive;
}

}  // namespace plimo
