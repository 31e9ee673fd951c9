#pragma once

// The one bridge from GLib's callback-and-user-data calls to coroutines. A GIO-style asynchronous call
// (foo_async(..., cancellable, callback, user_data) with its foo_finish) is awaited as its
// GAsyncResult: the bridge owns the user data, a completion resumes the awaiting coroutine from the
// microtask queue, and a completion that comes after the awaiter is gone only drops the result, so no
// callback ever reaches a freed frame or object. Write no other user-data bridge for such calls.
//
// g++ 12 may destroy a capturing lambda made inside a co_await expression twice: name the start
// function in a statement of its own and hand it over by name:
//   async::GioStart start = [&](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
//     g_file_read_async(file, G_PRIORITY_DEFAULT, c, done, data);
//   };
//   async::GObjectPtr<GAsyncResult> result = co_await async::awaitGio(std::move(start));

#include <gio/gio.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <utility>

#include "app/async/abort.h"
#include "app/async/gobject_ptr.h"
#include "app/async/task.h"
#include "app/async/wait_slot.h"

namespace plimo::async {

// Begins the call with the cancellable, the callback and the user data to pass on, unchanged.
using GioStart = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;

namespace detail {

struct GioSlot : WaitSlot {
  GObjectPtr<GAsyncResult> result;
};

// The callback of every bridged call: `data` is a heap-held reference to the slot, freed here.
void onGioReady(GObject* source, GAsyncResult* result, gpointer data);

}  // namespace detail

// Awaits one GIO-style asynchronous call. `start` begins the call with the cancellable and the
// callback to pass on. The abort signal and the destruction of the awaiter both cancel it.
class GioCall {
 public:
  using Start = GioStart;

  GioCall(Start start, GCancellable* cancellable, AbortSignal abort)
      : _start(std::move(start)),
        _cancellable(GObjectPtr<GCancellable>::retain(cancellable)),
        _abort(std::move(abort)),
        _slot(std::make_shared<detail::GioSlot>()) {}
  GioCall(const GioCall&) = delete;
  GioCall& operator=(const GioCall&) = delete;
  ~GioCall() {
    // Detach before cancelling: GIO may complete synchronously inside the cancel.
    _slot->live = false;
    _subscription.reset();
    if (_started && !_slot->settled) g_cancellable_cancel(_cancellable.get());
  }

  bool await_ready() const { return _abort.aborted(); }

  void await_suspend(std::coroutine_handle<> h) {
    _slot->handle = h;
    _started = true;
    _start(_cancellable.get(), detail::onGioReady, new std::shared_ptr<detail::GioSlot>(_slot));
    GObjectPtr<GCancellable> cancellable = _cancellable;
    // An abort that comes after the call completed, while the awaiter waits for its turn, must not
    // cancel: the cancellable may go on serving what the call returned (libsoup tears down a sent
    // message's exchange when it is cancelled, under the body stream it handed out).
    std::weak_ptr<detail::GioSlot> slot = _slot;
    _subscription = _abort.connect([cancellable, slot] {
      std::shared_ptr<detail::GioSlot> held = slot.lock();
      if (!held || !held->settled) g_cancellable_cancel(cancellable.get());
    });
  }

  // The finished result, or AbortedError when the call never started (already aborted).
  GObjectPtr<GAsyncResult> await_resume() {
    if (!_slot->result) throw AbortedError();
    return std::move(_slot->result);
  }

 private:
  Start _start;
  GObjectPtr<GCancellable> _cancellable;
  AbortSignal _abort;
  std::shared_ptr<detail::GioSlot> _slot;
  AbortSubscription _subscription;
  bool _started = false;
};

// Awaits one call with a cancellable of its own: cancelled by `abort` and by destroying the awaiting
// Task. Throws AbortedError when `abort` had fired before the call could start.
Task<GObjectPtr<GAsyncResult>> awaitGio(GioStart start, AbortSignal abort = {});

}  // namespace plimo::async
