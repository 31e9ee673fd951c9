#pragma once

// "desktop.json": this device's desktop choices (close to tray, start at sign-in), all texts.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/async/work_queue.h"

namespace plimo::desktop {

// The file's path: the configuration base ("XDG_CONFIG_HOME" when set and not empty, else "HOME"
// plus "/.config", "." standing in for an unset "HOME") and "/plimochat/desktop.json".
std::string trayStorePath(const std::map<std::string, std::string>& environment);

class FileTrayStore {
 public:
  // Reads a value an earlier version kept in the desktop keyring: nothing when it has none; throws
  // when the keyring cannot be read (the take-over is then tried at the next load).
  using ReadEarlier = std::function<async::Task<std::optional<std::string>>(std::string key)>;

  FileTrayStore(std::string path, ReadEarlier readEarlier);

  // The stored value, after the one load.
  async::Task<std::optional<std::string>> read(std::string key);
  // Sets the value and saves; a failed save keeps the value in memory only.
  async::Task<void> write(std::string key, std::string value);
  // Choices brought over from an earlier version that were not there yet; empty once done.
  async::Task<std::map<std::string, std::string>> takeEarlier();
  // Completes when every save queued so far has ended.
  async::Task<void> saved() { return _state->saving.idle(); }

  const std::string& path() const { return _state->path; }

 private:
  struct State {
    std::string path;
    ReadEarlier readEarlier;
    // Keys in the order they were first added.
    std::vector<std::pair<std::string, std::string>> entries;
    std::optional<async::Deferred<void>> loading;
    async::WorkQueue saving;

    std::optional<std::string> get(const std::string& key) const;
    void set(const std::string& key, std::string value);
  };
  static async::Task<void> _load(std::shared_ptr<State> state);
  static async::Task<void> _loaded(std::shared_ptr<State> state);
  static async::Task<std::map<std::string, std::string>> _bringOver(std::shared_ptr<State> state);
  static async::Task<void> _save(std::shared_ptr<State> state);

  std::shared_ptr<State> _state;
};

}  // namespace plimo::desktop
