#include "app/appearance/theme_store.h"

#include <gio/gio.h>

#include <deque>
#include <string>
#include <utility>

#include "app/kit/atomic_file.h"
#include "app/kit/log.h"
#include "app/kit/xdg.h"

namespace plimo {

// The pending writes of one file, in call order. Shared with the write running on the worker
// thread, so the chain finishes even after its store is gone.
struct FileThemeStore::Chain {
  struct Step {
    std::string name;
    std::function<void()> done;
  };

  std::filesystem::path file;
  std::deque<Step> queued;
  bool running = false;
};

namespace {

// Runs on a GLib worker thread; touches nothing but its own copies.
struct WriteJob {
  std::filesystem::path file;
  std::string name;
  std::shared_ptr<FileThemeStore::Chain> chain;
  std::function<void()> done;
};

void writeNow(const std::filesystem::path& file, const std::string& name) {
  if (auto made = kit::makePrivateDir(file.parent_path()); !made) {
    logLine("theme store", "write failed: " + made.message());
    return;
  }
  if (auto written = kit::writeFileAtomic(file, name, 0600, ".new"); !written) {
    logLine("theme store", "write failed: " + written.message());
  }
}

void runNext(const std::shared_ptr<FileThemeStore::Chain>& chain);

void finished(GObject*, GAsyncResult* result, gpointer data) {
  auto* job = static_cast<WriteJob*>(g_task_get_task_data(G_TASK(result)));
  (void)data;
  auto chain = job->chain;
  auto done = std::move(job->done);
  chain->running = false;
  if (done) {
    try {
      done();
    } catch (const std::exception& e) {
      logError("theme store", e);
    }
  }
  runNext(chain);
}

void runNext(const std::shared_ptr<FileThemeStore::Chain>& chain) {
  if (chain->running || chain->queued.empty()) return;
  auto step = std::move(chain->queued.front());
  chain->queued.pop_front();
  chain->running = true;

  auto* job = new WriteJob{chain->file, std::move(step.name), chain, std::move(step.done)};
  GTask* task = g_task_new(nullptr, nullptr, &finished, nullptr);
  g_task_set_task_data(task, job, [](gpointer p) { delete static_cast<WriteJob*>(p); });
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
    auto* j = static_cast<WriteJob*>(data);
    writeNow(j->file, j->name);
    g_task_return_boolean(t, TRUE);
  });
  g_object_unref(task);
}

}  // namespace

FileThemeStore::FileThemeStore(std::filesystem::path file)
    : _file(std::move(file)), _chain(std::make_shared<Chain>()) {
  _chain->file = _file;
}

FileThemeStore::~FileThemeStore() = default;

std::optional<AppTheme> FileThemeStore::readSync() {
  // A stored name is a few bytes; anything much larger is not one.
  auto text = kit::readFile(_file, 4096);
  if (!text) return std::nullopt;
  return parseStored(std::string_view(*text));
}

void FileThemeStore::write(AppTheme theme, std::function<void()> done) {
  _chain->queued.push_back({std::string(storedName(theme)), std::move(done)});
  runNext(_chain);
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
