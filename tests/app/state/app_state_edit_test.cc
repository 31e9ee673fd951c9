// Editing against the service double: an own message that the server has changes there and in the
// window together with the quotes of it; other messages are left alone without a request; a failure
// reaches the caller after one run; a chat that moved to a further server is edited there and its
// stored home follows.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/api/api_exception.h"
#include "app/kit/url.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/copies/device_copies.h"
#include "app/state/history/history_state.h"
#include "app/state/origins/origins_state.h"
#include "app/state/outbox/outbox.h"
#include "app/store/store_recorder.h"
#include "tests/app/state/app_state_delete_fixture.h"
#include "tests/app/state/app_state_two_origin_fixture.h"

namespace plimo::testing {
namespace {

class EditTest : public DeleteTest {
 protected:
  std::string editPath(int64_t id) const { return personPath() + "/messages/" + std::to_string(id); }
  std::string serverText(int64_t id) {
    Answer answer = service.call("GET", personPath() + "/messages", nullptr, {{"Authorization", "Bearer " + anna.token}});
    const nlohmann::json body = answer.json();
    for (const nlohmann::json& message : body.value("messages", nlohmann::json::array())) {
      if (message.value("id", int64_t{0}) == id) return message.value("text", "");
    }
    return "";
  }
  const ChatMessage* find(int64_t id) const {
    for (const ChatMessage& message : state->chatsState().history().at(bob.id)) {
      if (message.id == id) return &message;
    }
    return nullptr;
  }
};

TEST_F(EditTest, AnOwnMessageChangesOnTheServerInTheWindowAndInTheQuotesOfIt) {
  const int64_t mine = say("hẹn lúc 7 giờ");
  const int64_t quoting = say("được", true, mine);
  open(bob.id);
  ASSERT_TRUE(find(quoting)->reply);
  ASSERT_NE(find(quoting)->reply->text, "hẹn lúc 8 giờ");

  runStep(state->outbox().edit(*find(mine), "hẹn lúc 8 giờ"))->get();
  EXPECT_EQ(serverText(mine), "hẹn lúc 8 giờ");
  EXPECT_EQ(find(mine)->text, "hẹn lúc 8 giờ");
  EXPECT_TRUE(find(mine)->edited);
  EXPECT_EQ(find(quoting)->reply->text, "hẹn lúc 8 giờ");
  EXPECT_EQ(service.requestsTo("PUT", editPath(mine)).size(), 1u);
}

TEST_F(EditTest, TheOtherSidesMessagesAndStagedCopiesAreLeftAlone) {
  const int64_t theirs = say("của Bob", true);
  open(bob.id);
  const ChatMessage staged = stage(bob.id, -7);
  struct Case {
    const char* name;
    ChatMessage message;
  };
  const std::vector<Case> cases = {{"the other side's", *find(theirs)}, {"a staged copy", staged}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.clearLog();
    runStep(state->outbox().edit(c.message, "đổi"))->get();
    // Opening the chat may still have its own reads on the way; no write may follow the edit.
    for (const LoggedRequest& request : service.requestLog()) EXPECT_EQ(request.method, "GET") << request.rawPath;
    EXPECT_EQ(find(c.message.id)->text, c.message.text);
  }
}

TEST_F(EditTest, AFailedEditReachesTheCallerAfterOneRunAndChangesNothing) {
  const int64_t mine = say("gốc");
  open(bob.id);
  struct Case {
    const char* name;
    unsigned status;  // 0: the connection drops
  };
  const std::vector<Case> cases = {{"no connection", 0}, {"not own", 403}, {"gone", 404}, {"server failure", 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.clearLog();
    if (c.status == 0) {
      service.dropNext("PUT", editPath(mine));
    } else {
      service.failNext("PUT", editPath(mine), c.status, {}, Json{{"error", "Không sửa được."}});
    }
    auto editing = beginStep(state->outbox().edit(*find(mine), "mới"));
    ASSERT_TRUE(clock.runUntil([&] { return editing->done; }, Millis(5000)));
    const std::optional<ApiException> failure = editing->errorAs<ApiException>();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->status, static_cast<int>(c.status));
    EXPECT_EQ(service.requestsTo("PUT", editPath(mine)).size(), 1u);
    EXPECT_EQ(find(mine)->text, "gốc");
    EXPECT_FALSE(find(mine)->edited);
  }
  EXPECT_EQ(serverText(mine), "gốc");
}

// A chat the device store keeps under the home server; the home server says it moved to the node.
class MovedEditTest : public TwoOriginStateTest {
 protected:
  MovedEditTest() {
    makeServices = [] { return AppState::Services{}; };
    restart();
  }
  static constexpr int64_t kChat = 4242;
};

TEST_F(MovedEditTest, AnEditOfAMovedChatGoesToItsNewHomeWhichTheStoreThenKeeps) {
  signedInWithNode();
  ASSERT_TRUE(waitReal([&] { return state->copies().storeOn(); }));
  StoreRecorder& recorder = state->copies().storeRecorder();
  const ChatMessage mine{.id = 5, .botId = kChat, .text = "cũ", .date = Instant(std::chrono::seconds(1700000000))};
  ChatSummary row;
  row.info.id = kChat;
  recorder.chatRow(kChat, 1700000000000, row.toJson(), "");
  ASSERT_EQ(recorder.storeHome(kChat), "");

  const std::string path = state->api().chatPath(kChat) + "/messages/5";
  // Twice: the HTTP library itself sends a request once more on a 421.
  service.addRule(Rule{.method = "PUT",
                       .path = path,
                       .times = 2,
                       .status = 421,
                       .body = Json{{"error", "moved"}, {"code", "wrong_home"}, {"home", node.origin()}}});
  ChatMessage edited = mine;
  edited.text = "mới";
  edited.edited = true;
  node.addRule(Rule{.method = "PUT", .path = path, .status = 200, .body = Json{{"message", edited.toJson()}}});
  runStep(state->outbox().edit(mine, "mới"))->get();

  EXPECT_EQ(node.requestsTo("PUT", path).size(), 1u);
  EXPECT_EQ(state->origins().homeOf(kChat), node.origin());
  EXPECT_EQ(recorder.storeHome(kChat), node.origin());
  ASSERT_EQ(state->chatsState().history().at(kChat).size(), 1u);
  EXPECT_EQ(state->chatsState().history().at(kChat)[0].text, "mới");
}

}  // namespace
}  // namespace plimo::testing
