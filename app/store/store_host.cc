/*
 * Dispatches named messages one at a time and answers requests by their id. "open" has to come
 * first, since it creates _db, _worker and _evictor; before it, and after a close, batches are
 * dropped and reads answer empty. Database work runs under guard() or a catch of its own, and an
 * error that means a damaged file leads to a new file in its place. When that replacement fails
 * while serving, _ended makes handle() return false. Trimming is a chain of "evict" messages the
 * host sends to itself, with _ticket telling the current run from those already dropped.
 */
#include "app/store/store_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "app/kit/log.h"
#include "app/store/legacy_import.h"
#include "app/store/store_database.h"
#include "app/store/store_errors.h"

namespace plimo::store {

namespace {

// lstat looks at the link itself, so a dangling link counts as existing. Any failure of lstat
// counts as absent.
bool fileExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return errorTypeName(error) + ": " + e.what();
  } catch (...) {
    return errorTypeName(error);
  }
}

bool isSqliteDamage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const SqliteError& e) {
    return isDamage(e);
  } catch (...) {
    return false;
  }
}

}  // namespace

void protectPath(const std::string& path, unsigned mode, const std::string& what) {
  // A system call, not a child process; AT_SYMLINK_NOFOLLOW refuses a link planted at the path.
  if (::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(errno, std::system_category()));
  }
}

// _limit and _wallMs read _init, so _init must stay declared before them. Nothing is opened here;
// that waits for the "open" message.
StoreHost::StoreHost(StoreInit init, Send toApp, Send toSelf, Stopping stopping)
    : _init(std::move(init)),
      _toApp(std::move(toApp)),
      _toSelf(std::move(toSelf)),
      _stopping(std::move(stopping)),
      _limit(_init.limit),
      _wallMs(_init.wallMs) {}

StoreHost::~StoreHost() { closeConnection(); }

// The trim run, the worker and the evictor were made from _db, so they go before it is closed.
void StoreHost::closeConnection() noexcept {
  _trim.reset();
  _worker.reset();
  _evictor.reset();
  _db.close();
}

void StoreHost::sendEvent(const std::string& name, StorePayload payload) {
  _toApp(StoreMessage{name, 0, std::move(payload)});
}

bool StoreHost::handle(StoreMessage message) {
  const std::string& name = message.name;
  const int64_t id = message.id;
  if (name == "open") {
    StorePayload answer = open();
    // Looked at before the answer is moved into the reply.
    const bool opened = std::holds_alternative<StoreBoot>(answer);
    _toApp({"reply", id, std::move(answer)});
    if (opened) checkFile();
  } else if (name == "batch") {
    if (auto* b = std::get_if<StoreBatch>(&message.payload)) batch(std::move(*b));
  } else if (name == "read") {
    StorePayload answer;
    if (auto* r = std::get_if<StoreRead>(&message.payload)) {
      if (auto window = guard([&] { return read(*r); })) answer = std::move(*window);
    }
    if (_ended) return false;  // a failed rebuild ends the worker at once, without a word
    _toApp({"reply", id, std::move(answer)});
  } else if (name == "stats") {
    StorePayload answer;
    if (auto s = guard([&] { return stats(); })) answer = std::move(*s);
    if (_ended) return false;
    _toApp({"reply", id, std::move(answer)});
  } else if (name == "limit") {
    if (auto* l = std::get_if<StoreLimit>(&message.payload)) _limit = l->bytes;
    _toApp({"reply", id, {}});
    // A run under way aims at the old limit, so it is dropped and a new one starts if the store
    // exceeds the new limit.
    cancelEvict();
    startEvict();
  } else if (name == "clear") {
    guardVoid([&] { clear(); });
    if (_ended) return false;
    _toApp({"reply", id, {}});
  } else if (name == "checkpoint") {
    if (_evictor) guardVoid([&] { _evictor->walCheckpointIfOver(); });
    if (_ended) return false;
    _toApp({"reply", id, {}});
  } else if (name == "evict") {
    // Example: a run with ticket 3 has a message queued when cancelEvict() makes the ticket 4 and
    // startEvict() makes it 5. The message with 3 is then ignored, so two chains do not run side
    // by side.
    if (auto* t = std::get_if<EvictTicket>(&message.payload); t != nullptr && t->ticket == _ticket) evictStep();
  } else if (name == "close") {
    closeConnection();
    _toApp({"reply", id, {}});
    return false;
  }
  // A rebuild can also fail in the branches that do not check _ended themselves, such as "batch"
  // and "evict".
  return !_ended;
}

// ---- Opening ----------------------------------------------------------------------------------------

