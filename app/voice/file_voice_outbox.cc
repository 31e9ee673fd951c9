/*
 * Keeps the outbox's voice clips in a private folder, each named by client id and extension,
 * beside a JSON index that is read once and then held in memory. put() records where the clip
 * comes from, moves it in, then writes the entry again without that source. load() finishes moves
 * that a crash cut short, drops entries whose clip is gone and sweeps out leftovers. Changes to
 * the index in memory reach the disk only through writeIndex(), which writes the whole list anew.
 */
#include "app/voice/file_voice_outbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "app/kit/atomic_file.h"
#include "app/kit/log.h"
#include "app/voice/private_voice_files.h"

namespace plimo::voice {
namespace {

constexpr std::string_view kArea = "voice outbox";
constexpr const char* kIndex = "index.json";
// How old a file that no entry names must be before tidy() deletes it.
constexpr int64_t kStrayAgeMs = int64_t{7} * 24 * 3600 * 1000;
// An index of many thousand entries stays far below this; anything larger is not ours.
constexpr size_t kMaxIndexBytes = size_t{64} << 20;

[[noreturn]] void fail(const std::string& what, const kit::FileStatus& status) {
  throw std::runtime_error(what + ": " + status.message());
}

[[noreturn]] void failErrno(const std::string& what, const std::string& step, int error) {
  fail(what, kit::FileStatus::failure(step, error));
}

// Last modification in milliseconds since the epoch, not following a link; nullopt when unknown.
std::optional<int64_t> modifiedMs(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return int64_t{info.st_mtim.tv_sec} * 1000 + info.st_mtim.tv_nsec / 1'000'000;
}

// Nullopt for a missing file, a folder or a link, as lstat does not follow links.
std::optional<int64_t> fileLength(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return int64_t{info.st_size};
}

// Holds the whole clip in memory between reading and writing. O_NOFOLLOW makes the open fail if
// the source has turned into a link since the caller checked it.
void copyInto(const std::filesystem::path& from, const std::filesystem::path& part) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) failErrno("copy " + from.string(), "open", errno);
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      // Kept before close(), which may change errno.
      const int error = errno;
      ::close(in);
      failErrno("copy " + from.string(), "read", error);
    }
    bytes.append(buffer, static_cast<size_t>(got));
  }
  ::close(in);
  // A ".part" of an earlier, interrupted copy lies in our private folder: ours to replace.
  ::unlink(part.c_str());
  if (auto status = createPrivateFile(part, bytes); !status) fail("copy to " + part.string(), status);
}

}  // namespace

// A rename is enough within one filesystem and replaces an existing target in one step. Across
// filesystems it fails with EXDEV; the clip is then copied to a ".part" beside the target and
// renamed, so the target's name never stands for half a copy. The source is deleted last.
void moveClip(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!isPlainFile(from)) failErrno("move " + from.string(), "type", EINVAL);
  if (::rename(from.c_str(), to.c_str()) == 0) {
    kit::syncParentFolder(to);
    return;
  }
  if (errno != EXDEV) failErrno("move " + from.string(), "rename", errno);
  const std::filesystem::path part = to.string() + ".part";
  copyInto(from, part);
  if (::rename(part.c_str(), to.c_str()) != 0) {
    const int error = errno;
    ::unlink(part.c_str());
    failErrno("move " + from.string(), "rename", error);
  }
  kit::syncParentFolder(to);
  ::unlink(from.c_str());  // the copy is safe in the folder; a source left behind costs only space
}

FileVoiceOutbox::FileVoiceOutbox(std::filesystem::path folder, std::filesystem::path clipFolder,
                                 async::Clock& clock)
    : _folder(std::move(folder)), _clipFolder(std::move(clipFolder)), _clock(clock) {}

void FileVoiceOutbox::ensureFolder() {
  if (_folderReady) return;
  if (auto status = openPrivateFolder(_folder); !status) fail("folder " + _folder.string(), status);
  _folderReady = true;
}

