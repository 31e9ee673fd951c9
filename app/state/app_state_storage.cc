// The account's server storage and the files of chats: the storage summary with its poll, the client
// that serves an origin, and the address and credentials of a chat file. A file is fetched from the
// server that homes its chat, with that server's own credential: the session token goes only to the
// home server, a ticket only to the origin it was issued for.

#include <optional>
#include <string>
#include <utility>

#include "app/api/media_api.h"
#include "app/api/storage_api.h"
#include "app/kit/url.h"
#include "app/localisation/localisation.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/app_state_internal.h"
#include "app/state/file_origin.h"

namespace plimo {

namespace {

// The storage download a client is named for: origin ("" for the home server) and file id.
std::string storageDownloadKey(const std::string& origin, const std::string& fileId) { return origin + '\n' + fileId; }

}  // namespace

bool AppState::claimStorageNudge() {
  if (_storageArea.nudged || !_storageArea.summary || _storageArea.summary->pct < 90) return false;
  _storageArea.nudged = true;
  return true;
}

async::Task<void> AppState::loadStorage() {
  const uint64_t g = _storageArea.generation;
  try {
    StorageSummary summary = co_await StorageApi::summary(*_api, 0);
    if (_session.disposed || g != _storageArea.generation) co_return;
    _storageArea.summary = std::move(summary);
    notifyListeners();
  } catch (const std::exception&) {
    // The last summary stays.
  }
}

void AppState::startStoragePolling() {
  if (_storageTimer.running()) return;
  _storageTimer.startPeriodic(kStoragePeriod, [this] {
    if (_health.foreground && !_session.disposed) _tasks.add(loadStorage());
  });
}

Api& AppState::storageClient(const std::string& origin) {
  if (origin.empty() || origin == _api->origin.toString()) return *_api;
  const std::vector<std::string>& known = _servers.servers;
  if (std::find(known.begin(), known.end(), origin) != known.end()) return _apiOf(origin);
  throw ApiException(404, std::string(tr("Không kết nối được máy chủ.")));
}

Api& AppState::_clientOfChat(int64_t chatId) {
  auto home = _chats.homes.find(chatId);
  if (home == _chats.homes.end() || home->second.empty() || home->second == _api->origin.toString()) return *_api;
  // A home that is no acceptable origin never gets a request, nor the home server's token.
  if (AppState::acceptedOrigin(home->second) != home->second) return *_api;
  return _apiOf(home->second);
}

Downloads& AppState::downloads() {
  if (!_downloads) {
    // A storage download names its own client; any other goes to the server that homes the file's chat.
    DownloadOpener opener = downloadOpenerOf([this](const ChatFile& file, const std::string& origin) -> Api& {
      auto named = _storageArea.downloadApis.find(storageDownloadKey(origin, file.id));
      if (named != _storageArea.downloadApis.end()) return *named->second;
      // A job is known by its origin: never read it from another server's client.
      if (origin != chatFileOrigin(*this, file.botId)) {
        throw ApiException(404, std::string(tr("Không kết nối được máy chủ.")));
      }
      return _clientOfChat(file.botId);
    });
    Downloads::Options options;
    options.temporaryFolder = [folder = _environment.folders().cache] { return folder; };
    _downloads = std::make_unique<Downloads>(std::move(opener), _environment.clock(), std::move(options));
  }
  return *_downloads;
}

std::string chatFileOrigin(AppState& state, int64_t chatId) {
  const std::optional<kit::Origin> origin = kit::parseOrigin(state.fileUrl(chatId, "file"));
  const std::string text = origin ? origin->toString() : std::string();
  return text == state.api().origin.toString() ? std::string() : text;
}

std::shared_ptr<DownloadJob> startChatDownload(AppState& state, const ChatFile& file,
                                               std::optional<std::filesystem::path> target) {
  return state.downloads().start(file, std::move(target), 2, chatFileOrigin(state, file.botId));
}

async::Task<std::filesystem::path> AppState::fetchStorageFile(ChatFile file, std::string origin) {
  Api& client = storageClient(origin);
  const std::string from = &client == _api.get() ? std::string() : client.origin.toString();
  const std::string key = storageDownloadKey(from, file.id);
  _storageArea.downloadApis[key] = &client;
  std::shared_ptr<DownloadJob> job = downloads().start(file, std::nullopt, 2, from);
  std::filesystem::path path;
  try {
    path = co_await job->result();
  } catch (...) {
    _storageArea.downloadApis.erase(key);
    throw;
  }
  _storageArea.downloadApis.erase(key);
  co_return path;
}

std::string AppState::fileUrl(int64_t chatId, const std::string& fileId, bool thumb) {
  return MediaApi::fileUrl(_clientOfChat(chatId), fileId, thumb);
}

HeaderList AppState::imageHeaders(int64_t chatId) { return MediaApi::imageHeaders(_clientOfChat(chatId)); }

async::Task<std::string> AppState::fileLink(int64_t chatId, std::string fileId) {
  Api& client = _clientOfChat(chatId);
  co_return co_await MediaApi::fileLink(client, std::move(fileId));
}

}  // namespace plimo
