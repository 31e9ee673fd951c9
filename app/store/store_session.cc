/*
 * Runs a store worker on its own thread and passes values between it and the main context.
 * Commands go through WorkerInbox to the StoreHost, and answers come back through AppMailbox to
 * receive(), which matches replies to waiting calls by id. Either side can end the session:
 * close() from the application, or ended() when the worker is gone. Both fail the pending calls
 * and ask the inbox to stop; the destructor then joins the thread.
 */
#include "app/store/store_session.h"

#include <pthread.h>

#include "app/kit/log.h"
#include "app/store/store_errors.h"
#include "app/store/store_host.h"

namespace plimo::store {

// ---- WorkerInbox ---------------------------------------------------------------------------------

void WorkerInbox::push(StoreMessage message) {
  {
    std::lock_guard lock(_mutex);
    _queue.push_back(std::move(message));
  }
  // Notified after the lock is released, so the woken worker does not run straight into a held
  // mutex.
  _wake.notify_one();
}

std::optional<StoreMessage> WorkerInbox::pop() {
  std::unique_lock lock(_mutex);
  // The stop flag is never cleared, so after a stop this wait no longer blocks. With a command, a
  // batch and another command queued, the next pop() returns the batch and the one after returns
  // none.
  _wake.wait(lock, [&] { return _stop || !_queue.empty(); });
  while (!_queue.empty()) {
    StoreMessage message = std::move(_queue.front());
    _queue.pop_front();
    // After the end was asked, nobody waits for a reply and a trim step would only delay the end.
    if (!_stop || message.name == "batch") return message;
  }
  return std::nullopt;
}

bool WorkerInbox::stopRequested() {
  std::lock_guard lock(_mutex);
  return _stop;
}

void WorkerInbox::requestStop() {
  {
    std::lock_guard lock(_mutex);
    _stop = true;
  }
  _wake.notify_all();
}

// ---- AppMailbox ----------------------------------------------------------------------------------

std::shared_ptr<AppMailbox> AppMailbox::create(GMainContext* context, Deliver deliver) {
  // The constructor is private, which rules out make_shared; shared ownership is required because
  // post() calls shared_from_this().
  return std::shared_ptr<AppMailbox>(new AppMailbox(context, std::move(deliver)));
}

AppMailbox::AppMailbox(GMainContext* context, Deliver deliver)
    : _context(g_main_context_ref(context)), _deliver(std::move(deliver)) {}

AppMailbox::~AppMailbox() { g_main_context_unref(_context); }

void AppMailbox::post(WorkerNotice notice) {
  std::lock_guard lock(_mutex);
  _queue.push_back(std::move(notice));
  // One source serves all notices queued until it drains. The flag and the queue change under the
  // same lock, so a notice either joins the pending drain or schedules a new one.
  if (_scheduled) return;
  _scheduled = true;
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority; this keeps replies from waiting behind all
  // default-priority work.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  // The source owns a heap-held shared_ptr, so the mailbox outlives its session until the drain
  // has run or the source is destroyed.
  g_source_set_callback(source, &AppMailbox::drain, new std::shared_ptr<AppMailbox>(shared_from_this()),
                        [](gpointer data) { delete static_cast<std::shared_ptr<AppMailbox>*>(data); });
  g_source_attach(source, _context);
  g_source_unref(source);
}

gboolean AppMailbox::drain(gpointer data) {
  std::shared_ptr<AppMailbox> self = *static_cast<std::shared_ptr<AppMailbox>*>(data);
  std::deque<WorkerNotice> notices;
  {
    std::lock_guard lock(self->_mutex);
    // Taking the whole queue lets deliveries run without the lock, so a post() in the meantime
    // neither blocks nor gets lost.
    notices.swap(self->_queue);
    self->_scheduled = false;
  }
  for (WorkerNotice& notice : notices) {
    // Checked before each notice because the previous delivery may have closed the mailbox; the
    // remaining notices are then dropped.
    if (self->_closed || !self->_deliver) break;
    // A delivery may close the mailbox or drop its owner; the copy keeps the callable alive.
    Deliver deliver = self->_deliver;
    try {
      deliver(std::move(notice));
    } catch (const std::exception& e) {
      logError("store", e);  // nothing may cross the main loop
    }
  }
  return G_SOURCE_REMOVE;
}

void AppMailbox::close() {
  _closed = true;
  _deliver = nullptr;
}

// ---- The worker thread ----------------------------------------------------------------------------

namespace {

void workerMain(StoreInit init, std::shared_ptr<WorkerInbox> inbox, std::shared_ptr<AppMailbox> mailbox) {
  pthread_setname_np(pthread_self(), "plimochat-store");
  std::string error;
  try {
    // Built on this thread and inside the try: if construction throws, "ended" is posted without
    // "ready", which makes ready() fail. The second callback lets the host queue messages to
    // itself, behind those already waiting.
    StoreHost host(
        std::move(init),
        [mailbox](StoreMessage m) { mailbox->post({WorkerNotice::Kind::message, std::move(m), {}}); },
        [inbox](StoreMessage m) { inbox->push(std::move(m)); }, [inbox] { return inbox->stopRequested(); });
    mailbox->post({WorkerNotice::Kind::ready, {}, {}});
    while (std::optional<StoreMessage> message = inbox->pop()) {
      if (!host.handle(std::move(*message))) break;
    }
  } catch (const std::exception& e) {
    error = std::string("uncaught ") + e.what();
  } catch (...) {
    error = "uncaught failure";
  }
  // The host and its connection are gone by now: the end notice comes last, whatever the cause.
  mailbox->post({WorkerNotice::Kind::ended, {}, error});
}

}  // namespace

// ---- StoreSession ------------------------------------------------------------------------------------

std::shared_ptr<StoreSession> StoreSession::start(StoreInit init, OnEvent onEvent) {
  std::shared_ptr<StoreSession> session(new StoreSession());
  session->_onEvent = std::move(onEvent);
  session->_inbox = std::make_shared<WorkerInbox>();
  GMainContext* context = g_main_context_ref_thread_default();
  // The session owns the mailbox, which owns this callable. A strong pointer here would form a
  // cycle, and the destructor that joins the thread would not run.
  std::weak_ptr<StoreSession> weak = session;
  session->_mailbox = AppMailbox::create(context, [weak](WorkerNotice notice) {
    if (std::shared_ptr<StoreSession> self = weak.lock()) self->receive(std::move(notice));
  });
  g_main_context_unref(context);
  session->_thread = std::thread(workerMain, std::move(init), session->_inbox, session->_mailbox);
  return session;
}

StoreSession::~StoreSession() {
  // Must come before the join: without the stop request the worker could wait in pop() forever.
  close();
  _ready.reject(std::make_exception_ptr(StoreClosed()));
  if (_thread.joinable()) _thread.join();
}

async::Task<void> StoreSession::ready() {
  // The copy lives in the coroutine frame, so the wait does not depend on the session's own
  // member.
  async::Deferred<void> ready = _ready;
  co_await ready.wait();
}

async::Task<StorePayload> StoreSession::call(std::string name, StorePayload payload) {
  if (_closed) throw StoreClosed();
  // Ids start at 1, which leaves 0 to mark batches and events, messages without a reply.
  const int64_t id = ++_lastId;
  Reply reply;
  _pending.emplace(id, reply);
  _inbox->push({std::move(name), id, std::move(payload)});
  // The only waiter: the answer is moved out, not copied (a boot answer holds the whole chat list).
  std::shared_ptr<StorePayload> answer = co_await reply.wait();
  co_return std::move(*answer);
}

void StoreSession::post(StoreBatch batch) {
  if (_closed) return;
  _inbox->push({"batch", 0, std::move(batch)});
}

void StoreSession::failAll() {
  std::map<int64_t, Reply> pending;
  // Emptied before rejecting, so a waiter that resumes and reaches the session again does not
  // disturb this loop.
  pending.swap(_pending);
  for (auto& [id, reply] : pending) reply.reject(std::make_exception_ptr(StoreClosed()));
}

void StoreSession::close() {
  // Set before failAll(), so a caller that retries on failure gets StoreClosed instead of a new
  // pending entry.
  _closed = true;
  failAll();
  if (_mailbox) _mailbox->close();
  if (_inbox) _inbox->requestStop();
}

void StoreSession::receive(WorkerNotice notice) {
  switch (notice.kind) {
    case WorkerNotice::Kind::ready:
      _ready.resolve();
      return;
    case WorkerNotice::Kind::ended:
      if (!notice.error.empty()) logLine("store", notice.error);
      ended();
      return;
    case WorkerNotice::Kind::message:
      break;
  }
  StoreMessage& message = notice.message;
  if (message.name == "reply") {
    auto it = _pending.find(message.id);
    // Replies whose id is no longer pending, for example after failAll(), are ignored.
    if (it == _pending.end()) return;
    // Copied out and erased first, because resolving may resume the caller, which can add to
    // _pending.
    Reply reply = it->second;
    _pending.erase(it);
    reply.resolve(std::make_shared<StorePayload>(std::move(message.payload)));
  } else if (message.id == 0 && !message.name.empty()) {
    if (_onEvent) _onEvent(this, message.name, std::move(message.payload));
  } else {
    // Nothing else is agreed: the session ends, as when the worker is gone.
    ended();
  }
}

void StoreSession::ended() {
  _closed = true;
  _ready.reject(std::make_exception_ptr(StoreClosed()));
  failAll();
  if (_inbox) _inbox->requestStop();
  // "exited" goes out last, when closed() is already true. The mailbox is closed by then, so a
  // later end notice cannot report it twice; after the owner's own close() it is not reported at
  // all.
  OnEvent onEvent = _onEvent;
  if (_mailbox) _mailbox->close();
  if (onEvent) onEvent(this, "exited", {});
}

}  // namespace plimo::store
