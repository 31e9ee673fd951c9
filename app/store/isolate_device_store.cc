/*
 * Runs the calling side of the message store: it keeps one session for one origin and user, and
 * sends reads, batches and commands to it. Opening closes the earlier session, prepares private
 * folders, starts a new session and asks it for the boot data. Events come back through onEvent,
 * which turns them into state and signals. A store may be destroyed or its session replaced while
 * a coroutine is suspended, so code that uses members after a co_await first checks the _alive
 * token, and start also checks that its session is still the current one.
 */
#include "app/store/isolate_device_store.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "app/kit/atomic_file.h"
#include "app/kit/log.h"
#include "app/kit/sha256.h"
#include "app/store/store_session.h"

namespace plimo {

namespace {

// The worker's own text for a failed open.
class OpenFailed : public std::runtime_error {
 public:
  // A type of its own lets start show this text unchanged as the reason, while other errors go
  // through storeProblemText.
  explicit OpenFailed(const std::string& text) : std::runtime_error(text) {}
};

std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const OpenFailed& e) {
    return e.what();
  } catch (const std::exception& e) {
    return errorTypeName(error) + ": " + e.what();
  } catch (...) {
    return errorTypeName(error);
  }
}

void makePrivateFolder(const std::filesystem::path& folder) {
  // Created 0700 without following a link planted at the last component.
  const kit::FileStatus status = kit::makePrivateDir(folder);
  if (!status) {
    throw std::filesystem::filesystem_error("Could not protect store", folder,
                                            std::error_code(status.error, std::system_category()));
  }
}

}  // namespace

IsolateDeviceStore::IsolateDeviceStore(std::filesystem::path cacheDir, async::Clock& clock)
    : _cacheDir(std::move(cacheDir)), _clock(clock) {}

IsolateDeviceStore::~IsolateDeviceStore() {
  *_alive = false;
  // The session's destructor ends the worker and waits for its thread.
  if (_session) _session->close();
  _session.reset();
}

// The hash gives a folder name of fixed length that is valid whatever characters the origin holds.
// Users of one origin share the folder and differ by file name, such as 42.db for user 42.
std::optional<std::filesystem::path> IsolateDeviceStore::originDir() const {
  if (!_origin) return std::nullopt;
  return _cacheDir / kit::sha256Hex(*_origin).substr(0, 16);
}

std::optional<std::string> IsolateDeviceStore::path() const {
  if (!_origin || !_userId) return std::nullopt;
  return (*originDir() / (std::to_string(*_userId) + ".db")).string();
}

// ---- Opening and closing --------------------------------------------------------------------------

async::Task<std::optional<StoreBoot>> IsolateDeviceStore::open(std::string legacyJsonPath, std::string origin,
                                                               int64_t userId) {
  std::weak_ptr<bool> alive = _alive;
  // The old session is closed while _origin and _userId still name its database; the new values
  // are set only afterwards.
  co_await close(false);
  if (alive.expired()) co_return std::nullopt;
  _origin = std::move(origin);
  _userId = userId;
  co_return co_await start(std::move(legacyJsonPath));
}

