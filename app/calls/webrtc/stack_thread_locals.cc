// The stack's two per-thread pointers (the current task queue and the current yield policy), as the
// stack defines them, compiled for a shared object. Debian's static tg_owt builds them with the
// executable-only TLS model, which a module cannot link; these definitions are linked first, so the
// archive's copies are never pulled in.

#include "api/task_queue/task_queue_base.h"
#include "rtc_base/synchronization/yield_policy.h"

namespace webrtc {
namespace {

thread_local TaskQueueBase* current = nullptr;

}  // namespace

TaskQueueBase* TaskQueueBase::Current() { return current; }

TaskQueueBase::CurrentTaskQueueSetter::CurrentTaskQueueSetter(TaskQueueBase* task_queue) : previous_(current) {
  current = task_queue;
}

TaskQueueBase::CurrentTaskQueueSetter::~CurrentTaskQueueSetter() { current = previous_; }

}  // namespace webrtc

namespace rtc {
namespace {

thread_local YieldInterface* current_yield_policy = nullptr;

}  // namespace

ScopedYieldPolicy::ScopedYieldPolicy(YieldInterface* policy) : previous_(current_yield_policy) {
  current_yield_policy = policy;
}

ScopedYieldPolicy::~ScopedYieldPolicy() { current_yield_policy = previous_; }

void ScopedYieldPolicy::YieldExecution() {
  if (current_yield_policy) current_yield_policy->YieldExecution();
}

}  // namespace rtc
