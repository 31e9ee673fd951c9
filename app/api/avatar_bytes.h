#pragma once

// Loading avatar pictures: the bundled asset of a preset, else the file in the avatar folder, else one
// plain GET from the service's default origin (no credentials), stored in the folder for later runs.
// Loads are shared and kept in memory, at most 200 variants, the least recently asked dropped first;
// a load that gave nothing is forgotten, so the next request tries again. The decoded pictures are
// kept the same way, decoded off the loop and never from more than kMostPixels. Main thread only.
//
// The entry owns the loader of a run; views are handed it (AvatarSources).

#include <libsoup/soup.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/api/picture_decode.h"
#include "app/async/gobject_ptr.h"
#include "app/async/shared_loads.h"
#include "app/async/task.h"

namespace plimo {

class AvatarPictures {
 public:
  static constexpr size_t kMaxLoads = 200;
  static constexpr size_t kMaxBody = 1048576;
  // The most pixels an avatar picture may have: four times the largest variant's side each way. The
  // bytes may claim far more (a megabyte of PNG can be 16000 by 16000 pixels); they are not decoded.
  static constexpr int64_t kMostPixels = 2048 * 2048;

  // `origin` is the default origin ("http://host:port", no trailing "/"); `appFolder` is where
  // "assets/avatars/" lives.
  AvatarPictures(std::string origin, std::filesystem::path appFolder);
  ~AvatarPictures();
  AvatarPictures(const AvatarPictures&) = delete;
  AvatarPictures& operator=(const AvatarPictures&) = delete;

  // The folder of the loaded module that holds this code (libappcore.so), where "assets/" lives.
  static std::filesystem::path moduleFolder();

  // The variant's bytes, or none for "", a refused id, or a load that failed.
  async::Task<std::optional<std::string>> bytes(std::string avatar, int size);
  // The variant decoded off the loop, scaled down to `cover` pixels on its shorter side; none when its
  // bytes are none, are no picture or hold more than kMostPixels.
  async::Task<Picture> picture(std::string avatar, int size, int cover);
  // The 128 variant as a file (for desktop notifications), written to the folder when needed.
  async::Task<std::optional<std::filesystem::path>> path(std::string avatar);
  // One GET: the body when the status is 200 and it holds 1 to 1,048,576 bytes, else none. The cap
  // holds while the body streams, so an endless body costs at most the cap.
  async::Task<std::optional<std::string>> fetch(std::string url);

  size_t loadsHeld() const { return _loads.held(); }

 private:
  async::Task<std::optional<std::string>> _load(std::string avatar, int size, std::string name);

  std::string _origin;
  std::filesystem::path _appFolder;
  async::GObjectPtr<SoupSession> _client;
  async::SharedLoads<std::optional<std::string>> _loads{kMaxLoads, "avatars"};
  async::SharedLoads<Picture> _pictures{kMaxLoads, "avatars"};
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace plimo
