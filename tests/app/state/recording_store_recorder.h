#pragma once

// A store recorder that keeps what the state told it about chat rows and blocks, and records nothing
// else, for tests that check what reaches the device message store.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/state/app_state.h"
#include "app/store/device_store.h"
#include "app/store/store_recorder.h"
#include "tests/app/state/app_state_history_fixture.h"

namespace plimo::testing {

class RecordingStoreRecorder : public NoStoreRecorder {
 public:
  struct Row {
    int64_t chat = 0;
    int64_t sortDate = 0;
    Json summary;
    std::optional<std::string> home;
  };

  void homes(const ChatHomes& map) override { homesGiven.push_back(map); }
  void chatRow(int64_t chat, int64_t sortDate, const std::optional<Json>& summary,
               const std::optional<std::string>& home = std::nullopt) override {
    rows.push_back(Row{chat, sortDate, summary.value_or(Json()), home});
  }
  void block(const std::vector<int64_t>& ids) override { blocked.push_back(ids); }
  void dropChat(int64_t chat) override { dropped.push_back(chat); }
  void unblockAllGroups() override { ++unblockedAll; }
  void tooLong(int64_t chat, const std::string& home, bool known, const std::vector<int64_t>& = {}) override {
    wiped.push_back({chat, home, known});
  }

  std::vector<ChatHomes> homesGiven;
  std::vector<Row> rows;
  std::vector<std::vector<int64_t>> blocked;
  std::vector<int64_t> dropped;
  int unblockedAll = 0;
  struct Wipe {
    int64_t chat = 0;
    std::string home;
    bool known = false;
    friend bool operator==(const Wipe&, const Wipe&) = default;
  };
  std::vector<Wipe> wiped;
};

// Binds a recording recorder (and no store) to `state`; the recorder lives as long as the binding.
inline RecordingStoreRecorder& watchStore(AppState& state) {
  auto recorder = std::make_unique<RecordingStoreRecorder>();
  RecordingStoreRecorder& watched = *recorder;
  chats_setup::bindStore(state, std::make_unique<NoDeviceStore>(), std::move(recorder));
  return watched;
}

}  // namespace plimo::testing
