#pragma once

// The rows of an assembled chat screen (ChatPageTest): a row by its message id, a keyed part of it,
// and Lan, a person who wrote Anna first, so that her chat has its row and its sends may be retried.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <optional>
#include <string>

#include "app/screens/chat/chat_screen.h"
#include "app/screens/chat/rows/message_bubble.h"
#include "app/state/refresh/chat_list_refresh.h"
#include "tests/app/screens/chat/chat_page_fixture.h"
#include "tests/support/gtk/widget_probe.h"

namespace plimo::testing {

class ChatRowsTest : public ChatPageTest {
 protected:
  chat::ChatHistoryPane& pane() { return *screen->history(); }
  chat::MessageBubble* bubble(int64_t id) { return pane().list().bubbleOf(id); }
  // The key's widget inside the row of message `id`, when it shows.
  Gtk::Widget* inRow(int64_t id, const std::string& name) {
    chat::MessageBubble* row = bubble(id);
    Gtk::Widget* found = row != nullptr ? findKey(row, name) : nullptr;
    return found != nullptr && shown(found) ? found : nullptr;
  }
  std::string labelIn(int64_t id, const std::string& name) {
    auto* label = dynamic_cast<Gtk::Label*>(inRow(id, name));
    return label != nullptr ? std::string(label->get_text()) : "<none>";
  }
  // A person who wrote Anna first, so the chat has its row (a failed send waits there for a retry).
  int64_t lan() {
    if (_lan.id == 0) {
      _lan = service.createAccount("lan", "Lan Phạm");
      write(_lan, "/api/v1/people/" + std::to_string(anna.id) + "/messages", "chào Anna");
      runStep(state->refresher().refreshChats());
    }
    return _lan.id;
  }
  int64_t write(const DevService::Account& from, const std::string& path, const std::string& text,
                std::optional<int64_t> replyTo = std::nullopt) {
    nlohmann::json body{{"text", text}};
    if (replyTo) body["reply_to"] = *replyTo;
    Answer answer = service.call("POST", path, body, {{"Authorization", "Bearer " + from.token}});
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return answer.json()["message"]["id"].get<int64_t>();
  }

  DevService::Account _lan;
};

}  // namespace plimo::testing