async::Task<std::optional<StoreBoot>> IsolateDeviceStore::start(std::optional<std::string> legacyJsonPath) {
  std::weak_ptr<bool> alive = _alive;
  std::shared_ptr<store::StoreSession> session;
  try {
    const std::string dbPath = path().value();
    const std::filesystem::path folder = originDir().value();
    _state.set(StoreState::opening);
    _diskFull.set(false);
    makePrivateFolder(_cacheDir);
    makePrivateFolder(folder);
    // A relative legacy path is taken from the origin's folder, not from the process's working
    // directory.
    if (legacyJsonPath && std::filesystem::path(*legacyJsonPath).is_relative()) {
      legacyJsonPath = (folder / *legacyJsonPath).string();
    }
    store::StoreInit init{dbPath, *_userId, *_origin, _limit, legacyJsonPath, _clock.wallMs()};
    // A session being closed may still report after the store is gone: the token says so.
    session = store::StoreSession::start(
        std::move(init), [this, alive](store::StoreSession* s, const std::string& name, store::StorePayload payload) {
          if (!alive.expired()) onEvent(s, name, std::move(payload));
        });
    // Must be set before the first co_await, since onEvent drops events of a session that is not
    // the current one.
    _session = session;
    co_await session->ready();
    store::StorePayload reply = co_await session->call("open");
    // A close or another open may have run during the wait. The boot data then belongs to no
    // current session, and the state is left to whoever replaced it.
    if (alive.expired() || _session != session) co_return std::nullopt;
    if (auto* boot = std::get_if<StoreBoot>(&reply)) {
      _reason.reset();
      _state.set(StoreState::open);
      co_return std::move(*boot);
    }
    const auto* problem = std::get_if<store::OpenProblem>(&reply);
    throw OpenFailed(problem != nullptr ? problem->text : "store open");
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    if (alive.expired()) co_return std::nullopt;
    logLine("store open", describe(error));
    // Only a start that still owns the session, or that failed before it had one, may report the
    // failure; otherwise it would overwrite the state of a newer session. The session is detached
    // before it is closed, so its own exit event is ignored.
    if (!session || _session == session) {
      if (session) {
        _session.reset();
        session->close();
      }
      try {
        std::rethrow_exception(error);
      } catch (const OpenFailed& e) {
        _reason = e.what();
      } catch (...) {
        _reason = storeProblemText(error);
      }
      _state.set(StoreState::unavailable);
    }
  }
  co_return std::nullopt;
}

// The session is detached and the state set to off before the wait, so new reads and batches are
// refused at once and late events are dropped. _origin and _userId stay, which lets path() name
// the files to delete and lets reopen start the same database.
async::Task<void> IsolateDeviceStore::close(bool deleteFiles) {
  std::weak_ptr<bool> alive = _alive;
  std::shared_ptr<store::StoreSession> session = std::move(_session);
  _session.reset();
  _cleaning.set(std::nullopt);
  _state.set(StoreState::off);
  if (session) {
    session->failAll();
    try {
      co_await session->call("close");
    } catch (...) {
      // A worker that is already gone has nothing more to say.
    }
    session->close();
  }
  if (alive.expired() || !deleteFiles) co_return;
  if (const std::optional<std::string> dbPath = path()) {
    // SQLite keeps its log, shared memory and journal beside the database. One left behind could
    // be taken as part of a new database of the same name. A missing file is normal.
    for (const char* ending : {"", "-wal", "-shm", "-journal"}) {
      const std::string file = *dbPath + ending;
      if (::unlink(file.c_str()) != 0 && errno != ENOENT) logLine("store delete", "FileSystemError");
    }
  }
}

// After "exited" the session is gone and the state is unavailable. After "stopped" the session
// stays but the state is off, and it is this state that makes read and send refuse work.
void IsolateDeviceStore::onEvent(store::StoreSession* session, const std::string& name, store::StorePayload payload) {
  if (!_session || _session.get() != session) return;
  if (name == "exited") {
    _session.reset();
    _cleaning.set(std::nullopt);
    _state.set(StoreState::unavailable);
    _stopped.emit();
  } else if (name == "cleaning") {
    if (const auto* cleaning = std::get_if<store::Cleaning>(&payload)) {
      _cleaning.set(std::make_pair(cleaning->done, cleaning->total));
    } else {
      _cleaning.set(std::nullopt);
    }
  } else if (name == "evicted") {
    if (auto* chats = std::get_if<store::ChatIds>(&payload)) _evictedChats.set(std::move(*chats));
  } else if (name == "stopped") {
    const auto* stopped = std::get_if<store::StoreStopped>(&payload);
    if (stopped != nullptr && !stopped->diskFull) logLine("store stopped", stopped->problem);
    _cleaning.set(std::nullopt);
    _state.set(StoreState::off);
    // A full disk is claimed only for real disk or input/output errors; either way nothing is kept now.
    _diskFull.set(stopped == nullptr || stopped->diskFull);
    _stopped.emit();
  } else if (name == "rebuilt") {
    // The store stays as it is; its user decides what it still trusts.
    _rebuilt.emit();
  }
}

