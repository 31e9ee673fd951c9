// The chat screen's message actions against the service double: when pinning is offered, the pin
// dialog's request in each kind of chat and the notice a pin ends in, unpinning and the remembered
// mark, saving into the saved-messages chat and adding a stranger to the contacts.

#include <gtest/gtest.h>

#include "app/localisation/localisation.h"
#include "app/records/bot_info.h"
#include "app/selection/message_actions.h"
#include "tests/app/state/app_state_history_fixture.h"
#include "app/state/chats/chats_state.h"
#include "app/state/history/history_state.h"
#include "app/state/pins/pins_state.h"
#include "app/state/sections/home_sections.h"

namespace plimo::testing {
namespace {

using selection::MessageActions;
using selection::NoticeAction;
using selection::PinRequest;

// One notice as the tests compare it. Of the action only the label is kept here, since its
// callback cannot be compared; that goes to lastAction.
struct Told {
  std::string text;
  bool warning = false;
  std::optional<std::string> action;
};

// The fixture replaces the screen with hooks that record: notices go to told, dialog requests to
// asked, and answer decides how the dialog ends. The hooks capture the fixture, so the actions
// must not outlive it.
class MessageActionsTest : public HistoryTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    // The expected notices are Vietnamese, so the language is fixed before any text is made.
    setCurrentLanguage("vi");
    bobAccount = service.createAccount("bob", "Bob");
    bob = bobAccount.id;
    state->chatsState().bots().set(BotInfo::fromJson(Json{{"id", bot}, {"username", "helper"}, {"name", "Trợ lý"}}));
    state->chatsState().bots().set(BotInfo::fromPerson(Json{{"id", bob}, {"username", "bob"}, {"name", "Bob"}}));
  }

  // The hooks read the fixture's fields when they are called, so a test can change shown or answer
  // after the actions were made.
  std::unique_ptr<MessageActions> actionsFor(int64_t chat) {
    MessageActions::Hooks hooks;
    hooks.notice = [this](const std::string& text, bool warning, std::optional<NoticeAction> action) {
      told.push_back({text, warning, action ? std::optional(action->first) : std::nullopt});
      // A notice without an action leaves the earlier callback in place.
      if (action) lastAction = action->second;
    };
    hooks.shown = [this] { return shown; };
    // The request is taken by value, so it lives in the coroutine's own frame while the pin is
    // awaited.
    hooks.pinDialog = [this](PinRequest request) -> async::Task<bool> {
      asked.push_back(request);
      if (!answer) co_return false;
      // The remembered pin needs its callback as well as the answer. Where the request carries
      // none, a true answer falls to the plain pin instead of calling an empty function.
      if (*answer && request.pinAndRemember) {
        co_await request.pinAndRemember(true);
      } else {
        co_await request.pin();
      }
      // True says that the dialog was confirmed, not that the pin succeeded: a failed pin ends
      // here too, and its outcome reaches the notice by another way.
      co_return true;
    };
    return std::make_unique<MessageActions>(*state, chat, std::move(hooks));
  }
  void loadBar(int64_t chat) { runStep(state->pins().loadPinBar(chat))->get(); }
  // Returns a copy of a message from the loaded history, so the chat has to be opened first. A
  // missing id fails the test without stopping it, and an empty message is returned.
  ChatMessage held(int64_t chat, int64_t id) {
    for (const ChatMessage& m : state->chatsState().history().at(chat)) {
      if (m.id == id) return m;
    }
    ADD_FAILURE() << "not held";
    return {};
  }
  // The path is fixed to the bot's chat; only the message id varies.
  std::string pinsPath(int64_t id) const { return "/api/v1/chats/" + std::to_string(bot) + "/pins/" + std::to_string(id); }

  DevService::Account bobAccount;
  int64_t bob = 0;
  bool shown = true;
  std::optional<bool> answer = false;  // none: the dialog is cancelled; false: a plain pin; true: pin and remember
  std::vector<Told> told;
  std::vector<PinRequest> asked;
  std::function<void()> lastAction;
};

