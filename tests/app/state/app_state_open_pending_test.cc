// Opening a chat again while some of its messages are still being sent: whatever dropped or replaced
// the window, the staged texts, the texts whose send is held and the unsent voice messages come back
// into it, each once, from the server's page or from the device store's window, and a text the
// server's page already holds as delivered is not shown twice.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/state/chats/chats_state.h"
#include "app/state/health/connection_health.h"
#include "app/state/history/history_state.h"
#include "app/state/outbox/outbox.h"
#include "app/state/voice_send/voice_outbox.h"
#include "tests/app/state/app_state_history_fixture.h"
#include "tests/app/voice/voice_state_fixture.h"

namespace plimo::testing {
namespace {

// How the chat's loaded window goes away before the chat is opened again.
enum class Loss {
  // The window was dropped (a server reload or a reset) and the chat opened afresh.
  forgotten,
  // The loaded window is replaced by a reload of the chat.
  reloaded,
};

class OpenPendingTest : public VoiceSendTest, public ::testing::WithParamInterface<Loss> {
 protected:
  std::string textPath() const { return "/api/v1/people/" + std::to_string(bob.id) + "/messages"; }

  void open(bool reload = false) { runStep(state->historyState().openChat(bob.id, reload))->get(); }
  void lose(Loss loss) {
    if (loss == Loss::forgotten) {
      state->historyState().forgetWindow(bob.id);
      ASSERT_FALSE(state->chatsState().history().contains(bob.id));
      open();
    } else {
      open(true);
    }
  }

