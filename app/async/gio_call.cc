#include "app/async/gio_call.h"

#include <memory>
#include <utility>

namespace plimo::async {

namespace detail {

void onGioReady(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<GioSlot>> holder(static_cast<std::shared_ptr<GioSlot>*>(data));
  const std::shared_ptr<GioSlot>& slot = *holder;
  // A late completion (the awaiter is gone) only drops the result: GTask frees its value with it.
  if (!slot->live) return;
  slot->result = GObjectPtr<GAsyncResult>::retain(result);
  detail::WaitSlot::settle(slot);
}

}  // namespace detail

Task<GObjectPtr<GAsyncResult>> awaitGio(GioStart start, AbortSignal abort) {
  abort.throwIfAborted();
  GObjectPtr<GCancellable> cancellable = adoptGObject(g_cancellable_new());
  // A named awaiter: g++ 12 may destroy a temporary made inside the co_await expression twice.
  GioCall call(std::move(start), cancellable.get(), std::move(abort));
  co_return co_await call;
}

}  // namespace plimo::async
