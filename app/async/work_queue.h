#pragma once

// Serial queues of asynchronous steps: what the local stores use to keep their file writes in call
// order, and what read-change-write sequences over one store chain on.

#include <functional>
#include <string>

#include "app/async/deferred.h"
#include "app/async/task.h"

namespace plimo::async {

// Steps that run one after the other in the order they were queued. A step runs (and finishes) even
// when the Task returned by push() is dropped, so a caller that gives up never stalls the steps
// behind it; a failed step does not stop the queue. Steps own what they use (copies or shared state),
// since they may outlive both the caller and the queue object.
class WorkQueue {
 public:
  WorkQueue();

  // Queues `step`; completes when it has ended, rethrowing its failure.
  Task<void> push(std::function<Task<void>()> step);
  // Queues `step`; completes when it has ended and never fails: a failure is logged under `area`
  // ("plimochat: <area>: ..."), or dropped without a word when `area` is empty (a store whose memory
  // keeps the value, or whose next write redoes the whole state).
  Task<void> pushSettled(std::function<Task<void>()> step, std::string area = {});
  // Completes when every step queued before this call has ended.
  Task<void> idle() const;
  // No step queued or running.
  bool quiet() const { return _tail.settled(); }

 private:
  static Task<void> _run(Deferred<void> previous, Deferred<void> mine, Deferred<void> result,
                         std::function<Task<void>()> step);

  Deferred<void> _tail;
};

}  // namespace plimo::async
