/*
 * Stores one session token in a private file, with the desktop keyring as the fallback when the
 * file cannot be written. Saves and clears update the cached copy first and then run their slow
 * part as steps of one queue, so the last request decides what remains. Loading tries the file,
 * then the keyring, then the cached copy. File work runs off the event loop, and keyring calls are
 * awaited as GIO operations. The shared state is held by the queued steps as well as by the store
 * object.
 */
#include "app/localstores/session_store.h"

#include <libsecret/secret.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "app/async/gio_call.h"
#include "app/async/off_loop.h"
#include "app/async/work_queue.h"
#include "app/kit/atomic_file.h"
#include "app/kit/log.h"
#include "app/kit/text.h"
#include "app/localstores/device_key_value_store.h"

namespace plimo {

namespace {

constexpr const char* kSessionFileName = "session";
// A token is a short text; anything far larger is not a session file of ours.
constexpr size_t kMaxSessionFileBytes = 1024 * 1024;

// ---- libsecret ---------------------------------------------------------------------------------

const SecretSchema* schema() {
  // Static, because the asynchronous calls receive a pointer to it. Entries are told apart by the
  // single attribute "key"; the null name ends the attribute list.
  static const SecretSchema kSchema = {
      "com.brastell.plimochat.Secret",
      SECRET_SCHEMA_NONE,
      {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

// Whether any entry of `key` exists, locked or not; nothing is unlocked and no secret is read.
async::Task<bool> anyEntry(const std::string& key) {
  // The key is captured by reference, and is itself a reference to the caller's string. Both stay
  // valid because the caller's coroutine is suspended on this one until the search ends.
  async::GioStart start = [&key](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    secret_password_search(schema(), SECRET_SEARCH_ALL, cancellable, done, data, "key", key.c_str(), nullptr);
  };
  async::GObjectPtr<GAsyncResult> result = co_await async::awaitGio(std::move(start));
  async::ErrorHolder error;
  GList* found = secret_password_search_finish(result.get(), error.out());
  if (error) throw std::runtime_error(error->message);
  const bool any = found != nullptr;
  // The list and its items belong to the caller of the finish function, so the answer is noted
  // first and then everything is released.
  g_list_free_full(found, g_object_unref);
  co_return any;
}

}  // namespace

async::Task<std::optional<std::string>> DesktopKeyring::read(std::string key) {
  // The lambda refers to the parameter in this coroutine's frame, which lives on while the call is
  // awaited.
  async::GioStart start = [&key](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    secret_password_lookup(schema(), cancellable, done, data, "key", key.c_str(), nullptr);
  };
  async::GObjectPtr<GAsyncResult> result = co_await async::awaitGio(std::move(start));
  async::ErrorHolder error;
  gchar* value = secret_password_lookup_finish(result.get(), error.out());
  // A failure is thrown as the keyring's exception type; its text holds no secret.
  if (error) throw std::runtime_error(error->message);
  if (value != nullptr) {
    // The text is copied before the library's buffer is released; secret_password_free is the
    // matching call for a looked-up password.
    std::string text(value);
    secret_password_free(value);
    co_return text;
  }
  // The lookup answers "no value" also for an entry it could not unlock (a locked collection whose
  // prompt was dismissed): only a search that sees locked entries too tells the two apart.
  if (co_await anyEntry(key)) throw KeyringLocked();
  co_return std::nullopt;
}

async::Task<void> DesktopKeyring::write(std::string key, std::string value) {
  async::GioStart start = [&key, &value](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    // libsecret updates an entry with the same attributes in the collection, so saving again
    // replaces the value instead of adding a second one.
    secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, "PLIMO Chat session", value.c_str(), cancellable,
                          done, data, "key", key.c_str(), nullptr);
  };
  async::GObjectPtr<GAsyncResult> result = co_await async::awaitGio(std::move(start));
  async::ErrorHolder error;
  secret_password_store_finish(result.get(), error.out());
  if (error) throw std::runtime_error(error->message);
}

async::Task<void> DesktopKeyring::remove(std::string key) {
  async::GioStart start = [&key](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    secret_password_clear(schema(), cancellable, done, data, "key", key.c_str(), nullptr);
  };
  async::GObjectPtr<GAsyncResult> result = co_await async::awaitGio(std::move(start));
  async::ErrorHolder error;
  secret_password_clear_finish(result.get(), error.out());  // false without error: there was no entry
  if (error) throw std::runtime_error(error->message);
}

// ---- The store ------------------------------------------------------------------------------------

struct SessionTokenStore::State {
  std::optional<std::filesystem::path> folder;
  std::shared_ptr<SecretKeyring> keyring;
  std::string cached;
  std::string problem;
  async::WorkQueue queue;

  // Worked out at each use, so without a fixed folder the device store folder is looked up every
  // time.
  std::filesystem::path folderNow() const { return folder ? *folder : deviceStoreFolder(); }
};

namespace {

using State = SessionTokenStore::State;

async::Task<void> saveStep(std::shared_ptr<State> s, std::string token) {
  const std::filesystem::path folder = s->folderNow();
  kit::FileStatus status;
  // The job captures copies because it runs off the loop. If the folder cannot be made, its
  // failure status is returned and leads to the keyring just as a failed write does.
  std::function<kit::FileStatus()> job = [folder, token] {
    kit::FileStatus made = kit::makePrivateDir(folder);
    if (!made) return made;
    // Created 0600 before the first byte; removed again when any step fails.
    return kit::writeFileAtomic(folder / kSessionFileName, token, 0600, ".new");
  };
  try {
    status = co_await async::runOffLoop<kit::FileStatus>(std::move(job));
  } catch (const std::exception& e) {
    // An exception from the worker is turned into a failed status, so that it too ends in the
    // keyring attempt.
    status = kit::FileStatus::failure("worker", EIO);
  }
  // With the file written the keyring is not touched: load looks at the file first and never gets
  // to an older keyring entry.
  if (status) {
    s->problem.clear();
    co_return;
  }
  try {
    co_await s->keyring->write(kSessionKeyringKey, token);
    s->problem.clear();
  } catch (const std::exception& e) {
    logLine("session store", std::string("write failed: ") + e.what());
    // Set only when both the file and the keyring have failed; a later save that succeeds in
    // either place clears it.
    s->problem = "write";
  }
}

// Both places are emptied, because the token may be in either one and load would go on from a
// missing file to the keyring. Each attempt has its own try, so a failure in the first does not
// prevent the second.
async::Task<void> clearStep(std::shared_ptr<State> s) {
  const std::filesystem::path file = s->folderNow() / kSessionFileName;
  std::function<void()> job = [file] { ::unlink(file.c_str()); };
  try {
    co_await async::runOffLoop<void>(std::move(job));
  } catch (...) {
  }
  try {
    co_await s->keyring->remove(kSessionKeyringKey);
  } catch (...) {
  }
}

}  // namespace

SessionTokenStore::SessionTokenStore(std::optional<std::filesystem::path> folder,
                                     std::shared_ptr<SecretKeyring> keyring)
    : _state(std::make_shared<State>()) {
  _state->folder = std::move(folder);
  _state->keyring = std::move(keyring);
}

SessionTokenStore::~SessionTokenStore() = default;

const std::string& SessionTokenStore::cachedToken() const { return _state->cached; }
const std::string& SessionTokenStore::problem() const { return _state->problem; }
std::filesystem::path SessionTokenStore::file() const { return _state->folderNow() / kSessionFileName; }

async::Task<std::string> SessionTokenStore::load() {
  std::shared_ptr<State> s = _state;
  std::optional<std::string> content;
  std::function<std::optional<std::string>()> job = [file = file()] {
    auto bytes = kit::readFile(file, kMaxSessionFileBytes);
    // A file that cannot be read or is not valid UTF-8 counts as no content, which sends load on
    // to the keyring.
    if (!bytes || !kit::isValidUtf8(*bytes)) return std::optional<std::string>();
    // Trimming lets a token followed by a line break still match, and makes a file of blanks count
    // as empty.
    return std::optional<std::string>(std::string(kit::trim(*bytes)));
  };
  try {
    content = co_await async::runOffLoop<std::optional<std::string>>(std::move(job));
  } catch (...) {
    content.reset();
  }
  if (content && !content->empty()) co_return *content;

  std::optional<std::string> entry;
  try {
    entry = co_await s->keyring->read(kSessionKeyringKey);
    s->problem.clear();
  } catch (const std::exception& e) {
    logLine("session store", std::string("read failed: ") + e.what());
    // A keyring failure is logged and not thrown; the caller gets the token last given to save, or
    // "" if there was none or it was cleared.
    co_return s->cached;
  }
  if (!entry) co_return s->cached;
  co_return *entry;
}

async::Task<void> SessionTokenStore::save(std::string token) {
  std::shared_ptr<State> s = _state;
  // Set before the step is queued, so cachedToken shows the new token while the write is still
  // waiting, and keeps it even if the write fails.
  s->cached = token;
  // The step shares ownership of the state, so it can finish after the store object is gone.
  std::function<async::Task<void>()> step = [s, token] { return saveStep(s, token); };
  co_await s->queue.pushSettled(std::move(step));
}

async::Task<void> SessionTokenStore::clear() {
  std::shared_ptr<State> s = _state;
  s->cached.clear();
  // Goes through the same queue as save: a clear asked after a save runs after it and removes what
  // it wrote.
  std::function<async::Task<void>()> step = [s] { return clearStep(s); };
  co_await s->queue.pushSettled(std::move(step));
}

// Names the file in the device store folder; a store built with its own folder reports its path
// through file() instead.
std::filesystem::path sessionFile() { return deviceStoreFolder() / kSessionFileName; }

}  // namespace plimo