void StoreHost::chmodFiles(std::initializer_list<const char*> endings) {
  if (_init.path == kMemoryPath) return;
  for (const char* ending : endings) {
    const std::string file = _init.path + ending;
    if (!fileExists(file)) continue;
    try {
      protectPath(file, 0600, "Could not protect store");
    } catch (const std::filesystem::filesystem_error& e) {
      // Names the main store path even when a side file failed, and keeps the original error code.
      throw std::filesystem::filesystem_error("Could not protect store", _init.path, e.code());
    }
  }
}

void StoreHost::openDb() {
  if (_init.path != kMemoryPath && !fileExists(_init.path)) {
    // Created private from the start; O_NOFOLLOW and O_EXCL refuse anything planted meanwhile.
    const int fd = ::open(_init.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      throw std::filesystem::filesystem_error("Could not protect store", _init.path,
                                              std::error_code(errno, std::system_category()));
    }
    // The umask can take bits away from the mode given to open(); fchmod sets exactly 0600.
    const int rc = ::fchmod(fd, 0600);
    // close() may overwrite errno, so the value is kept first.
    const int saved = errno;
    ::close(fd);
    if (rc != 0) {
      throw std::filesystem::filesystem_error("Could not protect store", _init.path,
                                              std::error_code(saved, std::system_category()));
    }
  }
  bool replaced = false;
  use(openStoreDatabase(_init.path, _init.origin, _init.userId, _wallMs, &replaced));
  // A file that was already there may have another mode, and opening may have added the side
  // files.
  chmodFiles({"", "-wal", "-shm"});
  if (replaced) sendEvent("rebuilt", {});
}

// Swaps in a connection and rebuilds everything that hangs on it. The old helpers are destroyed
// before _db is replaced, and the new worker is given the current _generation so that a swap does
// not set it back.
void StoreHost::use(SqliteDb db) {
  _trim.reset();
  _worker.reset();
  _evictor.reset();
  _db = std::move(db);
  _worker = std::make_unique<DeviceStoreWorker>(_db);
  _worker->setGeneration(_generation);
  _evictor = std::make_unique<StoreEvictor>(_db, _init.path);
}

StorePayload StoreHost::open() {
  try {
    openDb();
    // Boots once before the import and discards the result, so that a file that cannot boot is
    // remade before the old chats are written into it.
    if (_init.legacyJsonPath && fileExists(*_init.legacyJsonPath)) (void)bootOrRecreate();
    if (_init.legacyJsonPath) {
      if (!importLegacyJson(_db, *_init.legacyJsonPath, _init.origin, _init.userId)) remake();
    }
    return bootOrRecreate();
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    logLine("store open", describe(error));
    // Leaves no half-built state: later batches and reads find _worker null and do nothing.
    closeConnection();
    return OpenProblem{storeProblemText(error)};
  }
}

void StoreHost::checkFile() {
  // Runs once the boot is answered (the application need not wait for it) and before anything of
  // this start is written: a write through a damaged index can overwrite another chat's row.
  std::optional<std::string> problem;
  try {
    problem = integrityProblem(_db);
  } catch (...) {
    // An exception rebuilds the file only when it means damage, while a problem text returned by
    // the check leads to a rebuild whatever it says.
    handleFailure("store check", std::current_exception());
    return;
  }
  if (!problem) return;
  logLine("store check", *problem);
  rebuild();
}

// An SQLite error that is not damage is passed on and the file is kept. Damage, or an exception of
// another type, costs the file: it is remade and booted once more, and a second failure reaches
// the catch in open().
StoreBoot StoreHost::bootOrRecreate() {
  try {
    return _worker->boot(kStartWindowsAtOnce);
  } catch (const SqliteError& e) {
    if (!isDamage(e)) throw;
    logLine("store boot", "SqliteError");
  } catch (...) {
    logLine("store boot", errorTypeName(std::current_exception()));
  }
  remake();
  return _worker->boot(kStartWindowsAtOnce);
}

void StoreHost::recreate() {
  closeConnection();
  deleteStoreFiles(_init.path);
  openDb();
}

void StoreHost::remake() {
  recreate();
  // Told while opening too: the application hears of every rebuild alike.
  sendEvent("rebuilt", {});
}

// ---- Batches ----------------------------------------------------------------------------------------

