// Replies typed into a desktop notification: sent once as an ordinary text; when that fails, or the
// chat first needs the user's consent, the words land in the chat's draft and nothing is lost.

#include <gtest/gtest.h>
#include <sigc++/connection.h>

#include <string>
#include <vector>

#include "app/state/account/account_prefs.h"
#include "app/state/history/history_state.h"
#include "app/state/outbox/outbox.h"
#include "app/state/sections/home_sections.h"
#include "tests/app/state/app_state_notices.h"
#include "tests/app/state/app_state_send_fixture.h"

namespace plimo::testing {
namespace {

// Sends replies through the outbox and checks where the words end up: on the server, or in the
// draft of the chat when they could not go out. The constructor starts listening for notices, so
// handedOn holds those raised by a failed reply. Each reply is run to its end before anything is
// checked, and the requests, the draft, the staged messages and the errors are then compared, so
// that no text is lost or sent twice.
class NoticeReplyTest : public SendTest {
 protected:
  NoticeReplyTest() { hearNotices(); }

  void reply(int64_t chat, const std::string& text, std::optional<std::string> clientId = std::nullopt) {
    // get() rethrows what the reply threw. A refused send must therefore be dealt with inside the
    // outbox, or the tests of failed replies would end here.
    runStep(state->outbox().replyFromNotification(chat, text, clientId))->get();
  }
};

TEST_F(NoticeReplyTest, AReplyGoesOutOnceWithItsClientIdAndTakesTheChatsNotificationsAway) {
  std::vector<std::string> forgotten;
  sigc::connection taken = state->historyState().notificationsForgotten().connect(
      [&](const std::string& key) { forgotten.push_back(key); });
  // Blanks alone are no reply: nothing is posted, and the list of forgotten keys checked below has
  // no entry from it.
  reply(bob.id, "   ");
  EXPECT_TRUE(service.requestsTo("POST", messagesPath(bob.id)).empty());

  reply(bob.id, "  see you  ", std::string("reply_n1"));
  taken.disconnect();
  std::vector<LoggedRequest> posts = service.requestsTo("POST", messagesPath(bob.id));
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].json()["client_id"], "reply_n1");
  // The blanks around the words are cut before sending, so "  see you  " arrives as "see you".
  EXPECT_EQ(serverTexts(bob.id), std::vector<std::string>{"see you"});
  EXPECT_EQ(forgotten, std::vector<std::string>{"chat:" + std::to_string(bob.id)});
  EXPECT_TRUE(state->outbox().pendingSends().empty());
  EXPECT_FALSE(stagedIn(bob.id, "see you"));
}

struct FailedReplyCase {
  const char* name;
  WindowLife window;
  // A desktop notification tells of the kept words only while the window is not active.
  bool notified;
};

TEST_F(NoticeReplyTest, AFailedReplyIsTriedOnceAndItsWordsLandInTheDraftOnlyOnce) {
  const std::vector<FailedReplyCase> cases = {
      {"window in front", WindowLife::focused, false},
      {"window behind others", WindowLife::unfocused, true},
  };
  std::vector<std::string> errors;
  sigc::connection told = state->errors().connect([&](const std::string& text) { errors.push_back(text); });
  for (const FailedReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    state->windowLifeChanged(c.window);
    service.clearLog();
    // handedOn grows over both cases, so each one compares with the size it started from.
    const size_t noticesBefore = handedOn.size();
    // Fails one request. A second try would get through, which the count of one and the empty list
    // of server texts at the end would both reveal.
    service.failNext("POST", messagesPath(bob.id), 503, {}, {{"error", "Máy chủ đang bận."}});
    reply(bob.id, "on my way");
    EXPECT_EQ(service.requestsTo("POST", messagesPath(bob.id)).size(), 1u);
    EXPECT_FALSE(stagedIn(bob.id, "on my way"));
    // Replied twice with the same words: the draft holds them once.
    EXPECT_EQ(state->accountPrefs().draftFor(bob.id), "on my way");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "Máy chủ đang bận.");
    const std::vector<MessageNotice>& notices = handedOn;
    // In front, the error text is enough and no notice is added; behind other windows there is one
    // more, and it repeats the words that were kept.
    ASSERT_EQ(notices.size(), noticesBefore + (c.notified ? 1 : 0));
    if (c.notified) {
      EXPECT_EQ(notices.back().key, "chat:" + std::to_string(bob.id));
      EXPECT_EQ(notices.back().title, "Bob");
      EXPECT_EQ(notices.back().body, "Chưa gửi được tin trả lời, chữ đã lưu vào nháp: on my way");
    }
  }
  told.disconnect();
  EXPECT_EQ(serverTexts(bob.id), std::vector<std::string>{});
}

TEST_F(NoticeReplyTest, AReplyToABotThatNeedsConsentWaitsInTheDraftOfTheChatThatOpens) {
  const DevService::Account helper = service.createBot("helper");
  service.clearLog();
  std::vector<int64_t> opened;
  sigc::connection asked = state->sections().openRequests().connect([&](int64_t chat) { opened.push_back(chat); });
  reply(helper.id, "do it");
  asked.disconnect();
  EXPECT_EQ(state->accountPrefs().draftFor(helper.id), "do it");
  // The chat is asked to open once, so the user finds the words there next to the consent that is
  // still needed.
  EXPECT_EQ(opened, std::vector<int64_t>{helper.id});
  std::vector<LoggedRequest> log = service.requestLog();
  // Looks at posts to the messages of any chat, not just this bot's, so a reply sent to the wrong
  // place would be noticed too.
  for (const LoggedRequest& r : log) EXPECT_FALSE(r.method == "POST" && r.rawPath.ends_with("/messages")) << r.path;
}

}  // namespace
}  // namespace plimo::testing
