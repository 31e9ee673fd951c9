// Desktop notifications of messages their sender deleted, over Anna's home socket: the notification
// that tells a deleted message goes with it; one that has moved on to a newer message of the chat
// stays until that one goes too.

#include <gtest/gtest.h>
#include <sigc++/connection.h>

#include <string>
#include <vector>

#include "app/controls/paced_loop.h"
#include "app/state/history/history_state.h"
#include "tests/app/state/app_state_notices.h"
#include "tests/app/state/app_state_send_fixture.h"

namespace plimo::testing {
namespace {

class GoneNotesTest : public SendTest {
 protected:
  GoneNotesTest() { hearNotices(); }

  void SetUp() override {
    SendTest::SetUp();
    // The window sits in the tray: Bob's messages go to the desktop.
    state->windowLifeChanged(WindowLife::hidden);
    _forgetting = state->historyState().notificationsForgotten().connect(
        [this](const std::string& key) { forgotten.push_back(key); });
  }
  void TearDown() override { _forgetting.disconnect(); }

  // Bob's text, once its notification has been handed on.
  int64_t notified(const std::string& text) {
    const int64_t id = write(bob, anna.id, text);
    const auto shown = [&] {
      for (const MessageNotice& notice : handedOn) {
        if (notice.messageId == id) return true;
      }
      return false;
    };
    EXPECT_TRUE(clock.runUntil(shown)) << "no notification for '" << text << "'";
    return id;
  }
  // Bob takes the message back for everyone; returns once Anna's state has applied it.
  void recalled(int64_t id) {
    service.control("POST", "/_control/messages/delete", {{"id", id}});
    EXPECT_TRUE(clock.runUntil([&] { return state->historyState().isDeleted(bob.id, id); })) << "the deletion never arrived";
  }

  std::vector<std::string> forgotten;

 private:
  sigc::connection _forgetting;
};

TEST_F(GoneNotesTest, TheNotificationOfADeletedMessageGoesWithIt) {
  const int64_t first = notified("hẹn 3 giờ");
  const int64_t second = notified("à không, 4 giờ");
  const std::string key = "chat:" + std::to_string(bob.id);

  // The chat's notification now tells the second message: the first one's deletion leaves it.
  recalled(first);
  EXPECT_EQ(forgotten, std::vector<std::string>{});

  recalled(second);
  EXPECT_EQ(forgotten, std::vector<std::string>{key});
}

}  // namespace
}  // namespace plimo::testing
