#pragma once

// Deleting and clearing against the service double: Anna signed in with her home socket up, and a
// person chat with Bob whose messages either of them writes on the server.

#include <gtest/gtest.h>
#include <sigc++/connection.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/records/bot_info.h"
#include "app/records/delete_outcome.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/deletes/deletes_state.h"
#include "app/state/health/connection_health.h"
#include "tests/app/state/app_state_fixture.h"
#include "tests/app/state/app_state_history_fixture.h"

namespace plimo {

// Failure messages name the outcome and its field.
inline void PrintTo(const DeleteDone& o, std::ostream* out) { *out << "DeleteDone(" << o.count << ")"; }
inline void PrintTo(const DeleteFailed& o, std::ostream* out) { *out << "DeleteFailed(" << o.message << ")"; }
inline void PrintTo(const DeleteOffline&, std::ostream* out) { *out << "DeleteOffline"; }
inline void PrintTo(const DeleteUnsupported&, std::ostream* out) { *out << "DeleteUnsupported"; }
inline void PrintTo(const DeleteRateLimited& o, std::ostream* out) {
  *out << "DeleteRateLimited(" << o.retryAfter << ")";
}
inline void PrintTo(const DeleteNotAllowed&, std::ostream* out) { *out << "DeleteNotAllowed"; }

namespace testing {

class DeleteTest : public StateTest {
 protected:
  void SetUp() override {
    bob = service.createAccount("bob", "Bob");
    signIn();
    ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }));
    state->chatsState().bots().set(BotInfo::fromPerson(Json{{"id", bob.id}, {"username", "bob"}, {"name", "Bob"}}));
    told = state->deletes().deletionsSeen().connect([this](const DeletedMessages& gone) { seen.push_back(gone); });
  }
  void TearDown() override { told.disconnect(); }

  std::string personPath() const { return "/api/v1/people/" + std::to_string(bob.id); }
  // A message written on the server into the person chat, by Anna or by Bob; its id.
  int64_t say(const std::string& text, bool byBob = false, int64_t replyTo = 0) {
    const std::string token = byBob ? bob.token : state->api().session().token;
    const int64_t peer = byBob ? anna.id : bob.id;
    Json body{{"text", text}};
    if (replyTo != 0) body["reply_to"] = replyTo;
    Answer answer = service.call("POST", "/api/v1/people/" + std::to_string(peer) + "/messages", body,
                                 {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return answer.json()["message"]["id"].get<int64_t>();
  }
  // A template, so that only a test that opens a chat needs the history service's header.
  template <class History = HistoryState>
  void open(int64_t chat, bool reload = false) {
    History& history = state->historyState();
    runStep(history.openChat(chat, reload))->get();
  }
  std::vector<int64_t> windowIds(int64_t chat) const {
    std::vector<int64_t> ids;
    auto found = state->chatsState().history().find(chat);
    if (found == state->chatsState().history().end()) return ids;
    for (const ChatMessage& message : found->second) ids.push_back(message.id);
    return ids;
  }
  bool inWindow(int64_t chat, int64_t id) const {
    std::vector<int64_t> ids = windowIds(chat);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
  // The window's copies of `ids`, in the order given.
  std::vector<ChatMessage> pick(int64_t chat, const std::vector<int64_t>& ids) const {
    std::vector<ChatMessage> picked;
    for (int64_t id : ids) {
      for (const ChatMessage& message : state->chatsState().history().at(chat)) {
        if (message.id == id) picked.push_back(message);
      }
    }
    EXPECT_EQ(picked.size(), ids.size()) << "not all in the window";
    return picked;
  }
  // A copy staged on this device and not sent yet, put at the end of the chat's window.
  ChatMessage stage(int64_t chat, int64_t id) {
    ChatMessage staged{.id = id,
                       .botId = chat,
                       .text = "staged",
                       .pending = true,
                       .date = Instant(std::chrono::seconds(2'000'000'000))};
    chats_setup::windows(*state)[chat].push_back(staged);
    return staged;
  }
  // How many times the deletions told of `id` in `chat`.
  int toldOf(int64_t chat, int64_t id) const {
    return static_cast<int>(std::count_if(seen.begin(), seen.end(), [&](const DeletedMessages& gone) {
      return gone.chat == chat && gone.ids.contains(id);
    }));
  }
  // One way the next request to a path ends, and the outcome it must give.
  struct AnswerCase {
    const char* name;
    unsigned status;  // 0: the connection drops
    HeaderList headers;
    Json body;
    DeleteOutcome expected;
  };
  void answerNext(const std::string& path, const AnswerCase& c) {
    if (c.status == 0) {
      service.dropNext("POST", path);
    } else {
      service.failNext("POST", path, c.status, c.headers, c.body);
    }
  }
  DeleteOutcome remove(int64_t chat, const std::vector<ChatMessage>& messages, bool forBoth = true) {
    return run(state->deletes().deleteMessages(chat, messages, forBoth))->get();
  }
  // The home socket drops and stays down (virtual time does not move, so no reconnection is due).
  void loseSocket() {
    service.dropSockets(anna.id);
    ASSERT_TRUE(clock.runUntil([&] { return !state->health().homeSocketUp(); }));
  }

  DevService::Account bob;
  std::vector<DeletedMessages> seen;
  sigc::connection told;
};

}  // namespace testing
}  // namespace plimo
