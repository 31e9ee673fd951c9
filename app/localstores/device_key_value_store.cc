#include "app/localstores/device_key_value_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "app/async/off_loop.h"
#include "app/async/work_queue.h"
#include "app/kit/atomic_file.h"
#include "app/kit/text.h"
#include "app/kit/xdg.h"

namespace plimo {

namespace {

// Keys hold small records; a file far beyond that is not one of ours and is not read whole.
constexpr size_t kMaxValueBytes = 64 * 1024 * 1024;

std::optional<std::string> readValueFile(const std::filesystem::path& file) {
  auto bytes = kit::readFile(file, kMaxValueBytes);
  if (!bytes || !kit::isValidUtf8(*bytes)) return std::nullopt;
  return bytes;
}

bool writeValueFile(const std::filesystem::path& folder, const std::filesystem::path& file,
                    const std::string& value) {
  if (!kit::makePrivateDir(folder)) return false;
  kit::AtomicWrite how;
  how.mode = 0666;
  how.applyUmask = true;  // store files keep the default modes; the folder is private
  const std::string suffix = kit::pidTempSuffix();
  how.tempSuffix = suffix;
  return kit::writeFileAtomic(file, value, how).ok();
}

// Deletes the plain files of the folder whose names are legacy upload keys. Links are neither
// followed nor deleted; a failed delete is skipped, a failed listing ends the scan.
void deleteLegacyFiles(const std::filesystem::path& folder) {
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) return;
  DIR* dir = ::fdopendir(dirFd);
  if (dir == nullptr) {
    ::close(dirFd);
    return;
  }
  std::vector<std::string> doomed;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!LocalStore::isLegacyUploadKey(name)) continue;
    struct stat info {};
    if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(info.st_mode)) doomed.emplace_back(name);
  }
  for (const std::string& name : doomed) ::unlinkat(dirFd, name.c_str(), 0);
  ::closedir(dir);
}

}  // namespace

struct DeviceKeyValueStore::State {
  std::filesystem::path folder;
  MemoryStore memory;
  std::map<std::string, std::string> disk;  // what is known to be in each key's file
  async::WorkQueue queue;                     // file writes and the legacy scan, in call order
  std::map<std::string, int> pendingWrites;
  std::map<std::string, uint64_t> writeCount;  // raised by every write of a key that touches files

  std::filesystem::path fileFor(std::string_view key) const { return folder / fileNameFor(key); }
  uint64_t writesOf(const std::string& key) const {
    auto it = writeCount.find(key);
    return it == writeCount.end() ? 0 : it->second;
  }
};

namespace {

async::Task<void> fileWrite(std::shared_ptr<DeviceKeyValueStore::State> s, std::string key,
                            std::string value) {
  bool written = false;
  std::function<bool()> job = [folder = s->folder, file = s->fileFor(key), value] {
    return writeValueFile(folder, file, value);
  };
  try {
    written = co_await async::runOffLoop<bool>(std::move(job));
  } catch (...) {
    written = false;
  }
  if (written) {
    s->disk[key] = value;
  } else {
    // A later write of the same value must try the file again.
    s->disk.erase(key);
  }
  if (--s->pendingWrites[key] <= 0) s->pendingWrites.erase(key);
}

async::Task<void> legacyScan(std::shared_ptr<DeviceKeyValueStore::State> s) {
  std::erase_if(s->disk, [](const auto& entry) { return LocalStore::isLegacyUploadKey(entry.first); });
  std::function<void()> job = [folder = s->folder] { deleteLegacyFiles(folder); };
  try {
    co_await async::runOffLoop<void>(std::move(job));
  } catch (...) {
  }
}

}  // namespace

DeviceKeyValueStore::DeviceKeyValueStore() : DeviceKeyValueStore(deviceStoreFolder()) {}

DeviceKeyValueStore::DeviceKeyValueStore(std::filesystem::path folder) : _state(std::make_shared<State>()) {
  _state->folder = std::move(folder);
}

DeviceKeyValueStore::~DeviceKeyValueStore() = default;

const std::filesystem::path& DeviceKeyValueStore::folder() const { return _state->folder; }

std::filesystem::path DeviceKeyValueStore::fileFor(std::string_view key) const { return _state->fileFor(key); }

std::string DeviceKeyValueStore::fileNameFor(std::string_view key) {
  std::string name(key);
  for (char& c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
    if (!plain) c = '_';
  }
  if (name.empty() || name == ".") return "_";
  if (name == "..") return "__";
  return name;
}

async::Task<std::optional<std::string>> DeviceKeyValueStore::read(std::string key) {
  std::shared_ptr<State> s = _state;
  // The file may still hold an older value; the one being written is the one the caller must see.
  if (s->pendingWrites.contains(key)) co_return s->memory.get(key);
  const uint64_t writesBefore = s->writesOf(key);
  std::optional<std::string> content;
  std::function<std::optional<std::string>()> job = [file = s->fileFor(key)] { return readValueFile(file); };
  try {
    content = co_await async::runOffLoop<std::optional<std::string>>(std::move(job));
  } catch (...) {
    content.reset();
  }
  // A write that began while the file was being read makes what was read stale.
  if (s->pendingWrites.contains(key) || s->writesOf(key) != writesBefore) co_return s->memory.get(key);
  if (!content) co_return s->memory.get(key);
  s->memory.set(key, *content);
  s->disk[key] = *content;
  co_return content;
}

async::Task<void> DeviceKeyValueStore::write(std::string key, std::string value) {
  std::shared_ptr<State> s = _state;
  auto known = s->disk.find(key);
  if (known != s->disk.end() && known->second == value && s->memory.get(key) == value) co_return;
  s->memory.set(key, value);
  ++s->pendingWrites[key];
  ++s->writeCount[key];
  std::function<async::Task<void>()> step = [s, key, value] { return fileWrite(s, key, value); };
  // Never reported: the memory mirror keeps the value for this run.
  co_await s->queue.pushSettled(std::move(step));
}

async::Task<void> DeviceKeyValueStore::removeLegacyUploads() {
  std::shared_ptr<State> s = _state;
  s->memory.removeLegacy();
  std::function<async::Task<void>()> step = [s] { return legacyScan(s); };
  co_await s->queue.pushSettled(std::move(step));
}

std::filesystem::path deviceStoreFolder() { return kit::appConfigDir(); }

}  // namespace plimo
