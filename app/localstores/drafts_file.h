#pragma once

// Small files of device-side state that do not go through the key-value store:
//  - the unsent drafts file, the draft writes still owed to the server (JSON written by the
//    application state);
//  - the plan collapse file, which bot plan panels the user has folded;
//  - the avatar file cache, one file per picture name.
// The drafts and plan files are private (0600, in the 0700 configuration folder) and replaced
// atomically; each store chains its writes, and a read waits for the writes asked before it.
// Nothing here reports a failure: a failed write is dropped, an unreadable file reads as nothing.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/async/task.h"
#include "app/async/work_queue.h"

namespace plimo {

// A text kept in one file.
class TextFileStore {
 public:
  virtual ~TextFileStore() = default;
  // The stored text, or none when there is none or it cannot be read.
  virtual async::Task<std::optional<std::string>> read() = 0;
  // Completes when the write has ended.
  virtual async::Task<void> write(std::string text) = 0;
};

class UnsentDraftStore : public TextFileStore {};
class PlanCollapseStore : public TextFileStore {};

namespace detail {

// The file variant of both stores. With `emptyDeletes`, writing "" deletes the file.
class ChainedTextFile {
 public:
  ChainedTextFile(std::filesystem::path file, bool emptyDeletes);
  async::Task<std::optional<std::string>> read();
  async::Task<void> write(std::string text);
  const std::filesystem::path& file() const { return _file; }

 private:
  std::filesystem::path _file;
  bool _emptyDeletes;
  async::WorkQueue _writes;
};

// The memory variant of both stores.
class MemoryText {
 public:
  async::Task<std::optional<std::string>> read() { co_return _text; }
  async::Task<void> write(std::string text) {
    _text = std::move(text);
    co_return;
  }

 private:
  std::optional<std::string> _text;
};

}  // namespace detail

// Writing "" deletes the drafts file: nothing is owed.
class FileUnsentDrafts final : public UnsentDraftStore {
 public:
  explicit FileUnsentDrafts(std::filesystem::path file);
  async::Task<std::optional<std::string>> read() override { return _file.read(); }
  async::Task<void> write(std::string text) override { return _file.write(std::move(text)); }
  const std::filesystem::path& file() const { return _file.file(); }

 private:
  detail::ChainedTextFile _file;
};

class MemoryUnsentDrafts final : public UnsentDraftStore {
 public:
  async::Task<std::optional<std::string>> read() override { return _text.read(); }
  async::Task<void> write(std::string text) override { return _text.write(std::move(text)); }

 private:
  detail::MemoryText _text;
};

// Writing "" leaves an empty file.
class FilePlanCollapse final : public PlanCollapseStore {
 public:
  explicit FilePlanCollapse(std::filesystem::path file);
  async::Task<std::optional<std::string>> read() override { return _file.read(); }
  async::Task<void> write(std::string text) override { return _file.write(std::move(text)); }
  const std::filesystem::path& file() const { return _file.file(); }

 private:
  detail::ChainedTextFile _file;
};

class MemoryPlanCollapse final : public PlanCollapseStore {
 public:
  async::Task<std::optional<std::string>> read() override { return _text.read(); }
  async::Task<void> write(std::string text) override { return _text.write(std::move(text)); }

 private:
  detail::MemoryText _text;
};

// "unsent-drafts.json" in the configuration folder (deviceStoreFolder()).
std::filesystem::path unsentDraftsFile();
// "plan-collapsed.json" beside the drafts file.
std::filesystem::path planCollapseFile();
// The application's stores: the file variants. Tests construct the memory variants themselves.
std::unique_ptr<UnsentDraftStore> unsentDraftStore();
std::unique_ptr<PlanCollapseStore> planCollapseStore();

// ---- Avatar files ---------------------------------------------------------------------------------

// "plimochat/avatars" under the cache base ($XDG_CACHE_HOME when absolute, else $HOME/.cache, else
// the account's home folder). Without any home, a private per-user folder in the temporary folder.
std::filesystem::path avatarsFolder();

// True for a name that can be a file of the avatar folder as it is: not empty, at most 255 bytes,
// no "/" or NUL, not "." or "..", not beginning with "." (temporary files do).
bool isSafeAvatarName(std::string_view name);

// Stores the picture under `name`, through a temporary ".part" file renamed over it. A file-system
// failure, or a name that isSafeAvatarName refuses, ends the write quietly.
async::Task<void> writeAvatarFile(std::string name, std::string bytes);
// The picture's bytes, or none when the file is missing, unreadable or the name is refused.
async::Task<std::optional<std::string>> readAvatarFile(std::string name);
// The file's path when it exists (never while it is still being written).
std::optional<std::filesystem::path> avatarFilePath(std::string_view name);

}  // namespace plimo
