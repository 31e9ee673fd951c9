/*
 * Suspends a coroutine until a clock timer or an abort settles a shared slot, whichever comes
 * first. Both callbacks hold the slot weakly, so one that runs after the awaiter is gone finds
 * nothing to settle. The awaiter's destructor drops the subscription and cancels a pending timer.
 */
#include "app/async/sleep.h"

#include "app/async/wait_slot.h"

#include <memory>

namespace plimo::async {
namespace {

struct SleepSlot : detail::WaitSlot {
  bool aborted = false;
  uint64_t timer = 0;
};

class SleepAwaiter {
 public:
  SleepAwaiter(Clock* clock, Millis delay, AbortSignal abort)
      : _clock(clock), _delay(delay), _abort(std::move(abort)), _slot(std::make_shared<SleepSlot>()) {}
  SleepAwaiter(const SleepAwaiter&) = delete;
  SleepAwaiter& operator=(const SleepAwaiter&) = delete;
  ~SleepAwaiter() {
    _slot->live = false;
    _subscription.reset();
    if (_clock && _slot->timer) _clock->cancel(_slot->timer);
  }

  bool await_ready() const { return _abort.aborted(); }

  void await_suspend(std::coroutine_handle<> h) {
    _slot->handle = h;
    std::weak_ptr<SleepSlot> weak = _slot;
    if (_clock) {
      _slot->timer = _clock->schedule(_delay, [weak] {
        auto slot = weak.lock();
        if (!slot) return;
        // The timer has fired: with the id at zero, neither the abort callback nor the destructor
        // cancels it.
        slot->timer = 0;
        detail::WaitSlot::settle(slot);
      });
    }
    Clock* clock = _clock;
    _subscription = _abort.connect([weak, clock] {
      auto slot = weak.lock();
      if (!slot || slot->settled) return;
      slot->aborted = true;
      if (clock && slot->timer) clock->cancel(std::exchange(slot->timer, 0));
      detail::WaitSlot::settle(slot);
    });
  }

  void await_resume() const {
    // An abort that comes after the timer settled the slot leaves `aborted` false, so the sleep
    // counts as completed. When await_ready skipped the suspension, nothing is settled and the
    // abort throws.
    if (_abort.aborted() && (_slot->aborted || !_slot->settled)) throw AbortedError();
  }

 private:
  Clock* _clock;  // null: wait for the abort only
  Millis _delay;
  AbortSignal _abort;
  std::shared_ptr<SleepSlot> _slot;
  AbortSubscription _subscription;
};

}  // namespace

Task<void> sleepFor(Clock& clock, Millis delay, AbortSignal abort) {
  co_await SleepAwaiter(&clock, delay, std::move(abort));
}

Task<void> untilAborted(AbortSignal abort) {
  if (abort.aborted()) co_return;
  try {
    co_await SleepAwaiter(nullptr, Millis(0), std::move(abort));
  } catch (const AbortedError&) {
  }
}

}  // namespace plimo::async
