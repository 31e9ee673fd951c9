// The consent questions before sending to a bot, over a real state signed in to the service double
// and a real navigator in a window: the answer reaches the double, a refusal sends nothing, a person
// chat never asks, and a view that went away while the state was asked gets no dialog.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/consent_first.h"
#include "app/state/people/people_state.h"
#include "tests/app/screens/avatar/dark_theme.h"
#include "tests/app/screens/state_window.h"
#include "tests/app/screens/chat/view_page_fixture.h"
#include "tests/support/gtk/widget_probe.h"
#include "toolkit/navigator.h"
#include "toolkit/page_route.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

class ConsentFirstTest : public ViewPageTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    openPage(700, 600);
  }

  bool dialogShown() { return navigator.top() != nullptr && navigator.top()->isPopup(); }
  void answer(const char* key) {
    ASSERT_TRUE(settle([&] { return dialogShown() && findKey(&navigator, key) != nullptr; }, 1000ms));
    settle([] { return false; }, 400ms, 50ms);
    dynamic_cast<Gtk::Button*>(findKey(&navigator, key))->clicked();
  }
  std::string consentPath() const { return "/api/v1/consents/" + std::to_string(bot); }

  DarkTheme theme;
};

TEST_F(ConsentFirstTest, AgreeingTellsTheDoubleOnceAndTheNextSendAsksNothing) {
  auto asked = begin(chat::consentFirst(*page, *state, bot));
  answer("confirm-ok");
  ASSERT_TRUE(settle([&] { return asked->done; }, 1000ms));
  EXPECT_TRUE(asked->get());
  EXPECT_EQ(service.requestsTo("PUT", consentPath()).size(), 1u);

  auto again = begin(chat::consentFirst(*page, *state, bot));
  ASSERT_TRUE(settle([&] { return again->done; }, 1000ms));
  EXPECT_TRUE(again->get());
  EXPECT_FALSE(dialogShown());
  EXPECT_EQ(service.requestsTo("PUT", consentPath()).size(), 1u);
}

TEST_F(ConsentFirstTest, DecliningSendsNothingAndAnswersFalse) {
  auto asked = begin(chat::consentFirst(*page, *state, bot));
  answer("confirm-cancel");
  ASSERT_TRUE(settle([&] { return asked->done; }, 1000ms));
  EXPECT_FALSE(asked->get());
  EXPECT_TRUE(service.requestsTo("PUT", consentPath()).empty());
}

TEST_F(ConsentFirstTest, APersonChatNeverAsks) {
  const int64_t lan = service.createAccount("lan", "Lan").id;
  state->people().personSeen(BotInfo::fromPerson({{"id", lan}, {"username", "lan"}, {"name", "Lan"}, {"kind", "person"}}));
  auto asked = begin(chat::consentFirst(*page, *state, lan));
  ASSERT_TRUE(settle([&] { return asked->done; }));
  EXPECT_TRUE(asked->get());
  EXPECT_FALSE(dialogShown());
  EXPECT_TRUE(service.requestsTo("GET", "/api/v1/consents/" + std::to_string(lan)).empty());
}

TEST_F(ConsentFirstTest, AViewGoneWhileTheStateWasAskedGetsNoDialog) {
  service.holdNext("GET", consentPath());
  auto asked = begin(chat::consentFirst(*page, *state, bot));
  ASSERT_TRUE(settle([&] { return !service.held().empty(); }));
  // The chat's page leaves while the double holds the answer.
  navigator.pop();
  ASSERT_TRUE(settle([&] { return navigator.depth() == 1; }, 1000ms));
  settle([] { return false; }, 500ms, 100ms);
  service.release();
  ASSERT_TRUE(settle([&] { return asked->done; }, 1000ms));
  EXPECT_FALSE(asked->get());
  EXPECT_FALSE(dialogShown());
}

TEST(ConsentNamesTest, EachBotReadsNameAndUserNameOrNameAlone) {
  std::vector<Member> bots{{.id = 1, .username = "pho_bot", .name = "Phở"}, {.id = 2, .username = "", .name = "Trợ lý"}};
  EXPECT_EQ(chat::consentNames(bots), "Phở (@pho_bot), Trợ lý");
  EXPECT_EQ(chat::consentNames({}), "");
}

}  // namespace
}  // namespace plimo::testing
