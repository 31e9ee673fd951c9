// Inline buttons pressed on the server: nothing goes out for a button without callback data, the
// press carries the message id and the data, and a refusal for lack of consent makes the consent be
// asked again before the caller hears of it.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/api/api_exception.h"
#include "app/records/chat_id.h"
#include "app/state/app_state.h"
#include "app/state/outbox/outbox.h"
#include "app/state/prefs/prefs_state.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {
namespace {

// Puts a bot, Anna's chat with it and one message from the bot on the test server, then presses
// buttons of that message through the outbox. The constructor does this with direct service calls
// before any test signs in, so each press refers to a message the server holds. The tests judge a
// press by the requests logged on the callback path, by the error it ends with and by whether the
// bot's consent is needed afterwards.
class AppStatePressTest : public StateTest {
 protected:
  AppStatePressTest() {
    bot = service.createBot("chooser").id;
    // The double makes Anna's chat with the bot when she first reads it.
    service.call("GET", "/api/v1/chats/" + std::to_string(bot) + "/messages", nullptr,
                 {{"Authorization", "Bearer " + anna.token}});
    // The control listing gives each chat its own id beside the id under which the account sees
    // it. The message has to be posted under the former, while the callback path uses the bot's
    // id, so the loop maps one to the other.
    const nlohmann::json chats = service.control("GET", "/_control/chats?account=" + std::to_string(anna.id));
    int64_t key = 0;
    for (const auto& chat : chats.at("chats")) {
      if (chat["seen_as"].get<int64_t>() == bot) key = chat["id"].get<int64_t>();
    }
    messageId = service.control("POST", "/_control/messages", {{"chat", key}, {"from", bot}, {"text", "Chọn một?"}})
                    .at("id")
                    .get<int64_t>();
  }
  std::string callbackPath() const { return "/api/v1/chats/" + std::to_string(bot) + "/callback"; }
  ChatMessage card() const { return ChatMessage{.id = messageId, .botId = bot, .fromBot = true, .text = "Chọn một?"}; }

  int64_t bot = 0;
  int64_t messageId = 0;
};

TEST_F(AppStatePressTest, APressPostsTheMessageAndItsDataAndAButtonWithoutDataSendsNothing) {
  signIn();
  service.clearLog();
  runStep(state->outbox().press(card(), ChatButton{.text = "Xem", .url = "https://example.com/"}))->get();
  EXPECT_TRUE(service.requestsTo("POST", callbackPath()).empty());

  // The log is not cleared between the two presses, so the single post expected below also shows
  // that the link button added none.
  runStep(state->outbox().press(card(), ChatButton{.text = "1. Có", .callbackData = "clpick:1"}))->get();
  const auto posts = service.requestsTo("POST", callbackPath());
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(posts[0].body), (nlohmann::json{{"message_id", messageId}, {"data", "clpick:1"}}));
}

TEST_F(AppStatePressTest, OnlyAConsentRefusalForgetsTheConsentAndEveryRefusalReachesTheCaller) {
  struct Case {
    const char* name;
    unsigned status;
    const char* code;
    bool askedAgain;  // the consent is forgotten
  };
  // The rows change one part of the refusal at a time: 403 with another code, then the consent
  // code with 400. Only the pair of 403 and "consent_required" forgets the consent.
  const Case cases[] = {
      {"consent refused", 403, "consent_required", true},
      {"another 403", 403, "forbidden", false},
      {"the consent code on another status", 400, "consent_required", false},
      {"a server failure", 500, "", false},
  };
  signIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Consent is given anew for each row because the first row ends with it forgotten. The
    // assertion after it makes sure that a consent needed at the end comes from this press.
    runStep(state->prefsState().giveConsent(bot))->get();
    ASSERT_FALSE(run(state->prefsState().consentNeeded(bot))->get());
    service.clearLog();
    service.failNext("POST", callbackPath(), c.status, {}, nlohmann::json{{"error", "Không được."}, {"code", c.code}});
    auto pressed = runStep(state->outbox().press(card(), ChatButton{.text = "Có", .callbackData = "clpick:1"}));
    std::optional<ApiException> error = pressed->errorAs<ApiException>();
    ASSERT_TRUE(error.has_value()) << "the refusal reaches the caller";
    EXPECT_EQ(error->status, static_cast<int>(c.status));
    EXPECT_EQ(error->code, c.code);
    EXPECT_EQ(run(state->prefsState().consentNeeded(bot))->get(), c.askedAgain) << "the next send asks for consent again";
  }
}

}  // namespace
}  // namespace plimo::testing
