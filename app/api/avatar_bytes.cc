#include "app/api/avatar_bytes.h"

#include <dlfcn.h>

#include <exception>

#include "app/api/avatar_ids.h"
#include "app/async/off_loop.h"
#include "app/async/soup.h"
#include "app/kit/atomic_file.h"
#include "app/kit/log.h"
#include "app/localstores/drafts_file.h"

namespace plimo {

AvatarPictures::AvatarPictures(std::string origin, std::filesystem::path appFolder)
    : _origin(std::move(origin)),
      _appFolder(std::move(appFolder)),
      _client(async::adoptGObject(soup_session_new_with_options("timeout", 30, nullptr))) {}

AvatarPictures::~AvatarPictures() { *_alive = false; }

std::filesystem::path AvatarPictures::moduleFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&AvatarPictures::moduleFolder), &info) == 0 || !info.dli_fname) return {};
  std::error_code error;
  return std::filesystem::canonical(info.dli_fname, error).parent_path();
}

async::Task<std::optional<std::string>> AvatarPictures::bytes(std::string avatar, int size) {
  if (avatar.empty() || !isUsableAvatarId(avatar)) co_return std::nullopt;
  const std::string name = avatarFileName(avatar, size);
  std::shared_ptr<Load> load;
  for (auto it = _loading.begin(); it != _loading.end(); ++it) {
    if (it->first != name) continue;
    load = it->second;
    _loading.splice(_loading.end(), _loading, it);  // most recently asked
    break;
  }
  if (!load) {
    while (_loading.size() >= kMaxLoads) _loading.pop_front();
    load = std::make_shared<Load>();
    _loading.emplace_back(name, load);
    async::spawn(_run(avatar, size, name, load), "avatars");
  }
  Load awaited = *load;
  co_return co_await awaited.wait();
}

async::Task<void> AvatarPictures::_run(std::string avatar, int size, std::string name, std::shared_ptr<Load> load) {
  std::shared_ptr<bool> alive = _alive;
  std::optional<std::string> result;
  try {
    result = co_await _load(avatar, size, name);
  } catch (const std::exception& e) {
    logLine("avatars", std::string("a picture did not load: ") + e.what());
  }
  if (*alive && !result) {
    // Forgotten only when it is still this load: an evicted and restarted one stays.
    for (auto it = _loading.begin(); it != _loading.end(); ++it) {
      if (it->first == name && it->second == load) {
        _loading.erase(it);
        break;
      }
    }
  }
  load->resolve(std::move(result));
}

async::Task<std::optional<std::string>> AvatarPictures::_load(std::string avatar, int size, std::string name) {
  std::shared_ptr<bool> alive = _alive;
  if (isBundledPreset(avatar)) {
    const std::filesystem::path asset = _appFolder / presetAsset(avatar);
    std::function<std::optional<std::string>()> job = [asset] { return kit::readFile(asset, kMaxBody); };
    co_return co_await async::runOffLoop<std::optional<std::string>>(std::move(job));
  }
  std::optional<std::string> cached = co_await readAvatarFile(name);
  if (cached && !cached->empty()) co_return cached;
  if (!*alive) co_return std::nullopt;
  std::optional<std::string> fetched = co_await fetch(avatarUrl(_origin, avatar, size));
  if (fetched) co_await writeAvatarFile(name, *fetched);
  co_return fetched;
}

async::Task<std::optional<std::string>> AvatarPictures::fetch(std::string url) {
  async::GObjectPtr<SoupMessage> message = async::GObjectPtr<SoupMessage>::adopt(soup_message_new("GET", url.c_str()));
  if (!message) co_return std::nullopt;
  try {
    async::HttpResponse response = co_await async::send(_client.get(), message.get());
    if (response.status != 200) co_return std::nullopt;
    std::string body = co_await async::readAll(response.body.get(), {}, kMaxBody);
    if (body.empty()) co_return std::nullopt;
    co_return body;
  } catch (const async::BodyTooLarge&) {
    logLine("avatars", "refused a picture over 1048576 bytes");
  } catch (const std::exception& e) {
    logLine("avatars", std::string("a picture download failed: ") + e.what());
  }
  co_return std::nullopt;
}

async::Task<std::optional<std::filesystem::path>> AvatarPictures::path(std::string avatar) {
  if (avatar.empty() || !isUsableAvatarId(avatar)) co_return std::nullopt;
  const std::string name = avatarFileName(avatar, 128);
  if (std::optional<std::filesystem::path> existing = avatarFilePath(name)) co_return existing;
  std::optional<std::string> loaded = co_await bytes(avatar, 128);
  if (!loaded) co_return std::nullopt;
  co_await writeAvatarFile(name, *loaded);
  co_return avatarFilePath(name);
}

}  // namespace plimo
