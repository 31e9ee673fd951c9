#include "app/appearance/theme_store.h"

#include <exception>
#include <string>
#include <utility>

#include "app/async/off_loop.h"
#include "app/async/task.h"
#include "app/async/work_queue.h"
#include "app/kit/atomic_file.h"
#include "app/kit/log.h"
#include "app/kit/xdg.h"

namespace plimo {

namespace {

// Runs on a worker thread; touches nothing but its own copies.
void writeNow(const std::filesystem::path& file, const std::string& name) {
  if (auto made = kit::makePrivateDir(file.parent_path()); !made) {
    logLine("theme store", "write failed: " + made.message());
    return;
  }
  if (auto written = kit::writeFileAtomic(file, name, 0600, ".new"); !written) {
    logLine("theme store", "write failed: " + written.message());
  }
}

async::Task<void> writeStep(std::filesystem::path file, std::string name) {
  std::function<void()> job = [file, name] { writeNow(file, name); };
  co_await async::runOffLoop<void>(std::move(job));
}

// Tells `done` once the queued write has ended, whatever became of it.
async::Task<void> tellWhenWritten(async::Task<void> written, std::function<void()> done) {
  co_await std::move(written);
  if (!done) co_return;
  try {
    done();
  } catch (const std::exception& e) {
    logError("theme store", e);
  }
}

}  // namespace

FileThemeStore::FileThemeStore(std::filesystem::path file) : _file(std::move(file)) {}

FileThemeStore::~FileThemeStore() = default;

std::optional<AppTheme> FileThemeStore::readSync() {
  // A stored name is a few bytes; anything much larger is not one.
  auto text = kit::readFile(_file, 4096);
  if (!text) return std::nullopt;
  return parseStored(std::string_view(*text));
}

void FileThemeStore::write(AppTheme theme, std::function<void()> done) {
  std::function<async::Task<void>()> step = [file = _file, name = std::string(storedName(theme))] {
    return writeStep(file, name);
  };
  // The queued step owns its copies and runs to its end even after the store (and its queue) are gone.
  async::spawn(tellWhenWritten(_queue.pushSettled(std::move(step), "theme store"), std::move(done)), "theme store");
}

void MemoryThemeStore::write(AppTheme theme, std::function<void()> done) {
  _value = theme;
  ++_writes;
  if (done) done();
}

namespace {

constexpr const char* kThemeFileName = "appearance";

}  // namespace

std::filesystem::path themeFile() { return kit::appConfigDir() / kThemeFileName; }

std::unique_ptr<ThemeStore> themeStore(const std::filesystem::path& configFolder) {
  return std::make_unique<FileThemeStore>(configFolder / kThemeFileName);
}

}  // namespace plimo
