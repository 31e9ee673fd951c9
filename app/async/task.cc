/*
 * Lets a task run on without an owner and logs the exception that ends it.
 */
#include "app/async/task.h"

#include "app/kit/log.h"

namespace plimo::async {

namespace detail {

void logDetachedFailure(std::string_view area, std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    logLine(area, e.what());
  } catch (...) {
    logLine(area, "unknown error");
  }
}

}  // namespace detail

void spawn(Task<void> task, std::string_view area) {
  auto h = task.release();
  if (!h) return;
  auto& p = h.promise();
  // The body finished before `detached` could be set, so FinalAwaiter left the frame for this
  // branch to destroy.
  if (h.done()) {
    if (p.error) detail::logDetachedFailure(area, p.error);
    h.destroy();
    return;
  }
  p.area = std::string(area);
  p.detached = true;
}

}  // namespace plimo::async
