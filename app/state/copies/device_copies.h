#pragma once

// The device copies of the signed-in account's chats: the device message store (binding it, the
// start from it, its one open per session, the server's switch that turns it off, what the chat
// lists tell its recorder) and the JSON chat cache that carries the chats while the store is not on
// (its one-second write timer, its snapshot and the session record written before it).
//
// It reaches the rows, windows and session of the state only through DeviceCopiesLinks.
//
// No GTK here. Main thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sigc++/connection.h>

#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/localstores/chat_cache.h"
#include "app/records/account.h"
#include "app/records/chat_summary.h"
#include "app/state/state_life.h"
#include "app/store/device_store.h"
#include "app/store/store_recorder.h"

namespace plimo {

class Api;
class HistoryState;
class LocalStore;
struct ChatsWithMark;

// What the device copies reach of the rest of the state: the session, the rows and windows a start
// restores, and the rows and marks a write takes.
class DeviceCopiesLinks {
 public:
  // ---- The session ----
  // An account is bound to the caches: nothing is written while it is not.
  virtual bool cacheReady() const = 0;
  virtual const Account* user() const = 0;
  // The digest of the home session's token that a session record carries.
  virtual std::string sessionDigest() const = 0;
  virtual std::string cacheSessionKey() const = 0;
  // A device value read within the start's limit; none on a time-out.
  virtual async::Task<std::optional<std::string>> readBounded(std::string key) = 0;
  virtual void warn(const std::string& text) = 0;

  // ---- The start from the store ----
  // The caches are bound to the account and it is signed in as a placeholder until the check.
  virtual void restoreSession(int64_t accountId, const std::string& username, const std::string& name) = 0;
  // The profiles and read marks of the restored rows (the recorder records none of them back).
  virtual void restoreProfiles(const std::vector<ChatSummary>& rows) = 0;
  // The rows, the newest windows, the homes and the sync marks of the store's answer.
  virtual void restoreChats(std::vector<ChatSummary> rows, std::map<int64_t, std::vector<ChatMessage>> windows,
                            const StoreBoot& boot) = 0;
  // The splash ends: the state shows the restored chats.
  virtual void endBoot() = 0;
  // After the rows show: the account's language and its queued texts.
  virtual async::Task<void> afterStoreBoot(uint64_t generation, int64_t accountId) = 0;
  // The chat has no window of its own, is not being opened, and is still listed.
  virtual bool windowUntouched(int64_t chat) const = 0;
  virtual void restoreWindow(int64_t chat, std::vector<ChatMessage> messages, bool reachesOldest) = 0;
  // Tells the state that restored windows were added.
  virtual void windowsRestored() = 0;

  // ---- The rows a write takes ----
  // The JSON copy of the account's chats as the state holds them now.
  virtual ChatCacheData snapshot(int64_t userId) const = 0;
  // The sync mark of every origin's keeper, for the store's batches.
  virtual std::map<std::string, std::optional<StoreMark>> storeMarks() const = 0;
  // Hands the changed rows (and the homes when they changed) to the recorder.
  virtual void recordSummaries() = 0;
  // The JSON snapshot carries every row: the marks of rows changed for the store are dropped.
  virtual void dropChangedRows() = 0;
  // The row is recorded as the state holds it at the next flush.
  virtual void summaryChanged(int64_t chat) = 0;
  // Every origin's list and loaded chats are read again from its server.
  virtual void reloadEveryOrigin() = 0;

 protected:
  ~DeviceCopiesLinks() = default;
};

class DeviceCopies {
 public:
  static constexpr const char* kStoreOffKey = "plimochat.device-store-off";
  static constexpr const char* kStoreLimitKey = "plimochat.device-cache.limit-bytes";

  // `storeFolder`: where the application's store lives beside a file chat cache. `storeFactory`, when
  // set, makes the store instead (a factory answering null leaves the device without one).
  DeviceCopies(StateLife& life, DeviceCopiesLinks& links, Api& home, async::Clock& clock, LocalStore& values,
               ChatCache& chatCache, HistoryState& history, std::filesystem::path storeFolder,
               std::function<std::unique_ptr<DeviceStore>()> storeFactory);
  DeviceCopies(const DeviceCopies&) = delete;
  DeviceCopies& operator=(const DeviceCopies&) = delete;

  // The device message store and the recorder of the changes it must get. Until a store is bound for
  // the signed-in account, the stand-ins that hold and record nothing.
  DeviceStore& deviceStore() { return *_store; }
  StoreRecorder& storeRecorder() { return *_recorder; }
  // Puts a store and a recorder in place of the bound ones, without the store's listeners.
  void useStore(std::unique_ptr<DeviceStore> store, std::unique_ptr<StoreRecorder> recorder) {  // test seam
    _store = std::move(store);
    _recorder = std::move(recorder);
  }

  // ---- The JSON chat cache writes (cache_writes.cc) ----

  // A change the device copy must get: the first one of a burst starts a one-second timer, whose
  // end writes everything that piled up. Nothing while no account is bound to the caches.
  void scheduleCacheWrite();
  // Writes the JSON snapshot now (after the session record of its session); completes when written,
  // at once when nothing is written. Never fails.
  async::Task<void> flushChatCache();
  // The application was paused: writes at once what is pending.
  void onPaused();
  bool cacheWritePending() const { return _cacheTimer.running(); }
  // Writes what piled up: to the device message store once it exists, else the JSON snapshot.
  void flushStore();
  // The burst's timer stops: nothing piled up is written by it.
  void cancelCacheWrite() { _cacheTimer.stop(); }
  // The tail of the chain of session records and snapshot writes.
  async::Deferred<void> cacheWrites() const { return _writing; }
  // The device message store opened in this session: the JSON cache is no longer written.
  bool storeLive() const { return _storeLive; }

