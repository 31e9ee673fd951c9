#pragma once

// The account's server storage and the files of chats: the storage summary with its poll and the
// home screen's almost-full hint, the client that serves an origin, the address and credentials of a
// chat file, the download manager of chat files, and the local message cache as the storage screens
// see it. A file is fetched from the server that homes its chat, with that server's own credential:
// the session token goes only to the home server, a ticket only to the origin it was issued for.
//
// Views that show only the storage summary (and the core) listen to `changes()`.
//
// No GTK here. Main thread only.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/api/api.h"
#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/records/chat_file.h"
#include "app/records/storage_summary.h"
#include "app/state/state_life.h"

namespace plimo {

class DeviceCache;
class DeviceStore;
class Downloads;
class LocalStore;

// What the storage service needs of the areas still inside the state.
class StorageLinks {
 public:
  virtual ~StorageLinks() = default;
  // The client of a further origin, made on first use.
  virtual Api& apiOf(const std::string& origin) = 0;
  // The account's server list holds `origin`.
  virtual bool knownServer(const std::string& origin) const = 0;
  // The origin recorded as the chat's home when it is an acceptable origin; "" for none (or one that
  // is not acceptable: such a home never gets a request, nor the home server's token).
  virtual std::string acceptedHome(int64_t chatId) const = 0;
  // The application is in the foreground: the summary poll asks only then.
  virtual bool foreground() const = 0;
  // The device message store, bound first (a NoDeviceStore when this machine keeps none).
  virtual DeviceStore& boundStore() = 0;
  // The message cache's maintenance on the store and its recorder: one chat's messages, everything,
  // and a rebuild of the store's file.
  virtual async::Task<void> clearCachedChat(int64_t chatId) = 0;
  virtual async::Task<void> clearCachedAll() = 0;
  virtual async::Task<void> rebuildCache() = 0;
};

class StorageState {
 public:
  static constexpr async::Millis kStoragePeriod{600000};

  // `life`, `links`, `home` (the home server's client), `clock` and `keys` must outlive the service;
  // downloads are staged in `cacheFolder`.
  StorageState(StateLife& life, StorageLinks& links, Api& home, async::Clock& clock, LocalStore& keys,
               std::filesystem::path cacheFolder);
  ~StorageState();
  StorageState(const StorageState&) = delete;
  StorageState& operator=(const StorageState&) = delete;

  // Told after every change of the storage summary.
  AreaNotifier& changes() { return _changes; }

  // ---- Storage summary ----
  // The account's storage summary of files of any age; none until loaded.
  const std::optional<StorageSummary>& storageSummary() const { return _summary; }
  // Never fails; an answer that arrives after a sign-out is dropped.
  async::Task<void> loadStorage();
  void startStoragePolling();
  // The home screen's almost-full hint shows at most once per sign-in: true for the one caller that
  // claims it while the summary's use is at least 90 %.
  bool claimStorageNudge();

  // ---- Device cache ----
  // The local message cache as the storage screens see it, made on first use (that binds the device
  // message store): a NoDeviceCache when this machine keeps no store. Its clear and rebuild touch only
  // the message store's files; the outboxes stay.
  DeviceCache& deviceCache();

  // ---- Chat files ----
  // The client that serves `origin` ("" or the home origin: the home client; a known server: its
  // client). An origin nobody listed fails with ApiException 404 "Không kết nối được máy chủ.".
  Api& storageClient(const std::string& origin);
  // The address of a chat file on the server that homes its chat, and the headers that fetch it: the
  // session token for the home server, that origin's ticket for another; never one for the other.
  std::string fileUrl(int64_t chatId, const std::string& fileId, bool thumb = false);
  HeaderList imageHeaders(int64_t chatId);
  // The file's shareable address: the plain address on the home server, one asked of a further origin.
  async::Task<std::string> fileLink(int64_t chatId, std::string fileId);
  // The download manager of chat files, in the application's private cache folder; made on first use.
  Downloads& downloads();
  // A file the storage browser lists on `origin`, fetched through that server's client instead of the
  // client of the file's chat; the downloaded file's path. Fails as storageClient() does for an origin
  // nobody listed, else as the download does.
  async::Task<std::filesystem::path> fetchStorageFile(ChatFile file, std::string origin);

  // ---- What the rest of the state hands in ----
  // Sign-out: the poll stops, the summary and the hint go, and a summary asked for before is dropped.
  void forget();
  // The state's end: the poll stops.
  void stop();

 private:
  // The client of the server that homes `chatId`.
  Api& _clientOfChat(int64_t chatId);

  StateLife& _life;
  StorageLinks& _links;
  Api& _home;
  async::Clock& _clock;
  LocalStore& _keys;
  std::filesystem::path _cacheFolder;
  AreaNotifier _changes;

  std::optional<StorageSummary> _summary;
  // Moved at every sign-out: a summary asked for before it is dropped.
  uint64_t _generation = 0;
  // The client each running storage download of a file id must use; only while it runs.
  std::map<std::string, Api*> _downloadApis;
  // The home screen's almost-full hint was shown in this sign-in.
  bool _nudged = false;
  async::Timer _storageTimer;
  std::unique_ptr<Downloads> _downloads;
  // After the store it stands on.
  std::unique_ptr<DeviceCache> _deviceCache;
};

}  // namespace plimo
