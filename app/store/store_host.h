#pragma once

// The loop inside the store worker: serves the commands and write batches of the application, owns
// the connection, the SQL worker and the size keeper, and decides what happens when things go wrong
// (retry, make room, hold a batch, stop writing, rebuild a damaged file). Trims the store to its size
// limit in small steps that it schedules by messages to itself, so reads and writes interleave.
//
// Single-threaded: handle() is called for one message at a time on the worker's thread. Tests drive
// it directly.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/store/device_store_worker.h"
#include "app/store/sqlite_db.h"
#include "app/store/store_evictor.h"
#include "app/store/store_message.h"

namespace plimo::store {

class StoreHost {
 public:
  using Send = std::function<void(StoreMessage)>;
  // True once the worker is asked to end: long jobs stop between their steps and wait for the next start.
  using Stopping = std::function<bool()>;

  static constexpr int64_t kHeldBytesBound = 5242880;
  static constexpr int kFailuresToStop = 3;

  // `toApp` carries replies and events; `toSelf` queues a message behind those already waiting.
  StoreHost(StoreInit init, Send toApp, Send toSelf, Stopping stopping);
  ~StoreHost();
  StoreHost(const StoreHost&) = delete;
  StoreHost& operator=(const StoreHost&) = delete;

  // Handles one message. False: the worker must end now (after "close", or when a rebuild failed).
  bool handle(StoreMessage message);

  // For tests.
  SqliteDb& connection() { return _db; }
  DeviceStoreWorker* worker() { return _worker.get(); }
  bool stopped() const { return _stopped; }
  int failures() const { return _failures; }
  bool holding() const { return _held.has_value(); }
  bool trimming() const { return _trim.has_value(); }
  int64_t ticket() const { return _ticket; }

  // A batch's estimated size in characters.
  static int64_t estimateBytes(const StoreBatch& batch);

 private:
  StorePayload open();
  void openDb();
  void use(SqliteDb db);
  void chmodFiles(std::initializer_list<const char*> endings);
  StoreBoot bootOrRecreate();
  void checkFile();
  void recreate();
  // recreate() and the "rebuilt" event, for the rebuilds of an open.
  void remake();
  void batch(StoreBatch batch);
  void afterCommit(const StoreBatch& batch, bool applied);
  void evictForSpace();
  void startEvict();
  void evictStep();
  void cancelEvict();
  void rebuild();
  void stop();
  StorePayload read(const StoreRead& read);
  StorePayload stats();
  void clear();
  void closeConnection() noexcept;
  // Runs `work`; a failure is logged, a damaged file rebuilt, and the answer is none.
  template <class F>
  auto guard(F&& work) -> std::optional<decltype(work())>;
  void guardVoid(const std::function<void()>& work);
  void handleFailure(const char* area, std::exception_ptr error);
  void sendEvent(const std::string& name, StorePayload payload);
  bool stopping() const { return _stopping(); }

  StoreInit _init;
  Send _toApp;
  Send _toSelf;
  Stopping _stopping;
  std::optional<int64_t> _limit;
  // The latest wall time the application sent (at the start, with each batch): the creation time of
  // a file made anew later.
  int64_t _wallMs = 0;
  SqliteDb _db;
  std::unique_ptr<DeviceStoreWorker> _worker;
  std::unique_ptr<StoreEvictor> _evictor;
  int64_t _generation = 0;
  std::optional<StoreEvictor::Run> _trim;
  std::optional<EvictStep> _lastStep;
  int64_t _ticket = 0;
  std::optional<StoreBatch> _held;
  int _failures = 0;
  bool _lastFailureDisk = false;
  std::string _lastProblem;
  bool _stopped = false;
  bool _ended = false;
};

// Sets `mode` on a file or folder without following a link planted at the path; throws a
// std::system_error naming `what` when it fails.
void protectPath(const std::string& path, unsigned mode, const std::string& what);

}  // namespace plimo::store