TEST_F(MessageActionsTest, PinningIsOfferedOnlyWithAProfileAPinBarAndTheRightToPinInAGroup) {
  auto actions = actionsFor(bot);
  // The same object is asked again after the bar loads and after it is hidden, so canPin() has to
  // look at the state on each call and not remember its first answer.
  EXPECT_FALSE(actions->canPin()) << "no pin bar loaded yet";
  chatKey();  // the double knows the chat from Anna's first look at it
  loadBar(bot);
  ASSERT_TRUE(state->pins().pinBars().contains(bot));
  EXPECT_TRUE(actions->canPin());
  EXPECT_FALSE(actionsFor(424242)->canPin()) << "a chat without a profile";
  // A group where the user is a plain member, then an admin, then the owner.
  const int64_t group = -1'000'000'000'123;
  // The rounds share one group id, and each replaces the profile. The bar is loaded in all three,
  // so the refusal for a plain member comes from the role alone.
  for (const auto& [role, offered] : {std::pair{"member", false}, std::pair{"admin", true}, std::pair{"owner", true}}) {
    BotInfo info = BotInfo::fromJson(Json{{"id", group}, {"username", ""}, {"name", "Nhóm"}});
    info.isGroup = true;
    info.myRole = role;
    state->chatsState().bots().set(info);
    Rule bar;
    bar.method = "GET";
    bar.path = state->api().chatPath(group) + "/pinbar";
    bar.status = 200;
    // A bar without pins is still a loaded bar, which is what lets an admin place the first pin.
    bar.body = Json{{"pins", Json{{"total", 0}, {"etag", "e"}, {"pins", Json::array()}}}, {"plan", nullptr}};
    service.addRule(bar);
    loadBar(group);
    ASSERT_TRUE(state->pins().pinBars().contains(group));
    EXPECT_EQ(actionsFor(group)->canPin(), offered) << role;
  }
  // The user hid the chat's pin bar: no pin action.
  service.failNext("GET", "/api/v1/chats/" + std::to_string(bot) + "/pinbar", 404);
  // The 404 marks the pins as hidden, and this outweighs the bar that was loaded earlier.
  loadBar(bot);
  ASSERT_TRUE(state->pins().pinsHidden(bot));
  EXPECT_FALSE(actions->canPin());
}

TEST_F(MessageActionsTest, APinEndsInTheNoticeOfWhatTheDialogDidAndAFailureInItsOwn) {
  const std::vector<int64_t> ids = post(2);
  runStep(state->historyState().openChat(bot));
  loadBar(bot);
  auto actions = actionsFor(bot);
  answer = true;
  runStep(actions->pin(held(bot, ids[0])));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].canRemember) << "a bot chat offers the remembered mark";
  EXPECT_EQ(asked[0].author, state->chatsState().bots().find(bot)->name()) << "the bot's name";
  EXPECT_EQ(asked[0].visibility, "");
  EXPECT_EQ(service.requestsTo("PUT", pinsPath(ids[0])).back().json(), (nlohmann::json{{"remember", true}}));
  answer = std::nullopt;
  // A cancelled dialog adds to asked but not to told, which is why three runs leave two notices.
  runStep(actions->pin(held(bot, ids[1])));  // cancelled: nothing to tell
  answer = false;
  // The failure is set up after the cancelled run, so it meets the plain pin that follows. The
  // server's own error text is not shown here; a failed pin has a fixed notice.
  service.failNext("PUT", pinsPath(ids[1]), 500, {}, Json{{"error", "Hỏng"}});
  runStep(actions->pin(held(bot, ids[1])));
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].text, "Đã ghim · Bot luôn nhớ");
  EXPECT_EQ(told[1].text, "Không ghim được — thử lại");
  EXPECT_TRUE(told[1].warning);
  // Once the screen is gone nothing is told.
  shown = false;
  // The notice hook does not look at shown itself, so the unchanged count proves that the actions
  // check it before telling.
  runStep(actions->pin(held(bot, ids[0])));
  EXPECT_EQ(told.size(), 2u);
}

TEST_F(MessageActionsTest, ThePinDialogOfTheSavedChatAndOfAPersonChatOffersNoRememberedMark) {
  // With the dialog cancelled no pin is sent, so this test looks only at what the dialog was
  // given.
  answer = std::nullopt;
  const int64_t saved = anna.id;
  ChatMessage note{.id = 5, .botId = saved, .fromBot = false, .text = "ghi chú", .date = Instant{}};
  runStep(actionsFor(saved)->pin(note));
  ChatMessage fromBob{.id = 6, .botId = bob, .fromBot = true, .text = "chào", .date = Instant{}};
  runStep(actionsFor(bob)->pin(fromBob));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].visibility, "Chỉ mình anh/chị thấy");
  EXPECT_FALSE(asked[0].canRemember);
  // The callback is missing too, not just the flag lowered, so there is nothing a dialog could
  // call by mistake.
  EXPECT_FALSE(asked[0].pinAndRemember);
  // The author follows the side the message came from: the user's own name for the note, the other
  // person's for the incoming message.
  EXPECT_EQ(asked[0].author, "Anna");
  EXPECT_EQ(asked[1].visibility, "");
  EXPECT_FALSE(asked[1].canRemember);
  EXPECT_EQ(asked[1].author, "Bob");
  EXPECT_TRUE(told.empty());
}