std::filesystem::path FileVoiceOutbox::clipFileOf(const OutboxEntry& entry) const {
  return _folder / (entry.clientId + "." + entry.ext);
}

// Compares the text of the paths only, after resolving "..", and accepts direct children alone.
// With the clip folder /a/clips, /a/clips/x.ogg passes, while /a/clips/sub/x.ogg and
// /a/clips/../x.ogg do not.
bool FileVoiceOutbox::insideClipFolder(const std::filesystem::path& path) const {
  if (_clipFolder.empty() || !path.is_absolute()) return false;
  const auto normal = path.lexically_normal();
  return normal.has_filename() && normal.parent_path() == _clipFolder.lexically_normal();
}

// Returns the cached object itself, keyed by client id, so callers edit it in place and then call
// writeIndex(). A missing file means an empty index. One that cannot be used is renamed aside, and
// the flag set then keeps tidy() from deleting clips the lost list may have named.
Json& FileVoiceOutbox::index() {
  if (_index) return *_index;
  _index = Json::object();
  const auto path = _folder / kIndex;
  kit::FileStatus status;
  auto text = kit::readFile(path, kMaxIndexBytes, &status);
  if (!text && status.error == ENOENT) return *_index;

  std::optional<Json> parsed;
  if (text) parsed = kit::parseJson(*text);
  if (parsed && parsed->is_array()) {
    // Each entry stands alone: one that does not read is left out and the rest still load.
    for (const Json& item : *parsed) {
      auto entry = OutboxEntry::fromJson(item);
      if (!entry) continue;
      Json stored = entry->toJson();
      // Carried over by hand, since load() needs it to finish an interrupted move.
      if (const Json* from = kit::member(item, "from"); from && from->is_string()) stored["from"] = *from;
      (*_index)[entry->clientId] = std::move(stored);
    }
    return *_index;
  }
  _indexWasBad = true;
  const std::string why = !text ? status.message() : !parsed ? "not JSON" : "not a list";
  logLine(kArea, "index unreadable (" + why + "), set aside");
  const auto aside = _folder / (std::string(kIndex) + ".bad-" + std::to_string(_clock.wallMs()));
  ::rename(path.c_str(), aside.c_str());  // a failure leaves it in place, to be overwritten later
  return *_index;
}

// The file holds a plain list without the keys; index() takes them again from the entries' own
// ids.
void FileVoiceOutbox::writeIndex() {
  Json list = Json::array();
  for (const auto& [id, object] : index().items()) list.push_back(object);
  kit::AtomicWrite how;
  how.mode = 0600;
  how.tempSuffix = ".new";
  if (auto status = kit::writeFileAtomic(_folder / kIndex, kit::dumpJson(list), how); !status)
    fail("index write", status);
}

// Updates the caller's entry as well: its clip path, size and saved flag. An entry whose clip
// already lies at the target skips the move and only has its record rewritten.
void FileVoiceOutbox::put(OutboxEntry& entry) {
  try {
    // The id and extension make a file name in the folder; anything else could name a file outside.
    if (!OutboxEntry::validClientId(entry.clientId) || !OutboxEntry::validExt(entry.ext))
      throw std::invalid_argument("not a valid entry");
    ensureFolder();
    Json& idx = index();
    const auto target = clipFileOf(entry);
    if (!entry.clipPath) throw std::runtime_error("no recording");
    if (std::filesystem::path(*entry.clipPath) != target) {
      // Named first, so a crash during the move leaves a record that load() can finish.
      Json pending = entry.toJson();
      pending["from"] = *entry.clipPath;
      idx[entry.clientId] = std::move(pending);
      writeIndex();
      try {
        moveClip(*entry.clipPath, target);
      } catch (...) {
        // Without its clip the record must not stay. A failure to write this is only logged, so
        // the caller gets the error of the move itself.
        idx.erase(entry.clientId);
        try {
          writeIndex();
        } catch (const std::exception& e) {
          logError(kArea, e);
        }
        throw;
      }
      entry.clipPath = target.string();
    }
    if (auto length = fileLength(target)) entry.size = *length;
    idx[entry.clientId] = entry.toJson();
    writeIndex();
    entry.saved = true;
  } catch (const std::exception& e) {
    entry.saved = false;
    logLine(kArea, "save failed (" + entry.clientId + "): " + e.what());
    throw;
  }
}

