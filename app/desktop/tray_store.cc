/*
 * Keeps text choices in memory, backed by a JSON file. Reads and writes first pass through
 * _loaded, which runs a single load: the file, then values from the earlier storage. A change goes
 * into the shared state first, and a save then queues a write of the whole map. The coroutines
 * hold that state themselves, so they do not need the store object to stay alive.
 */
#include "app/desktop/tray_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/desktop/safe_write.h"

namespace plimo::desktop {


std::string trayStorePath(const std::map<std::string, std::string>& environment) {
  return configBase(environment, ".") + "/plimochat/desktop.json";
}

std::optional<std::string> FileTrayStore::State::get(const std::string& key) const {
  for (const auto& [k, v] : entries) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// Replaces a known key in place, which keeps keys unique and their order in the file stable.
void FileTrayStore::State::set(const std::string& key, std::string value) {
  for (auto& [k, v] : entries) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  entries.emplace_back(key, std::move(value));
}

FileTrayStore::FileTrayStore(std::string path, ReadEarlier readEarlier) : _state(std::make_shared<State>()) {
  _state->path = std::move(path);
  _state->readEarlier = std::move(readEarlier);
}

async::Task<void> FileTrayStore::_save(std::shared_ptr<State> state) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (const auto& [k, v] : state->entries) json[k] = v;
  // The text is fixed before the write is queued, so later changes to the entries cannot alter it.
  std::string text = json.dump();
  std::string path = state->path;
  std::function<async::Task<void>()> step = [path, text]() -> async::Task<void> {
    try {
      writeFileReplacing(path, text, 0600);
    } catch (const std::exception&) {
      // The value stays in memory; the next save writes the whole map again.
    }
    co_return;
  };
  co_await state->saving.pushSettled(std::move(step));
}

async::Task<std::map<std::string, std::string>> FileTrayStore::_bringOver(std::shared_ptr<State> state) {
  std::map<std::string, std::string> added;
  // The marker is stored among the choices themselves; a missing one compares unequal and lets the
  // take-over run.
  if (state->get("earlier") == "done") co_return added;
  std::map<std::string, std::string> earlier;
  try {
    for (const char* key : {"desktop.closeToTray", "desktop.autostart"}) {
      if (!state->readEarlier) break;
      std::optional<std::string> value = co_await state->readEarlier(key);
      // Values are only collected here. If the second read throws, the first has not been applied
      // either.
      if (value) earlier[key] = *value;
    }
  } catch (const std::exception&) {
    // The keyring could not be read: "earlier" stays unset and the next load tries again.
    co_return added;
  }
  for (const auto& [key, value] : earlier) {
    // A choice already present wins: a stored "false" stays, even if the earlier value was "true".
    if (state->get(key)) continue;
    state->set(key, value);
    added[key] = value;
  }
  state->set("earlier", "done");
  co_await _save(state);
  co_return added;
}

async::Task<void> FileTrayStore::_load(std::shared_ptr<State> state) {
  std::ifstream in(state->path, std::ios::binary);
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, broken JSON gives a discarded value, which is not an object, so the
    // entries stay empty.
    nlohmann::json json = nlohmann::json::parse(text.str(), nullptr, false);
    if (json.is_object()) {
      // nlohmann::json sorts keys; read the file again in its own order so saves keep it.
      nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(text.str(), nullptr, false);
      for (const auto& [key, value] : ordered.items()) {
        // Values that are not texts are skipped, and the next save writes the file without them.
        if (value.is_string()) state->set(key, value.get<std::string>());
      }
    }
  }
  // Must follow the file read, which supplies the marker and the choices that take precedence.
  co_await _bringOver(state);
}

async::Task<void> FileTrayStore::_loaded(std::shared_ptr<State> state) {
  if (!state->loading) {
    // Set before the first suspension, so a caller arriving during the load waits for it instead
    // of starting another.
    state->loading.emplace();
    async::Deferred<void> done = *state->loading;
    try {
      co_await _load(state);
    } catch (...) {
    }
    // Resolved even after a failed load, or the waiting callers would hang; the load is not
    // repeated.
    done.resolve();
  }
  async::Deferred<void> waiting = *state->loading;
  co_await waiting.wait();
}

async::Task<std::optional<std::string>> FileTrayStore::read(std::string key) {
  std::shared_ptr<State> state = _state;
  co_await _loaded(state);
  co_return state->get(key);
}

async::Task<void> FileTrayStore::write(std::string key, std::string value) {
  std::shared_ptr<State> state = _state;
  co_await _loaded(state);
  // Set only after the load, which would otherwise overwrite the new value with the one from the
  // file.
  state->set(key, std::move(value));
  co_await _save(state);
}

async::Task<std::map<std::string, std::string>> FileTrayStore::takeEarlier() {
  std::shared_ptr<State> state = _state;
  co_await _loaded(state);
  std::map<std::string, std::string> added = co_await _bringOver(state);
  co_return added;
}

}  // namespace plimo::desktop