  // How many times the window shows a message with `id` (as pending when `pending`).
  size_t times(int64_t id, bool pending) const {
    auto window = state->chatsState().history().find(bob.id);
    if (window == state->chatsState().history().end()) return 0;
    return std::count_if(window->second.begin(), window->second.end(),
                         [&](const ChatMessage& m) { return m.id == id && m.pending == pending; });
  }
  std::vector<ChatMessage> withText(const std::string& text) const {
    std::vector<ChatMessage> found;
    auto window = state->chatsState().history().find(bob.id);
    if (window == state->chatsState().history().end()) return found;
    std::copy_if(window->second.begin(), window->second.end(), std::back_inserter(found),
                 [&](const ChatMessage& m) { return m.text == text; });
    return found;
  }
  std::vector<ChatMessage> pendingTexts() const {
    std::vector<ChatMessage> found;
    auto window = state->chatsState().history().find(bob.id);
    if (window == state->chatsState().history().end()) return found;
    std::copy_if(window->second.begin(), window->second.end(), std::back_inserter(found),
                 [](const ChatMessage& m) { return m.pending && !m.file; });
    return found;
  }
  std::shared_ptr<Outcome<bool>> sendRetrying(const std::string& text) {
    Outbox::SendOptions options;
    options.retryTemporary = true;
    return beginStep(state->outbox().send(bob.id, text, options));
  }
};

TEST_P(OpenPendingTest, EveryMessageStillBeingSentStaysShownOnce) {
  open();
  ASSERT_TRUE(state->outbox().canRetryComposer(bob.id));
  // The voice upload is refused for now and retried; the text's request never answers.
  service.addRule(Rule{.method = "POST", .path = kVoicePath, .times = 0, .status = 503u});
  service.addRule(Rule{.method = "POST", .path = textPath(), .times = 0, .hold = true});
  VoiceOutbox::VoiceEntry voiceEntry = send(2100);
  auto sent = sendRetrying("on the way");
  ASSERT_TRUE(clock.runUntil([&] { return !service.held().empty(); })) << "the text never left";
  const ChatMessage draft = state->outbox().stage(bob.id, "only staged");
  ASSERT_EQ(pendingVoice().size(), 1u);
  const ChatMessage voice = pendingVoice()[0];
  ASSERT_EQ(pendingTexts().size(), 2u);
  const ChatMessage text = withText("on the way").at(0);

  lose(GetParam());

  EXPECT_EQ(times(voice.id, true), 1u) << "the unsent voice message";
  EXPECT_EQ(times(text.id, true), 1u) << "the text whose send is held";
  EXPECT_EQ(times(draft.id, true), 1u) << "the staged text";
  EXPECT_EQ(state->voiceOutbox().stagedVoice().size(), 1u);
  EXPECT_EQ(voiceEntry->done, false);
  // A second reload collects them again rather than adding copies.
  open(true);
  EXPECT_EQ(times(voice.id, true), 1u);
  EXPECT_EQ(times(text.id, true), 1u);
  EXPECT_EQ(times(draft.id, true), 1u);

  // Delivered now, the text gives way to the server's message and nothing pending is left of it.
  service.clearRules();
  service.addRule(Rule{.method = "POST", .path = kVoicePath, .times = 0, .status = 503u});
  service.release(0);
  ASSERT_TRUE(clock.runUntil([&] { return sent->done; }));
  const std::vector<ChatMessage> delivered = withText("on the way");
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_FALSE(delivered[0].pending);
  EXPECT_EQ(times(draft.id, true), 1u);
}

TEST_P(OpenPendingTest, ATextThePageHoldsAsDeliveredIsNotShownTwice) {
  // No live socket: only the page can tell that the text arrived.
  service.addRule(Rule{.path = "/api/v1/ws", .times = 0, .status = 503});
  service.closeSockets(1001);
  ASSERT_TRUE(clock.runUntil([&] { return !state->health().homeSocketUp(); }));
  open();
  // The text lands on the server but its answer is lost; every later try waits.
  service.addRule(Rule{.method = "POST", .path = textPath(), .times = 1, .dropAnswer = true});
  service.addRule(Rule{.method = "POST", .path = textPath(), .times = 0, .hold = true});
  auto sent = sendRetrying("landed");
  ASSERT_TRUE(clock.runUntil([&] {
    const std::vector<ChatMessage> shown = withText("landed");
    return !service.held().empty() || (shown.size() == 1 && state->outbox().sendProblem(shown[0]).has_value());
  })) << "the lost answer was never noticed";
  const ChatMessage draft = state->outbox().stage(bob.id, "only staged");
  ASSERT_EQ(withText("landed").size(), 1u);
  ASSERT_TRUE(withText("landed")[0].pending);

  lose(GetParam());

  const std::vector<ChatMessage> landed = withText("landed");
  ASSERT_EQ(landed.size(), 1u) << "the delivered text and its pending copy";
  EXPECT_FALSE(landed[0].pending);
  EXPECT_EQ(times(draft.id, true), 1u);
  EXPECT_EQ(pendingTexts().size(), 1u);
}

using OpenPendingFromStoreTest = HistoryTest;

TEST_F(OpenPendingFromStoreTest, AWindowShownFromTheStoreAloneBringsTheStagedTextsBack) {
  const std::vector<int64_t> ids = idRange(101, 103);
  const ChatMessage draft = state->outbox().stage(bot, "only staged");
  state->historyState().forgetWindow(bot);
  ScriptedStore& store = useStore(bot, true);
  store.newest = storeWindow(ids, true, true);
  service.clearLog();

  open();

  EXPECT_EQ(historyRequests(), 0u) << "shown from the store alone";
  EXPECT_EQ(windowIds(), (std::vector<int64_t>{101, 102, 103, draft.id}));
  EXPECT_TRUE(state->chatsState().history().at(bot).back().pending);
}

INSTANTIATE_TEST_SUITE_P(Losses, OpenPendingTest, ::testing::Values(Loss::forgotten, Loss::reloaded),
                         [](const ::testing::TestParamInfo<Loss>& info) {
                           return std::string(info.param == Loss::forgotten ? "Forgotten" : "Reloaded");
                         });

}  // namespace
}  // namespace plimo::testing