// Starts again from an empty database for the same origin and user: the files are deleted and no
// legacy path is passed on. Before a first open there is no path, so nothing happens.
async::Task<std::optional<StoreBoot>> IsolateDeviceStore::reopen() {
  std::weak_ptr<bool> alive = _alive;
  if (!path()) co_return std::nullopt;
  co_await close(true);
  if (alive.expired()) co_return std::nullopt;
  co_return co_await start(std::nullopt);
}

async::Task<void> IsolateDeviceStore::drop() { co_await close(true); }

// Removes the databases of every origin and user under the cache folder, not just the current one.
// The store stays closed afterwards until it is opened again.
async::Task<void> IsolateDeviceStore::wipe() {
  std::weak_ptr<bool> alive = _alive;
  co_await close(false);
  if (alive.expired()) co_return;
  std::error_code error;
  std::filesystem::remove_all(_cacheDir, error);  // links inside are removed, never followed
  if (error) throw std::filesystem::filesystem_error("Could not delete store", _cacheDir, error);
  makePrivateFolder(_cacheDir);
}

// ---- Reads, batches and commands --------------------------------------------------------------------

async::Task<std::optional<StoreWindow>> IsolateDeviceStore::read(store::StoreRead read) {
  if (!_session || _state.value() != StoreState::open) co_return std::nullopt;
  // The local pointer keeps the session alive through the wait even if close drops _session
  // meanwhile.
  std::shared_ptr<store::StoreSession> session = _session;
  store::StorePayload reply = co_await session->call("read", std::move(read));
  if (auto* window = std::get_if<StoreWindow>(&reply)) co_return std::move(*window);
  co_return std::nullopt;
}

async::Task<std::optional<StoreWindow>> IsolateDeviceStore::openNewest(int64_t chat, std::string home) {
  return read({store::ReadKind::newest, chat, std::move(home), 0, 60});
}

async::Task<std::optional<StoreWindow>> IsolateDeviceStore::readBefore(int64_t chat, std::string home, int64_t anchor) {
  return read({store::ReadKind::before, chat, std::move(home), anchor, 50});
}

async::Task<std::optional<StoreWindow>> IsolateDeviceStore::readAround(int64_t chat, std::string home, int64_t anchor) {
  // The worker applies this limit to each side of the anchor, so a window holds up to 50 messages.
  return read({store::ReadKind::around, chat, std::move(home), anchor, 25});
}

async::Task<std::optional<StoreWindow>> IsolateDeviceStore::readAfter(int64_t chat, std::string home, int64_t anchor) {
  return read({store::ReadKind::after, chat, std::move(home), anchor, 100});
}

// A batch sent while the store is not open is dropped without a report. The time is stamped here
// because the worker uses it as used_at for a chat first seen in a page marked usedNow.
void IsolateDeviceStore::send(StoreBatch batch) {
  if (!_session || _state.value() != StoreState::open || _session->closed()) return;
  batch.wallMs = _clock.wallMs();
  _session->post(std::move(batch));
}

async::Task<StoreStats> IsolateDeviceStore::stats() {
  if (!_session) co_return StoreStats{};
  std::shared_ptr<store::StoreSession> session = _session;
  store::StorePayload reply = co_await session->call("stats");
  if (auto* stats = std::get_if<StoreStats>(&reply)) co_return std::move(*stats);
  co_return StoreStats{};
}

async::Task<void> IsolateDeviceStore::setLimit(std::optional<int64_t> limit) {
  // Kept even without a session, as the next start passes it on in StoreInit.
  _limit = limit;
  if (!_session) co_return;
  std::shared_ptr<store::StoreSession> session = _session;
  co_await session->call("limit", store::StoreLimit{limit});
}

// The session stays open and its files are not unlinked here, unlike drop.
async::Task<void> IsolateDeviceStore::clearAll() {
  if (!_session || !path()) co_return;
  std::shared_ptr<store::StoreSession> session = _session;
  co_await session->call("clear");
}

async::Task<void> IsolateDeviceStore::checkpoint() {
  if (!_session) co_return;
  std::shared_ptr<store::StoreSession> session = _session;
  co_await session->call("checkpoint");
}

}  // namespace plimo