TEST_F(MessageActionsTest, SavingTellsWhereTheCopiesWentOrWhyNot) {
  const std::vector<int64_t> ids = post(1);
  runStep(state->historyState().openChat(bot));
  auto actions = actionsFor(bot);
  runStep(actions->saveToSaved({held(bot, ids[0])}));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].text, "Đã lưu vào Tin nhắn lưu trữ");
  EXPECT_EQ(told[0].action, "Mở");
  std::vector<int64_t> opened;
  // The action opens nothing itself; it raises a request carrying the chat's id. The listener
  // captures a local, so it is disconnected once checked.
  sigc::connection listening = state->sections().openRequests().connect([&](int64_t chat) { opened.push_back(chat); });
  lastAction();
  EXPECT_EQ(opened, std::vector<int64_t>{anna.id}) << "Mở opens the saved-messages chat";
  listening.disconnect();

  ChatMessage withFile = held(bot, ids[0]);
  // failNext also scripts a successful answer. One message is saved but the notice speaks of two
  // files, so the number comes from the answer's copying field. No copy exists yet, and no open
  // action is offered.
  service.failNext("POST", "/api/v1/saved/save", 200, {}, Json{{"messages", Json::array()}, {"copying", 2}});
  runStep(actions->saveToSaved({withFile}));
  EXPECT_EQ(told.back().text, "Đang chép 2 tệp…, tin sẽ hiện khi xong");
  EXPECT_EQ(told.back().action, std::nullopt);

  // The code message_gone selects a fixed text over the server's wording. The 500 below has no
  // code, so its error text is shown as it came.
  service.failNext("POST", "/api/v1/saved/save", 404, {}, Json{{"error", "Không thấy"}, {"code", "message_gone"}});
  runStep(actions->saveToSaved({withFile}));
  EXPECT_EQ(told.back().text, "Tin gốc không còn");
  EXPECT_TRUE(told.back().warning);
  service.failNext("POST", "/api/v1/saved/save", 500, {}, Json{{"error", "Máy chủ hỏng."}});
  runStep(actions->saveToSaved({withFile}));
  EXPECT_EQ(told.back().text, "Máy chủ hỏng.");
}

TEST_F(MessageActionsTest, AddingAContactNamesThePersonOrTellsTheRefusal) {
  auto actions = actionsFor(bob);
  runStep(actions->addContact());
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].text, "Đã thêm Bob vào liên hệ");
  EXPECT_FALSE(told[0].warning);
  // A refusal shows the server's text with the warning set, and the person's name is not used.
  service.failNext("PUT", "/api/v1/contacts/" + std::to_string(bob), 403, {}, Json{{"error", "Không được."}});
  runStep(actions->addContact());
  EXPECT_EQ(told.back().text, "Không được.");
  EXPECT_TRUE(told.back().warning);
}

TEST_F(MessageActionsTest, TheMenuHandsEachEntryToItsStepAndLeavesTheRestToTheScreen) {
  const std::vector<int64_t> ids = post(1);
  runStep(state->historyState().openChat(bot));
  std::vector<std::string> ran;
  MessageActions::Hooks hooks;
  // No shown hook is set here, yet the notice from saving is still expected, so a missing hook
  // must not silence notices.
  hooks.notice = [&](const std::string& text, bool, std::optional<NoticeAction>) { ran.push_back("notice " + text); };
  hooks.reply = [&](const std::vector<ChatMessage>&) { ran.push_back("reply"); };
  hooks.copy = [&](const std::vector<ChatMessage>&) { ran.push_back("copy"); };
  hooks.select = [&](const std::vector<ChatMessage>&) { ran.push_back("select"); };
  hooks.remove = [&](std::vector<ChatMessage> row) -> async::Task<void> {
    ran.push_back("delete " + std::to_string(row.size()));
    co_return;
  };
  MessageActions actions(*state, bot, std::move(hooks));
  const std::vector<ChatMessage> row{held(bot, ids[0])};
  for (const char* value : {"reply", "copy", "select", "delete"}) {
    // The test does not run this task itself, so the expected "delete 1" relies on the remove hook
    // starting within run().
    async::Task<void> started;
    EXPECT_TRUE(actions.run(value, row, &started)) << value;
  }
  async::Task<void> saving;
  // For saving, true means only that the entry was taken. The work is in the task, and its notice
  // comes last in the list once the task has been run.
  EXPECT_TRUE(actions.run("save", row, &saving));
  runStep(std::move(saving));
  async::Task<void> none;
  EXPECT_FALSE(actions.run("edit", row, &none)) << "the screen's own";
  // A known entry is refused too when the row is empty, and its hook is not called: the list below
  // holds a single reply.
  EXPECT_FALSE(actions.run("reply", {}, &none)) << "no messages";
  EXPECT_EQ(ran, (std::vector<std::string>{"reply", "copy", "select", "delete 1", "notice Đã lưu vào Tin nhắn lưu trữ"}));
}

}  // namespace
}  // namespace plimo::testing
