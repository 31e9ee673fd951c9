#pragma once

// Sending against the service double: Anna signed in with her home socket up, and person chats with
// Bob and Carol, who each wrote her first (so both chats have a row).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/health/connection_health.h"
#include "app/state/outbox/outbox.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {

class SendTest : public StateTest {
 protected:
  void SetUp() override {
    bob = service.createAccount("bob", "Bob");
    carol = service.createAccount("carol", "Carol");
    write(bob, anna.id, "hi Anna");
    write(carol, anna.id, "hello");
    runStep(state->boot());
    enter();
  }
  void enter() {
    signIn();
    ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }));
  }
  // A text written straight to the server by `from`; its message id.
  int64_t write(const DevService::Account& from, int64_t to, const std::string& text,
                std::optional<std::string> clientId = std::nullopt) {
    nlohmann::json body{{"text", text}};
    if (clientId) body["client_id"] = *clientId;
    Answer answer = service.call("POST", "/api/v1/people/" + std::to_string(to) + "/messages", body,
                                 {{"Authorization", "Bearer " + from.token}});
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return answer.json()["message"]["id"].get<int64_t>();
  }
  std::string messagesPath(int64_t chat) const { return "/api/v1/people/" + std::to_string(chat) + "/messages"; }
  // The texts the server stored in Anna's chat with `peer`, oldest first.
  std::vector<std::string> serverTexts(int64_t peer) {
    std::vector<std::string> texts;
    nlohmann::json chats = service.control("GET", "/_control/chats?account=" + std::to_string(anna.id))["chats"];
    for (const nlohmann::json& chat : chats) {
      const auto& members = chat["members"];
      if (std::find(members.begin(), members.end(), peer) == members.end()) continue;
      nlohmann::json list =
          service.control("GET", "/_control/chats/" + std::to_string(chat["id"].get<int64_t>()) + "/messages")["messages"];
      for (const nlohmann::json& m : list) {
        if (m["from"] == anna.id) texts.push_back(m["text"].get<std::string>());
      }
    }
    return texts;
  }
  // The window's messages of `chat`: (text, pending) in window order.
  std::vector<std::pair<std::string, bool>> shown(int64_t chat) const {
    std::vector<std::pair<std::string, bool>> out;
    auto found = state->chatsState().history().find(chat);
    if (found == state->chatsState().history().end()) return out;
    for (const ChatMessage& m : found->second) {
      if (!m.fromBot) out.emplace_back(m.text, m.pending);
    }
    return out;
  }
  std::optional<ChatMessage> stagedIn(int64_t chat, const std::string& text) const {
    auto found = state->chatsState().history().find(chat);
    if (found == state->chatsState().history().end()) return std::nullopt;
    for (const ChatMessage& m : found->second) {
      if (m.pending && m.text == text) return m;
    }
    return std::nullopt;
  }
  std::shared_ptr<Outcome<bool>> sendRetrying(int64_t chat, const std::string& text) {
    Outbox::SendOptions options;
    options.retryTemporary = true;
    return beginStep(state->outbox().send(chat, text, options));
  }

  DevService::Account bob;
  DevService::Account carol;
};

}  // namespace plimo::testing
