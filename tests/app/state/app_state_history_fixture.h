#pragma once

// The history windows of a signed-in state against the service double: Anna with a bot chat that
// holds a chosen number of the bot's messages, and, when a test asks, a device store that answers
// chosen windows with a real store recorder beside it.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/api/files_api.h"
#include "app/async/deferred.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/copies/device_copies.h"
#include "app/store/device_store.h"
#include "app/store/store_recorder.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo {
namespace testing {

// Sets up the state's core through the faces of its services: the device store, the windows in the
// chat map, the chat rows, their reads and homes and the saved summary.
namespace chats_setup {
inline void bindStore(AppState& state, std::unique_ptr<DeviceStore> store, std::unique_ptr<StoreRecorder> recorder) {
  state.copies().useStore(std::move(store), std::move(recorder));
}
inline std::map<int64_t, std::vector<ChatMessage>>& windows(AppState& state) { return state.chatsState().windows(); }
inline void settle(AppState& state, int64_t chat, std::vector<ChatMessage> window, bool noOlder) {
  state.chatsState().windows()[chat] = std::move(window);
  state.chatsState().noOlder()[chat] = noOlder;
}
inline void sawReads(AppState& state, int64_t chat, ReadState reads) { state.chatsState()._sawReads(chat, reads); }
inline void setRows(AppState& state, std::vector<ChatSummary> rows) { state.chatsState().rows() = std::move(rows); }
// As the difference apply takes a home: marked for the device copies.
inline void setHome(AppState& state, int64_t chat, const std::string& origin) {
  state.chatsState()._setHome(chat, origin);
}
// Only the chat map's entry, as a restored home.
inline void putHome(AppState& state, int64_t chat, const std::string& origin) {
  state.chatsState().homes()[chat] = origin;
}
inline void setUnread(AppState& state, int64_t chat, int64_t unread) { state.chatsState().unread()[chat] = unread; }
inline void setSavedInfo(AppState& state, SavedInfo info) { state.chatsState().setSavedInfo(std::move(info)); }
}  // namespace chats_setup

// A device store that answers the windows a test puts in; a read whose gate is set waits for it.
class ScriptedStore : public NoDeviceStore {
 public:
  ScriptedStore() { _state.set(StoreState::open); }

  std::optional<StoreWindow> newest;
  std::optional<StoreWindow> before;
  std::optional<StoreWindow> around;
  std::optional<StoreWindow> after;
  int reads = 0;

  async::Task<std::optional<StoreWindow>> openNewest(int64_t, std::string) override { return answer(newest); }
  async::Task<std::optional<StoreWindow>> readBefore(int64_t, std::string, int64_t) override { return answer(before); }
  async::Task<std::optional<StoreWindow>> readAround(int64_t, std::string, int64_t) override { return answer(around); }
  async::Task<std::optional<StoreWindow>> readAfter(int64_t, std::string, int64_t) override { return answer(after); }

 private:
  async::Task<std::optional<StoreWindow>> answer(std::optional<StoreWindow> window) {
    ++reads;
    co_return window;
  }
};

class HistoryTest : public StateTest {
 protected:
  using StateTest::StateTest;
  void SetUp() override {
    // A quiet bot: what the chat holds is only what a test posts.
    bot = service.createBot("helper", "quiet").id;
    signIn();
    // The entry's own loads (server list, storage, update check) answer before a test counts changes.
    ASSERT_TRUE(clock.runUntil([&] { return state->api().runningRequests() == 0; }));
  }

  // Puts a scripted store in; the recorder holds `chat` under the home server, live to its head when
  // `headLive`.
  ScriptedStore& useStore(int64_t chat, bool headLive) {
    auto scripted = std::make_unique<ScriptedStore>();
    ScriptedStore& store = *scripted;
    auto recorder = std::make_unique<StoreRecorder>([] { return std::map<std::string, std::optional<StoreMark>>(); },
                                                    [] {});
    recorder->load({StoreChat{chat, "", std::nullopt, headLive}});
    recorderSeen = recorder.get();
    chats_setup::bindStore(*state, std::move(scripted), std::move(recorder));
    return store;
  }