int64_t StoreHost::estimateBytes(const StoreBatch& batch) {
  int64_t total = 0;
  for (const StoreOp& op : batch.ops) {
    if (const auto* put = std::get_if<PutOp>(&op)) {
      total += static_cast<int64_t>(kit::dumpJson(put->message).size());
    } else if (const auto* page = std::get_if<PageOp>(&op)) {
      Json list = Json::array();
      for (const Json& message : page->messages) list.push_back(message);
      total += static_cast<int64_t>(kit::dumpJson(list).size());
    } else {
      // Operations without message bodies count a flat 16, so three deletions add 48.
      total += 16;
    }
  }
  return total;
}

void StoreHost::batch(StoreBatch batch) {
  if (_stopped || !_worker) return;
  // The time kept here does not go backwards, even if a batch carries an earlier one.
  _wallMs = std::max(_wallMs, batch.wallMs);
  if (batch.generation > _generation) {
    _generation = batch.generation;
    _worker->setGeneration(_generation);
  }
  // Empties _held whichever way the test below goes, so a held batch of another generation is
  // dropped here.
  if (std::optional<StoreBatch> held = std::exchange(_held, std::nullopt)) {
    if (held->generation == batch.generation) {
      // The held operations go first, in one transaction with the new ones.
      std::vector<StoreOp> ops = std::move(held->ops);
      for (StoreOp& op : batch.ops) ops.push_back(std::move(op));
      batch.ops = std::move(ops);
      // For an origin in both batches the newer mark wins; marks found only in the held batch
      // survive.
      for (auto& [origin, mark] : batch.marks) held->marks[origin] = mark;
      batch.marks = std::move(held->marks);
    }
  }
  // The batch is moved into _held only after both attempts failed, so the second attempt still has
  // all of it.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    try {
      const bool applied = _worker->apply(batch);
      _failures = 0;
      afterCommit(batch, applied);
      return;
    } catch (...) {
      const std::exception_ptr error = std::current_exception();
      logLine("store write", errorTypeName(error));
      _lastProblem = storeProblemText(error);
      _lastFailureDisk = false;
      try {
        std::rethrow_exception(error);
      } catch (const SqliteError& e) {
        if (isDamage(e)) {
          // The batch that met the damage is not held for the new file; it is dropped together
          // with the old one.
          rebuild();
          return;
        }
        _lastFailureDisk = isDiskError(e);
      } catch (...) {
      }
      // Room is made only after the first attempt, as no attempt follows the second. This may
      // itself rebuild the file, in which case the second attempt writes to the new one.
      if (attempt == 1 && _lastFailureDisk) guardVoid([&] { evictForSpace(); });
      if (_ended) return;
    }
  }
  const int64_t size = estimateBytes(batch);
  _held = std::move(batch);
  // Counts batches, not attempts, and a commit sets it back to 0. Two failed batches in a row are
  // held, the third stops writing. Held operations are merged into the next batch, so the size
  // grows with each failure and can pass the bound sooner.
  _failures += 1;
  if (_failures >= kFailuresToStop || size > kHeldBytesBound) stop();
}

void StoreHost::afterCommit(const StoreBatch& batch, bool applied) {
  // A batch of an old generation changed nothing; its secure wipes must not run either.
  if (applied) {
    for (const StoreOp& op : batch.ops) {
      if (const auto* wipe = std::get_if<WipeChatOp>(&op); wipe != nullptr && wipe->secure && _evictor) {
        // Runs after the commit, so a failure here does not undo the batch.
        guardVoid([&] { _evictor->secureWipeChat(wipe->chat); });
        if (_ended) return;
      }
    }
  }
  startEvict();
}

// ---- Size ---------------------------------------------------------------------------------------------

void StoreHost::evictForSpace() {
  if (!_evictor) return;
  const int64_t used = _evictor->usedBytes();
  // Aims at eight ninths of the used size. Dividing first keeps the product from overflowing: for
  // 1007 bytes it is 111 * 8 + 8 * 8 / 9 = 888 + 7 = 895.
  StoreEvictor::Run run = _evictor->evict(used / 9 * 8 + (used % 9) * 8 / 9);
  // Every step is its own transaction: an end asked for meanwhile leaves the rest to the next start.
  while (!stopping()) {
    std::optional<EvictStep> step = run.next();
    if (!step) break;
    if (!step->emptied.empty()) sendEvent("evicted", ChatIds(step->emptied));
  }
}

void StoreHost::startEvict() {
  // A store being closed trims when it next starts (its first commit finds it over the limit).
  if (_stopped || _trim || !_limit || !_evictor || stopping()) return;
  const auto over = guard([&] { return _evictor->usedBytes() > *_limit; });
  // The guarded call may have ended in a failed rebuild, which leaves _evictor null. A store
  // exactly at its limit is not trimmed.
  if (!over.value_or(false) || !_evictor) return;
  _trim.emplace(_evictor->evict(*_limit));
  _lastStep.reset();
  ++_ticket;
  _toSelf({"evict", 0, EvictTicket{_ticket}});
}

