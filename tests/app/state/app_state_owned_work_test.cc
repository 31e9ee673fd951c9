// Work the views hand to the state and wait for from outside (spawned, or in their own task groups):
// through `owned` it is the state's own step, so it ends with the state and not with the view, and
// the view's wait touches nothing of a state that went. Run under the address sanitizer too, where a
// step that resumed into the freed state is reported.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/state/account/account_prefs.h"
#include "app/state/app_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/folders/folders_state.h"
#include "app/state/pins/pins_state.h"
#include "app/state/refresh/chat_list_refresh.h"
#include "tests/app/state/app_state_history_fixture.h"

namespace plimo::testing {
namespace {

class AppStateOwnedWorkTest : public HistoryTest {
 protected:
  // One operation a view starts, and the request it waits for.
  struct Operation {
    std::string name;
    std::string method;
    std::string path;
    std::function<async::Task<void>(AppState&)> start;
  };

  void SetUp() override {
    HistoryTest::SetUp();
    // The chat has a last message (the read mark goes up to it) and there is a folder to file it in.
    post(1);
    runStep(state->refresher().refreshChats());
    folder = run(state->folderState().createFolder("Công việc", "", {}))->get().value_or(0);
    ASSERT_NE(folder, 0);
  }

  std::vector<Operation> operations() const {
    const std::string prefs = "/api/v1/prefs/chats/" + std::to_string(bot);
    const int64_t chat = bot;
    const int64_t into = folder;
    return {
        {"pin (the tile menu)", "PUT", prefs, [chat](AppState& s) { return s.sections().setPinned(chat, true); }},
        {"mute (the tile menu)", "PUT", prefs, [chat](AppState& s) { return s.sections().setMute(chat, "always"); }},
        {"read all (the tile menu)", "POST", "/api/v1/chats/*/read", [chat](AppState& s) { return s.sections().readAll(chat); }},
        {"pin bar (its retry)", "GET", "/api/v1/chats/*/pinbar", [chat](AppState& s) { return s.pins().loadPinBar(chat); }},
        {"file into a folder (the tile menu)", "PUT", "/api/v1/folders/*",
         [chat, into](AppState& s) { return fileInto(s, into, chat); }},
    };
  }
  static async::Task<void> fileInto(AppState& state, int64_t folder, int64_t chat) {
    co_await state.folderState().setFolderMember(folder, chat, true);
  }

  // As the views hand their work on: spawned, waited for by nobody.
  void handOn(const Operation& operation) { async::spawn(state->owned(operation.start(*state)), "screen"); }

  void hold(const Operation& operation) {
    Rule rule;
    rule.method = operation.method;
    rule.path = operation.path;
    rule.hold = true;
    service.addRule(rule);
  }

  int64_t folder = 0;
};

class AppStateOwnedWorkGoneTest : public AppStateOwnedWorkTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(AppStateOwnedWorkGoneTest, WorkHandedOnEndsWithTheStateThatGoesDuringItsWait) {
  const Operation operation = operations().at(GetParam());
  SCOPED_TRACE(operation.name);
  hold(operation);
  handOn(operation);
  ASSERT_TRUE(clock.runUntil([&] { return !service.held().empty(); })) << "the request never left";
  // The state goes with the request unanswered; the answer comes to nobody.
  state.reset();
  service.release();
  scope.settle(20);
}

// The pin, the mute and the read mark: each of them resumed into the freed state when the view
// started it on its own.
INSTANTIATE_TEST_SUITE_P(Operations, AppStateOwnedWorkGoneTest, ::testing::Range<size_t>(0, 3));

TEST_F(AppStateOwnedWorkTest, WorkHandedOnLandsWhileTheStateLivesThoughTheViewStoppedWaiting) {
  for (const Operation& operation : operations()) {
    SCOPED_TRACE(operation.name);
    hold(operation);
    {
      // The view's own steps, gone while the request waits.
      async::TaskGroup view{"screen"};
      view.add(state->owned(operation.start(*state)));
      ASSERT_TRUE(clock.runUntil([&] { return !service.held().empty(); })) << "the request never left";
    }
    EXPECT_EQ(service.release(), 1);
    ASSERT_TRUE(clock.runUntil([&] { return state->api().runningRequests() == 0; }));
    service.clearRules();
  }
  scope.settle(5);
  EXPECT_TRUE(state->sections().isPinned(bot));
  EXPECT_EQ(state->accountPrefs().chatPref(bot).mute, "always");
  EXPECT_EQ(service.requestsTo("POST", "/api/v1/chats/" + std::to_string(bot) + "/read").size(), 1u);
  EXPECT_TRUE(state->pins().pinBars().contains(bot)) << "the pin bar's answer was dropped";
  bool filed = false;
  for (const ChatFolder& f : state->folderState().folders()) {
    if (f.id == folder) filed = std::find(f.chats.begin(), f.chats.end(), bot) != f.chats.end();
  }
  EXPECT_TRUE(filed) << "the folder's answer was dropped";
}

}  // namespace
}  // namespace plimo::testing