  // A short voice take for `chat`, its file written under the home folder.
  FilesApi::VoiceClip voiceTake(int64_t chat, int64_t durationMs) {
    auto path = home.root() / "take.ogg";
    std::ofstream(path, std::ios::binary) << "OggS";
    FilesApi::VoiceClip clip;
    clip.chatId = chat;
    clip.durationMs = durationMs;
    clip.fileName = "voice.ogg";
    clip.mime = "audio/ogg";
    clip.path = path.string();
    return clip;
  }
  // The bot's chat as the double keys it (made by Anna's first look at it).
  int64_t chatKey() {
    if (key != 0) return key;
    service.call("GET", "/api/v1/chats/" + std::to_string(bot) + "/messages", nullptr,
                 {{"Authorization", "Bearer " + anna.token}});
    nlohmann::json chats = service.control("GET", "/_control/chats?account=" + std::to_string(anna.id));
    for (const auto& chat : chats["chats"]) {
      if (chat["seen_as"].get<int64_t>() == bot) key = chat["id"].get<int64_t>();
    }
    EXPECT_NE(key, 0) << "no bot chat";
    return key;
  }
  // `count` messages from `from` (the bot by default) into the bot chat; their ids, oldest first.
  // The bot is known here as when opened from its page, so its live messages need no chat list.
  std::vector<int64_t> post(int count, int64_t from = 0) {
    if (count <= 0) return {};
    const int64_t chat = chatKey();
    if (!state->chatsState().bots().find(bot)) state->chatsState().bots().set(BotInfo{.id = bot, .username = "helper", .storedName = "Helper"});
    // One request for them all: hundreds of round trips to the double are seconds on a busy machine.
    nlohmann::json texts = nlohmann::json::array();
    for (int i = 0; i < count; ++i) texts.push_back("m" + std::to_string(i));
    nlohmann::json answer =
        service.control("POST", "/_control/messages", {{"chat", chat}, {"from", from ? from : bot}, {"texts", texts}});
    return answer["ids"].get<std::vector<int64_t>>();
  }
  size_t historyRequests() { return service.requestsTo("GET", "/api/v1/chats/" + std::to_string(bot) + "/messages").size(); }

  std::vector<int64_t> windowIds() {
    std::vector<int64_t> ids;
    auto found = state->chatsState().history().find(bot);
    if (found == state->chatsState().history().end()) return ids;
    for (const ChatMessage& message : found->second) ids.push_back(message.id);
    return ids;
  }
  // A stored or staged message of the bot chat.
  ChatMessage message(int64_t id, int64_t seconds = 1000, bool pending = false) const {
    ChatMessage m{.id = id, .botId = bot, .fromBot = true, .text = "s" + std::to_string(id)};
    m.date = *instantFromSeconds(seconds);
    m.pending = pending;
    return m;
  }
  StoreWindow storeWindow(const std::vector<int64_t>& ids, bool reachesOldest, bool reachesHead) const {
    StoreWindow window;
    for (int64_t id : ids) window.messages.push_back(message(id).toJson());
    window.reachesOldest = reachesOldest;
    window.reachesHead = reachesHead;
    return window;
  }
  // A template, so that only a test that opens the chat needs the history service's header.
  template <class History = HistoryState>
  void open(bool reload = false) {
    History& history = state->historyState();
    runStep(history.openChat(bot, reload))->get();
  }

  int64_t bot = 0;
  int64_t key = 0;
  StoreRecorder* recorderSeen = nullptr;
};

inline std::vector<int64_t> idRange(int64_t first, int64_t last) {
  std::vector<int64_t> ids;
  for (int64_t id = first; id <= last; ++id) ids.push_back(id);
  return ids;
}

}  // namespace testing
}  // namespace plimo
