/*
 * Keeps two small text files (unsent drafts and plan collapse state) and a folder of avatar
 * pictures on disk, with reads and writes run off the event loop. Each text file goes through a
 * ChainedTextFile, whose queue runs its writes in call order and makes a read wait for the writes
 * before it. Avatar files have no queue; their functions share a name check that comes before a
 * path is built. Reads turn failures into none, and write failures inside the file helpers go
 * unreported.
 */
#include "app/localstores/drafts_file.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "app/async/off_loop.h"
#include "app/kit/atomic_file.h"
#include "app/kit/log.h"
#include "app/kit/text.h"
#include "app/kit/xdg.h"
#include "app/localstores/device_key_value_store.h"

namespace plimo {

namespace {

constexpr size_t kMaxTextFileBytes = 16 * 1024 * 1024;
constexpr size_t kMaxAvatarBytes = 32 * 1024 * 1024;

// With emptyDeletes, an empty text removes the file, so the next read finds none; without it, an
// empty text is written like any other.
void writeTextFile(const std::filesystem::path& file, const std::string& text, bool emptyDeletes) {
  if (text.empty() && emptyDeletes) {
    ::unlink(file.c_str());
    return;
  }
  if (!kit::makePrivateDir(file.parent_path())) return;
  kit::writeFileAtomic(file, text, 0600, ".new");
}

async::Task<void> writeStep(std::filesystem::path file, std::string text, bool emptyDeletes) {
  std::function<void()> job = [file, text, emptyDeletes] { writeTextFile(file, text, emptyDeletes); };
  co_await async::runOffLoop<void>(std::move(job));
}

}  // namespace

namespace detail {

ChainedTextFile::ChainedTextFile(std::filesystem::path file, bool emptyDeletes)
    : _file(std::move(file)), _emptyDeletes(emptyDeletes) {}

// A read started after a write sees that write's outcome, since it waits for the queue first. A
// missing file, text that is not valid UTF-8 and a throwing job all give none.
async::Task<std::optional<std::string>> ChainedTextFile::read() {
  // Copied before the wait: nothing of this object is touched after the first suspension.
  async::Task<void> earlierWrites = _writes.idle();
  std::filesystem::path file = _file;
  co_await std::move(earlierWrites);
  std::function<std::optional<std::string>()> job = [file] {
    auto bytes = kit::readFile(file, kMaxTextFileBytes);
    if (!bytes || !kit::isValidUtf8(*bytes)) return std::optional<std::string>();
    return bytes;
  };
  try {
    co_return co_await async::runOffLoop<std::optional<std::string>>(std::move(job));
  } catch (...) {
  }
  co_return std::nullopt;
}

async::Task<void> ChainedTextFile::write(std::string text) {
  // The step owns copies of the path, text and flag, so it needs nothing from this object when its
  // turn comes.
  std::function<async::Task<void>()> step = [file = _file, text = std::move(text), deletes = _emptyDeletes] {
    return writeStep(file, text, deletes);
  };
  // Dropped quietly: the application writes the whole state again on its next change.
  co_await _writes.pushSettled(std::move(step));
}

}  // namespace detail

FileUnsentDrafts::FileUnsentDrafts(std::filesystem::path file) : _file(std::move(file), true) {}

FilePlanCollapse::FilePlanCollapse(std::filesystem::path file) : _file(std::move(file), false) {}

std::filesystem::path unsentDraftsFile() { return deviceStoreFolder() / "unsent-drafts.json"; }

// Derived from the drafts path so that both files stay in one folder.
std::filesystem::path planCollapseFile() { return unsentDraftsFile().parent_path() / "plan-collapsed.json"; }

std::unique_ptr<UnsentDraftStore> unsentDraftStore() { return std::make_unique<FileUnsentDrafts>(unsentDraftsFile()); }

std::unique_ptr<PlanCollapseStore> planCollapseStore() {
  return std::make_unique<FilePlanCollapse>(planCollapseFile());
}

// ---- Avatar files ---------------------------------------------------------------------------------

std::filesystem::path avatarsFolder() {
  const std::filesystem::path cache = kit::cacheHome();
  // An empty home would yield "/.cache", which is absolute and so needs its own test. User id 1000
  // then gets "plimochat-avatars-1000" in the temporary folder.
  if (cache.is_absolute() && cache != "/.cache") return cache / "plimochat" / "avatars";
  // No usable home at all: a folder of this user's own, never one shared fixed name in /tmp.
  return kit::tempDir() / ("plimochat-avatars-" + std::to_string(::geteuid()));
}

bool isSafeAvatarName(std::string_view name) {
  // Refusing a leading dot covers "." and ".." as well as the dot-prefixed temporaries of
  // writeAvatarFile.
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  // A slash would lead into another folder, and a zero byte would cut the path short in C calls:
  // "a/b.png" is refused.
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

async::Task<void> writeAvatarFile(std::string name, std::string bytes) {
  if (!isSafeAvatarName(name)) {
    logLine("avatars", "refused a picture name that is not a plain file name");
    co_return;
  }
  const std::filesystem::path folder = avatarsFolder();
  // Unique within the process as well as between processes: two writes of one name may overlap.
  static uint64_t writes = 0;
  // The third write of process 4100 gets ".4100.3.part".
  const std::string suffix = "." + std::to_string(::getpid()) + "." + std::to_string(++writes) + ".part";
  std::function<void()> job = [folder, name, bytes = std::move(bytes), suffix] {
    if (!kit::makePrivateDir(folder)) return;
    kit::AtomicWrite how;
    // Under a umask of 022 the file ends up 0644; the private folder is what keeps others out.
    how.mode = 0666;
    how.applyUmask = true;
    how.tempPrefix = ".";
    how.tempSuffix = suffix;
    kit::writeFileAtomic(folder / name, bytes, how);
  };
  co_await async::runOffLoop<void>(std::move(job));
}

async::Task<std::optional<std::string>> readAvatarFile(std::string name) {
  if (!isSafeAvatarName(name)) co_return std::nullopt;
  const std::filesystem::path file = avatarsFolder() / name;
  // Pictures are binary, so there is no UTF-8 check here.
  std::function<std::optional<std::string>()> job = [file] { return kit::readFile(file, kMaxAvatarBytes); };
  try {
    co_return co_await async::runOffLoop<std::optional<std::string>>(std::move(job));
  } catch (...) {
  }
  co_return std::nullopt;
}

std::optional<std::filesystem::path> avatarFilePath(std::string_view name) {
  if (!isSafeAvatarName(name)) return std::nullopt;
  std::filesystem::path file = avatarsFolder() / std::string(name);
  struct stat info {};
  // Runs on the caller's thread and follows links: a link to a regular file counts, a folder does
  // not.
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return file;
}

}  // namespace plimo