// The index is written before the file is deleted: a crash in between leaves a stray clip for
// tidy(), not an entry without a clip. An invalid id or extension returns early, before it can
// become part of a path.
void FileVoiceOutbox::remove(const OutboxEntry& entry) {
  if (!OutboxEntry::validClientId(entry.clientId) || !OutboxEntry::validExt(entry.ext)) return;
  ensureFolder();
  Json& idx = index();
  if (idx.erase(entry.clientId) > 0) writeIndex();
  ::unlink(clipFileOf(entry).c_str());
}

std::vector<OutboxEntry> FileVoiceOutbox::load() {
  ensureFolder();
  Json& idx = index();
  std::vector<OutboxEntry> kept;
  // Collected here and erased after the loop, as erasing from the index would upset the running
  // iteration.
  std::vector<std::string> gone;
  bool dirty = false;
  for (auto& [id, object] : idx.items()) {
    auto entry = OutboxEntry::fromJson(object);
    if (!entry) {
      gone.push_back(id);
      continue;
    }
    const auto target = clipFileOf(*entry);
    const Json* from = kit::member(object, "from");
    // When the target exists, the move had finished and only the second index write was missing,
    // so dropping "from" below completes it.
    if (!isPlainFile(target) && from && from->is_string()) {
      // Only a clip from the recorder's own folder is taken in: the index must not be able to pull
      // any other file of the user into the outbox, and from there to the server.
      const std::filesystem::path source = from->get<std::string>();
      if (insideClipFolder(source) && isPlainFile(source)) {
        try {
          moveClip(source, target);
        } catch (const std::exception& e) {
          logError(kArea, e);
        }
      }
    }
    // Checked again after the attempt above: an entry still without a clip leaves the index.
    if (!isPlainFile(target)) {
      gone.push_back(id);
      continue;
    }
    if (from) {
      object.erase("from");
      dirty = true;
    }
    entry->clipPath = target.string();
    // The length on disk replaces the recorded one.
    entry->size = fileLength(target).value_or(0);
    kept.push_back(std::move(*entry));
  }
  for (const auto& id : gone) idx.erase(id);
  if (dirty || !gone.empty()) writeIndex();
  tidy(kept);
  // Entries with equal seq stay in index order.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const OutboxEntry& a, const OutboxEntry& b) { return a.seq < b.seq; });
  return kept;
}

// Goes by the names of the entries just loaded, so it must run after load() has settled which ones
// stay.
void FileVoiceOutbox::tidy(const std::vector<OutboxEntry>& kept) {
  std::unordered_set<std::string> keep;
  for (const auto& entry : kept) keep.insert(entry.clientId + "." + entry.ext);
  const int64_t now = _clock.wallMs();
  std::error_code error;
  std::filesystem::directory_iterator it(_folder, error);
  if (error) throw std::system_error(error, "list " + _folder.string());
  for (const auto& item : it) {
    const auto path = item.path();
    if (!isPlainFile(path)) continue;
    const std::string name = path.filename().string();
    // Indexes set aside earlier are kept, whatever their age.
    if (name == kIndex || name.starts_with("index.json.bad") || keep.contains(name)) continue;
    if (name == "index.json.new" || name.ends_with(".part")) {
      ::unlink(path.c_str());
      continue;
    }
    // Temporary files are gone by now even with a bad index; only unnamed clips are spared.
    if (_indexWasBad) continue;
    const auto modified = modifiedMs(path);
    // A file of unknown age stays, and so does one dated in the future, whose difference is
    // negative.
    if (modified && now - *modified > kStrayAgeMs) ::unlink(path.c_str());
  }
}

}  // namespace plimo::voice