// Runs one step and queues the next behind the waiting messages. When no step is left it shrinks,
// provided at least one step ran, and sends "cleaning" with an empty payload to mark the end.
void StoreHost::evictStep() {
  if (!_trim) return;
  try {
    if (std::optional<EvictStep> step = _trim->next()) {
      _lastStep = *step;
      sendEvent("cleaning", Cleaning{step->done, step->total});
      if (!step->emptied.empty()) sendEvent("evicted", ChatIds(step->emptied));
      _toSelf({"evict", 0, EvictTicket{_ticket}});
      return;
    }
    _trim.reset();
    if (_lastStep) _evictor->shrink();
    _lastStep.reset();
    sendEvent("cleaning", {});
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    logLine("store evict", errorTypeName(error));
    // Reset before rebuild(), which would otherwise see a run under way and send the closing
    // "cleaning" event a second time.
    _trim.reset();
    if (isSqliteDamage(error)) rebuild();
    _lastStep.reset();
    sendEvent("cleaning", {});
  }
}

// The raised ticket makes the step message still in the queue stale. Steps already done are kept,
// and shrink() follows them as it does at a normal end.
void StoreHost::cancelEvict() {
  if (!_trim) return;
  _trim.reset();
  ++_ticket;
  if (_lastStep && _evictor) guardVoid([&] { _evictor->shrink(); });
  _lastStep.reset();
  sendEvent("cleaning", {});
}

// ---- Failure ------------------------------------------------------------------------------------------

template <class F>
auto StoreHost::guard(F&& work) -> std::optional<decltype(work())> {
  try {
    return work();
  } catch (...) {
    handleFailure("store", std::current_exception());
    return std::nullopt;
  }
}

// Separate from guard() because there is no std::optional<void>.
void StoreHost::guardVoid(const std::function<void()>& work) {
  try {
    work();
  } catch (...) {
    handleFailure("store", std::current_exception());
  }
}

void StoreHost::handleFailure(const char* area, std::exception_ptr error) {
  logLine(area, errorTypeName(error));
  if (isSqliteDamage(error)) rebuild();
}

// Gives up the file's contents along with the held batch and any trim run. The ticket is raised so
// that a queued step cannot act on the new file.
void StoreHost::rebuild() {
  const bool wasTrimming = _trim.has_value();
  _trim.reset();
  ++_ticket;
  _lastStep.reset();
  _held.reset();
  try {
    recreate();
  } catch (...) {
    logLine("store rebuild", errorTypeName(std::current_exception()));
    closeConnection();
    // No event is sent on this path; handle() returns false instead.
    _ended = true;
    return;
  }
  if (wasTrimming) sendEvent("cleaning", {});
  sendEvent("rebuilt", {});
}

// Nothing sets _stopped back. From here on batches are ignored, reads answer empty and no trim
// starts, but the connection stays open and stats are still answered.
void StoreHost::stop() {
  _stopped = true;
  _held.reset();
  _trim.reset();
  ++_ticket;
  sendEvent("stopped", StoreStopped{_lastFailureDisk, _lastProblem});
}

// ---- Reads and commands -------------------------------------------------------------------------------

StorePayload StoreHost::read(const StoreRead& read) {
  if (_stopped || !_worker) return {};
  std::optional<StoreWindow> window;
  switch (read.kind) {
    case ReadKind::newest:
      window = _worker->readNewest(read.chat, read.home, read.count);
      break;
    case ReadKind::before:
      window = _worker->readBefore(read.chat, read.home, read.anchor, read.count);
      break;
    case ReadKind::around:
      window = _worker->readAround(read.chat, read.home, read.anchor, read.count);
      break;
    case ReadKind::after:
      window = _worker->readAfter(read.chat, read.home, read.anchor, read.count);
      break;
  }
  // An empty payload stands for no window, the same answer a stopped store gives.
  if (!window) return {};
  return std::move(*window);
}

StorePayload StoreHost::stats() {
  if (!_evictor) return {};
  return _evictor->stats();
}

void StoreHost::clear() {
  if (!_evictor) return;
  cancelEvict();
  SqliteDb fresh = _evictor->recreate(_wallMs);
  // The worker and evictor are built again around the new connection, and its files are then given
  // their private mode.
  use(std::move(fresh));
  chmodFiles({"", "-wal", "-shm"});
}

}  // namespace plimo::store
