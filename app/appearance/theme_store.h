#pragma once

// Where the theme choice lives on this device. The file store is read synchronously once at start,
// before the first frame; writes run in the background and complete in the order they were asked.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/appearance/app_theme.h"
#include "app/async/work_queue.h"

namespace plimo {

class ThemeStore {
 public:
  virtual ~ThemeStore() = default;

  // The stored choice, or none when nothing (readable, recognised) is stored.
  virtual std::optional<AppTheme> readSync() = 0;

  // Stores `theme`. `done`, when given, runs on the caller's main context once the write has finished;
  // a failed write is logged and otherwise ignored, so `done` runs either way. Writes finish in call
  // order.
  virtual void write(AppTheme theme, std::function<void()> done = {}) = 0;
};

// The theme file: the choice's stored name, nothing else. Each write makes the folder (private),
// writes "<file>.new", flushes it and renames it over the file, so a reader (the toast windows read
// the same file) sees the old name or the new one, never part of one.
class FileThemeStore final : public ThemeStore {
 public:
  explicit FileThemeStore(std::filesystem::path file);
  ~FileThemeStore() override;

  std::optional<AppTheme> readSync() override;
  // Writes still queued when the store goes away are carried out all the same.
  void write(AppTheme theme, std::function<void()> done = {}) override;

  const std::filesystem::path& file() const { return _file; }

 private:
  std::filesystem::path _file;
  // The writes of the file, in call order.
  async::WorkQueue _queue;
};

// Keeps one value in memory and touches no file. Tests use it by construction.
class MemoryThemeStore final : public ThemeStore {
 public:
  std::optional<AppTheme> readSync() override { return _value; }
  void write(AppTheme theme, std::function<void()> done = {}) override;

  // How many writes were asked for, for tests.
  int writes() const { return _writes; }

 private:
  std::optional<AppTheme> _value;
  int _writes = 0;
};

// "appearance" in the application's configuration folder ("plimochat" under the configuration base),
// beside the unsent-drafts file.
std::filesystem::path themeFile();

// The device's theme store: the file store on "appearance" in `configFolder` (the application's
// configuration folder, as the environment read it at start).
std::unique_ptr<ThemeStore> themeStore(const std::filesystem::path& configFolder);

}  // namespace plimo
