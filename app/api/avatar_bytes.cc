/*
 * Finds the bytes of an avatar variant and decodes them into pictures. A picture request goes
 * through bytes(), which shares one load for each file name, and _load() then tries the bundled
 * asset, the stored file and the network. Loads can outlast the object, so they take their own
 * copy of the `_alive` flag and check it after a wait before they use members again.
 */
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
  // Looks up the module by the address of this very function. If the path cannot be resolved,
  // canonical gives an empty path, and so does its parent.
  if (dladdr(reinterpret_cast<void*>(&AvatarPictures::moduleFolder), &info) == 0 || !info.dli_fname) return {};
  std::error_code error;
  return std::filesystem::canonical(info.dli_fname, error).parent_path();
}

async::Task<std::optional<std::string>> AvatarPictures::bytes(std::string avatar, int size) {
  if (avatar.empty() || !isUsableAvatarId(avatar)) co_return std::nullopt;
  std::string name = avatarFileName(avatar, size);
  // Captures copies, because the load may outlast this call and `name` is moved away below.
  std::function<async::Task<std::optional<std::string>>()> load = [this, avatar, size, name] {
    return _load(avatar, size, name);
  };
  co_return co_await _loads.get(std::move(name), std::move(load));
}

async::Task<Picture> AvatarPictures::picture(std::string avatar, int size, int cover) {
  if (avatar.empty() || !isUsableAvatarId(avatar)) co_return Picture();
  // The cover is part of the key, since the same bytes scaled to 48 and to 96 are two different
  // pictures.
  std::string key = avatarFileName(avatar, size) + "@" + std::to_string(cover);
  std::function<async::Task<Picture>()> load = [this, avatar, size, cover]() -> async::Task<Picture> {
    std::shared_ptr<bool> alive = _alive;
    std::optional<std::string> loaded = co_await bytes(avatar, size);
    if (!loaded || !*alive) co_return Picture();
    co_return co_await decodePictureOffLoop(std::move(*loaded), kMostPixels, cover);
  };
  co_return co_await _pictures.get(std::move(key), std::move(load));
}

async::Task<std::optional<std::string>> AvatarPictures::_load(std::string avatar, int size, std::string name) {
  std::shared_ptr<bool> alive = _alive;
  if (isBundledPreset(avatar)) {
    const std::filesystem::path asset = _appFolder / presetAsset(avatar);
    // The job runs off the loop, so it captures only the path and touches no member.
    std::function<std::optional<std::string>()> job = [asset] { return kit::readFile(asset, kMaxBody); };
    co_return co_await async::runOffLoop<std::optional<std::string>>(std::move(job));
  }
  std::optional<std::string> cached = co_await readAvatarFile(name);
  // An empty stored file counts as missing and is fetched again.
  if (cached && !cached->empty()) co_return cached;
  if (!*alive) co_return std::nullopt;
  std::optional<std::string> fetched = co_await fetch(avatarUrl(_origin, avatar, size));
  // Only a successful download is stored, so a failure leaves nothing behind for later runs.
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
    // A failed download is logged and ends as nullopt, so callers see no difference from a status
    // other than 200.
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
  // The bytes may come from memory or from a bundled asset, with no file in the folder yet. The
  // path is looked up anew after the write instead of being taken for granted.
  co_await writeAvatarFile(name, *loaded);
  co_return avatarFilePath(name);
}

}  // namespace plimo
