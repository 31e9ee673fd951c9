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

// The writes of one file, in call order. Shared with the write running on the worker, so the queue
// finishes even after its store is gone.
struct FileThemeStore::Chain {
  async::WorkQueue queue;
};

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

// Queues the write and tells `done` once it has ended, whatever became of it.
async::Task<void> writeThenTell(std::shared_ptr<FileThemeStore::Chain> chain, std::filesystem::path file,
                                std::string name, std::function<void()> done) {
  std::function<async::Task<void>()> step = [file, name] { return writeStep(file, name); };
  co_await chain->queue.pushSettled(std::move(step), "theme store");
  if (!done) co_return;
  try {
    done();
  } catch (const std::exception& e) {
    logError("theme store", e);
  }
}

}  // namespace

FileThemeStore::FileThemeStore(std::filesystem::path file)
    : _file(std::move(file)), _chain(std::make_shared<Chain>()) {}

FileThemeStore::~FileThemeStore() = default;

std::optional<AppTheme> FileThemeStore::readSync() {
  // A stored name is a few bytes; anything much larger is not one.
  auto text = kit::readFile(_file, 4096);
  if (!text) return std::nullopt;
  return parseStored(std::string_view(*text));
}

void FileThemeStore::write(AppTheme theme, std::function<void()> done) {
  async::spawn(writeThenTell(_chain, _file, std::string(storedName(theme)), std::move(done)), "theme store");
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
