#pragma once

// A store recorder that keeps what the state told it about chat rows and blocks, and records nothing
// else, for tests that check what reaches the device message store.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_environment.h"
#include "app/app_state.h"
#include "app/store/store_recorder.h"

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

  std::vector<ChatHomes> homesGiven;
  std::vector<Row> rows;
  std::vector<std::vector<int64_t>> blocked;
  std::vector<int64_t> dropped;
  int unblockedAll = 0;
};

// Makes `state` again on `environment` with a recording recorder; the recorder lives as long as it.
inline RecordingStoreRecorder& watchStore(std::unique_ptr<AppState>& state, AppEnvironment& environment) {
  auto recorder = std::make_unique<RecordingStoreRecorder>();
  RecordingStoreRecorder& watched = *recorder;
  AppState::Services services;
  services.recorder = std::move(recorder);
  state.reset();
  state = std::make_unique<AppState>(environment, std::move(services));
  return watched;
}

}  // namespace plimo::testing
