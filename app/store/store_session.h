#pragma once

// One running store worker as the application sees it: a thread that owns the SQLite connection, an
// inbox it reads its commands from, and a mailbox that brings its replies, events and the notice of
// its end back to the main context. Nothing is shared but the two queues; every message is a value.
//
// Main thread only, except for what the worker thread itself touches (the queues).

#include <glib.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/store/store_message.h"

namespace plimo::store {

// Application to worker.
class WorkerInbox {
 public:
  void push(StoreMessage message);
  // Waits for the next message. Once an end was asked for, only the batches still queued come out
  // (in order; a write handed over is never lost), the rest is dropped, and then none.
  std::optional<StoreMessage> pop();
  void requestStop();
  // Any thread: the worker asks between the steps of a long job whether to leave it for later.
  bool stopRequested();

 private:
  std::mutex _mutex;
  std::condition_variable _wake;
  std::deque<StoreMessage> _queue;
  bool _stop = false;
};

// What the worker thread posts back: its first sign of life, a message, or the end of the thread
// (`error` set when it ended by an uncaught failure).
struct WorkerNotice {
  enum class Kind { ready, message, ended };
  Kind kind = Kind::message;
  StoreMessage message;
  std::string error;
};

// Worker to application: notices are queued from any thread and delivered in order on the main
// context the mailbox was made on.
class AppMailbox : public std::enable_shared_from_this<AppMailbox> {
 public:
  using Deliver = std::function<void(WorkerNotice)>;
  static std::shared_ptr<AppMailbox> create(GMainContext* context, Deliver deliver);
  ~AppMailbox();

  void post(WorkerNotice notice);
  // Main thread: no delivery after this.
  void close();

 private:
  AppMailbox(GMainContext* context, Deliver deliver);
  static gboolean drain(gpointer data);

  GMainContext* _context;
  Deliver _deliver;  // main thread only
  bool _closed = false;  // main thread only
  std::mutex _mutex;
  std::deque<WorkerNotice> _queue;
  bool _scheduled = false;
};

class StoreSession : public std::enable_shared_from_this<StoreSession> {
 public:
  using OnEvent = std::function<void(StoreSession* session, const std::string& name, StorePayload payload)>;

  // Starts the worker thread ("plimochat-store") on `init`. The session is usable at once; ready()
  // completes when the worker has started, or fails with StoreClosed when it ended first.
  static std::shared_ptr<StoreSession> start(StoreInit init, OnEvent onEvent);
  // Ends the worker and waits for its thread: the worker writes the batches still queued and
  // leaves any trim or eviction for its next start, so the wait is the queued writes only.
  ~StoreSession();

  async::Task<void> ready();
  // Sends a command and waits for its reply; StoreClosed once the session is closed or the worker ended.
  async::Task<StorePayload> call(std::string name, StorePayload payload = {});
  // Sends a write batch; no reply. Nothing once closed.
  void post(StoreBatch batch);
  // Fails every pending request with StoreClosed.
  void failAll();
  // Closed flag, failAll, no more deliveries, and the worker is asked to end.
  void close();
  bool closed() const { return _closed; }

 private:
  StoreSession() = default;
  void receive(WorkerNotice notice);
  void ended();

  OnEvent _onEvent;
  std::shared_ptr<WorkerInbox> _inbox;
  std::shared_ptr<AppMailbox> _mailbox;
  std::thread _thread;
  async::Deferred<void> _ready;
  // A reply has one waiter, which takes the payload over: held by pointer so it is never copied.
  using Reply = async::Deferred<std::shared_ptr<StorePayload>>;
  std::map<int64_t, Reply> _pending;
  int64_t _lastId = 0;
  bool _closed = false;
};

}  // namespace plimo::store