  // ---- The device message store (device_copies.cc) ----

  // The store is open and the server has not switched it off: changes go to it, not the JSON cache.
  bool storeOn() const;
  // The store is open and the state not disposed (whether or not the server switched it off).
  bool storeOpen() const;
  bool storeReady() const { return _ready; }
  bool storeSwitchedOff() const { return _off; }
  // The account's "device_store_off" feature: switching off drops the store and hands the chats to
  // the JSON cache at once; switching on opens it again when there is state to keep.
  void sawStoreFlag(const Account& account);
  // Chat lists and pages into the store; each does nothing while the store is not on.
  void storeLists(const std::map<std::string, std::optional<ChatsWithMark>>& results,
                  const std::map<int64_t, std::set<std::string>>& listedBy, const std::vector<int64_t>& vanished,
                  bool full, const std::vector<ChatSummary>& rows);
  void confirmStoreHome(int64_t chat, const std::string& origin);
  const std::set<int64_t>& unsureHomes() const { return _unsureHomes; }
  // Binds the application's store, once.
  void bindDeviceStore();
  // The start's store path: true when the chats were restored from the store (the caller goes on with
  // the session check), false when the JSON cache must be tried.
  async::Task<bool> bootFromDeviceStore(uint64_t generation, const std::string& token,
                                        std::optional<int64_t> recordUser, std::optional<Json> record);
  // Opens the store once per session for the entered account.
  async::Task<void> openStore();
  // The store made anew and empty by the user: it is taken as open, and every origin is read again.
  async::Task<void> rebuildStore();
  // What a sign-out forgets: the recorder, the flags of the session, the pending write.
  void forgetStore();
  // The disposal: the timer and the store's listeners.
  void stopStore();

 private:
  ChatCacheData _snapshot(int64_t userId) const { return _links.snapshot(userId); }
  // Writes the session record when the home origin has a session token.
  async::Task<void> _keepCacheSession(Account account);
  // Appends `step` to the chain of cache writes; the result completes when the link has ended.
  async::Task<void> _chainCacheWrite(std::function<async::Task<void>()> step);

  bool _bootFromStore(StoreBoot boot, int64_t accountId, const std::optional<Json>& record);
  // The newest windows of the restored chats the start left for after the list shows, by chat and home.
  async::Task<void> _readLaterWindows(uint64_t g, std::vector<std::pair<int64_t, std::string>> chats);
  void _storeOpened();
  async::Task<void> _applyStoreLimit();
  async::Task<void> _dropStore();
  // The flush's store half: true when the store took the batch (or is opening and keeps it).
  bool _sendStoreBatch();
  void _bindStore(const Account& account);
  async::Task<void> _checkpointStore();
  void _storeDiskFull(bool full);
  // The store stopped by itself (its writes kept failing, or its worker ended): the JSON chat cache
  // carries the session from here on, and the user is told once.
  void _storeStopped();
  // The one notice per session that new messages are not being kept in the store.
  void _tellStoreStopped();
  // The store was made anew, empty: nothing recorded of it holds, and every origin is reloaded from
  // its server, whose lists and pages fill the store again.
  void _storeRebuilt();

  StateLife& _life;
  DeviceCopiesLinks& _links;
  Api& _home;
  async::Clock& _clock;
  LocalStore& _values;
  ChatCache& _chatCache;
  HistoryState& _history;
  std::filesystem::path _storeFolder;
  std::function<std::unique_ptr<DeviceStore>()> _storeFactory;

  // ---- The JSON cache writes ----
  // The one-second timer of a burst of changes to the device copies.
  async::Timer _cacheTimer;
  // The chain of session records and snapshot writes, in call order.
  async::Deferred<void> _writing = app_state::settledStep();
  // The device message store opened in this session: the JSON cache is no longer written.
  bool _storeLive = false;

  // ---- The device message store ----
  // The server's "device_store_off" for this device, kept across starts.
  bool _off = false;
  // An open was started in this session (at boot or at the entry); never twice per session.
  bool _tried = false;
  // The store answered its open in this session and its rows are known to the recorder.
  bool _ready = false;
  // The session digest of the last session record written for the store.
  std::optional<std::string> _boundDigest;
  // A real store is bound (made once, on first need).
  bool _bound = false;
  // The disk-full warning was shown in this session.
  bool _diskFullTold = false;
  // Chats whose stored home is in doubt: a page never moves it.
  std::set<int64_t> _unsureHomes;
  // The store was rebuilt while its open waited: the answer may still describe the old file.
  bool _rebuiltWhileOpening = false;
  // The cache writes hand the recorder's batches to the store in flushStore; a real store is bound
  // once per signed-in account.
  std::unique_ptr<DeviceStore> _store = std::make_unique<NoDeviceStore>();
  std::unique_ptr<StoreRecorder> _recorder = std::make_unique<NoStoreRecorder>();
  std::vector<sigc::connection> _storeListeners;
};

}  // namespace plimo
