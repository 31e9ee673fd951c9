// The account's server storage and the files of chats: the storage summary with its poll, the client
// that serves an origin, the address and credentials of a chat file, and the local message cache
// behind the storage screens. A file is fetched from the server that homes its chat, with that
// server's own credential: the session token goes only to the home server, a ticket only to the
// origin it was issued for.

#include "app/state/storage/storage_state.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "app/api/api_exception.h"
#include "app/api/media_api.h"
#include "app/api/storage_api.h"
#include "app/kit/url.h"
#include "app/localisation/localisation.h"
#include "app/state/file_origin.h"
#include "app/state/storage/device_cache.h"
#include "app/store/device_store.h"
#include "app/transfers/downloads.h"

namespace plimo {

namespace {

// The storage download a client is named for: origin ("" for the home server) and file id.
std::string storageDownloadKey(const std::string& origin, const std::string& fileId) { return origin + '\n' + fileId; }

}  // namespace

StorageState::StorageState(StateLife& life, StorageLinks& links, Api& home, async::Clock& clock, LocalStore& keys,
                           std::filesystem::path cacheFolder)
    : _life(life),
      _links(links),
      _home(home),
      _clock(clock),
      _keys(keys),
      _cacheFolder(std::move(cacheFolder)),
      _storageTimer(clock) {}

StorageState::~StorageState() = default;

// ---- Storage summary -----------------------------------------------------------------------------------

bool StorageState::claimStorageNudge() {
  if (_nudged || !_summary || _summary->pct < 90) return false;
  _nudged = true;
  return true;
}

async::Task<void> StorageState::loadStorage() {
  const uint64_t g = _generation;
  try {
    StorageSummary summary = co_await StorageApi::summary(_home, 0);
    if (_life.disposed() || g != _generation) co_return;
    _summary = std::move(summary);
    _life.changed(_changes);
  } catch (const std::exception&) {
    // The last summary stays.
  }
}

void StorageState::startStoragePolling() {
  if (_storageTimer.running()) return;
  _storageTimer.startPeriodic(kStoragePeriod, [this] {
    if (_links.foreground() && !_life.disposed()) _life.tasks().add(loadStorage());
  });
}

void StorageState::forget() {
  _storageTimer.stop();
  _summary.reset();
  _nudged = false;
  ++_generation;
  _life.owe(_changes);
}

void StorageState::stop() { _storageTimer.stop(); }

// ---- Device cache --------------------------------------------------------------------------------------

DeviceCache& StorageState::deviceCache() {
  if (_deviceCache) return *_deviceCache;
  DeviceStore& store = _links.boundStore();
  if (dynamic_cast<NoDeviceStore*>(&store) != nullptr) {
    _deviceCache = std::make_unique<NoDeviceCache>(_keys);
  } else {
    StoreDeviceCache::Actions actions;
    actions.clearChat = [this](int64_t chat) { return _links.clearCachedChat(chat); };
    actions.clearAll = [this] { return _links.clearCachedAll(); };
    actions.rebuild = [this] { return _links.rebuildCache(); };
    _deviceCache = std::make_unique<StoreDeviceCache>(_keys, store, std::move(actions));
  }
  return *_deviceCache;
}

// ---- Chat files ----------------------------------------------------------------------------------------

Api& StorageState::storageClient(const std::string& origin) {
  if (origin.empty() || origin == _home.origin.toString()) return _home;
  if (_links.knownServer(origin)) return _links.apiOf(origin);
  throw ApiException(404, std::string(tr("Không kết nối được máy chủ.")));
}

Api& StorageState::_clientOfChat(int64_t chatId) {
  const std::string home = _links.acceptedHome(chatId);
  if (home.empty() || home == _home.origin.toString()) return _home;
  return _links.apiOf(home);
}

Downloads& StorageState::downloads() {
  if (!_downloads) {
    // A storage download names its own client; any other goes to the server that homes the file's chat.
    DownloadOpener opener = downloadOpenerOf([this](const ChatFile& file, const std::string& origin) -> Api& {
      auto named = _downloadApis.find(storageDownloadKey(origin, file.id));
      if (named != _downloadApis.end()) return *named->second;
      // A job is known by its origin: never read it from another server's client.
      if (origin != chatFileOrigin(*this, file.botId)) {
        throw ApiException(404, std::string(tr("Không kết nối được máy chủ.")));
      }
      return _clientOfChat(file.botId);
    });
    Downloads::Options options;
    options.temporaryFolder = [folder = _cacheFolder] { return folder; };
    _downloads = std::make_unique<Downloads>(std::move(opener), _clock, std::move(options));
  }
  return *_downloads;
}

std::string chatFileOrigin(StorageState& storage, int64_t chatId) {
  const std::optional<kit::Origin> origin = kit::parseOrigin(storage.fileUrl(chatId, "file"));
  const std::string text = origin ? origin->toString() : std::string();
  return text == storage.storageClient("").origin.toString() ? std::string() : text;
}

std::shared_ptr<DownloadJob> startChatDownload(StorageState& storage, const ChatFile& file,
                                               std::optional<std::filesystem::path> target) {
  return storage.downloads().start(file, std::move(target), 2, chatFileOrigin(storage, file.botId));
}

async::Task<std::filesystem::path> StorageState::fetchStorageFile(ChatFile file, std::string origin) {
  Api& client = storageClient(origin);
  const std::string from = &client == &_home ? std::string() : client.origin.toString();
  const std::string key = storageDownloadKey(from, file.id);
  _downloadApis[key] = &client;
  std::shared_ptr<DownloadJob> job = downloads().start(file, std::nullopt, 2, from);
  std::filesystem::path path;
  try {
    path = co_await job->result();
  } catch (...) {
    _downloadApis.erase(key);
    throw;
  }
  _downloadApis.erase(key);
  co_return path;
}

std::string StorageState::fileUrl(int64_t chatId, const std::string& fileId, bool thumb) {
  return MediaApi::fileUrl(_clientOfChat(chatId), fileId, thumb);
}

HeaderList StorageState::imageHeaders(int64_t chatId) { return MediaApi::imageHeaders(_clientOfChat(chatId)); }

async::Task<std::string> StorageState::fileLink(int64_t chatId, std::string fileId) {
  Api& client = _clientOfChat(chatId);
  co_return co_await MediaApi::fileLink(client, std::move(fileId));
}

}  // namespace plimo
