// What the rows of an assembled chat screen do in a real window over a real state signed in to the
// service double: a group's senders beside their messages, every entry of the message menu through
// the screen's one dispatch, a failed send's retry and discard, the ticks that follow the other
// side's read mark, the reply quote's jump and the hover reply button. Built under the address
// sanitizer too: the menus are opened, used and dropped here.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>

#include "app/records/chat_id.h"
#include "app/screens/chat/chat_screen.h"
#include "app/screens/chat/rows/reply_hover_button.h"
#include "app/screens/chat/rows/message_bubble.h"
#include "app/screens/chat/rows/message_context_menu.h"
#include "app/screens/chat/rows/rich_text_view.h"
#include "app/screens/chat/seen_by_sheet.h"
#include "app/state/chats/chats_state.h"
#include "app/state/events/live_events.h"
#include "app/state/outbox/outbox.h"
#include "tests/app/screens/chat/chat_rows_fixture.h"
#include "tests/support/gtk/widget_probe.h"
#include "app/state/groups/groups_state.h"
#include "app/state/history/history_state.h"
#include "app/state/pins/pins_state.h"
#include "app/state/sections/home_sections.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;
using chat::MessageBubble;

// Drives the chat screen the way a user would, with clicks, typed text and menu entries, then
// checks the outcome in three places: the row's widgets, the app's state and what the service
// double received. A test usually opens a chat, takes a message's id from message(), and passes it
// to choose(), which opens the row's menu through menuOf(); confirm() answers the dialog that may
// follow. group() has to run before anything is written as Minh, because it fills _minh, whose
// token signs those requests.
class ChatRowsWiringTest : public ChatRowsTest {
 protected:
  // Right-clicks the row of message `id` and waits for its menu.
  // Rows still moving (one that vanishes, a list that settles after a load) may slide away under the
  // pointer: a click that opened nothing is given again where the row is now.
  chat::MessageContextMenu& menuOf(int64_t id) {
    // Asks the pane afresh on each call, because openMenu() is null until a menu exists.
    auto open = [&] { return pane().openMenu() != nullptr && pane().openMenu()->isOpen(); };
    // The loop is skipped when a menu is already open, and that menu is returned whichever row it
    // belongs to. Close the menu of one row before asking for another's.
    for (int attempt = 0; attempt < 3 && !open(); ++attempt) {
      EXPECT_TRUE(settle([&] { return bubble(id) != nullptr && bubble(id)->get_mapped(); }));
      int x = 0;
      int y = 0;
      // clickAt() takes window coordinates, so a point 8 pixels inside the bubble's corner is
      // translated on each attempt.
      EXPECT_TRUE(bubble(id)->bubble().translate_coordinates(window, 8, 8, x, y));
      clickAt(window, x, y, 3);
      // The result is dropped on purpose: the loop's condition asks open() again, and the check
      // after the loop reports the failure.
      settle(open, 0ms, 3000ms);
    }
    EXPECT_TRUE(open()) << "the row's menu did not open";
    return *pane().openMenu();
  }
  void choose(int64_t id, const std::string& entry) {
    // ASSERT_NE leaves only this method when the entry is missing. The calling test runs on, so
    // the failure shows up here first and again at whatever the test waits for next.
    Gtk::Button* button = menuOf(id).entry(entry);
    ASSERT_NE(button, nullptr) << entry;
    button->clicked();
  }
  // Types the text into the composer's field and starts its send as Enter would.
  void sendTyped(const std::string& text) {
    typeText(screen->composer().field().textView(), text);
    // The step is begun, not run to its end, so a test can watch the row while the send is still
    // under way or failing.
    beginStep(screen->composer().send());
  }
  // Any popup on top of the navigator counts, so confirm() also needs the button's key to be found
  // before it goes on.
  bool dialogShown() { return navigator.top() != nullptr && navigator.top()->isPopup(); }
  void confirm(const char* button) {
    // The button is searched for under the host, not under the screen, as are the other dialogs
    // and sheets in these tests.
    ASSERT_TRUE(settle([&] { return dialogShown() && findKey(&host, button) != nullptr; }, 1000ms)) << button;
    finishMotion();
    dynamic_cast<Gtk::Button*>(findKey(&host, button))->clicked();
    // The dialog and its barrier have left before anything else is pressed.
    EXPECT_TRUE(settle([&] { return !dialogShown(); }, 2000ms)) << "the dialog stays";
  }

  // A group of Anna's with Minh in it; its chat id.
  int64_t group() {
    // Kept in the fixture because write() needs the account's token later, not just its id.
    _minh = service.createAccount("minh", "Minh Trần");
    // The group belongs to whoever is signed in at this moment: Anna by default, Cara in the test
    // that signs in as her first.
    return run(state->groups().createGroup("Nhóm đi chơi", std::nullopt, {_minh.id}))->get().id;
  }
  std::string groupMessages(int64_t chat) const {
    // A group's chat id is the negative of the base plus the group's own id, and this undoes it.
    // Were the base 1000, chat -1007 would give 1007 - 1000 = 7 and the path
    // /api/v1/groups/7/messages.
    return "/api/v1/groups/" + std::to_string(-chat - kGroupChatBase) + "/messages";
  }
  // The newest message of the chat with this text, once the state holds it.
  std::optional<ChatMessage> message(int64_t chat, const std::string& text) {
    // Stays empty if the text never turns up in time. A pending message matches too, so tests that
    // need the row as the server confirmed it check pending themselves.
    std::optional<ChatMessage> found;
    settle([&] {
      // This local iterator hides the fixture's window inside the lambda.
      auto window = state->chatsState().history().find(chat);
      if (window == state->chatsState().history().end()) return false;
      for (const ChatMessage& m : window->second) {
        // The loop does not stop at a match, so of several messages with the same text the last
        // one in the history's order wins. That matters where an echo repeats the user's words.
        if (m.text == text) found = m;
      }
      return found.has_value();
    }, 2000ms);
    return found;
  }
  // The texts of the user's own messages the double holds in the chat the app knows as `chat`.
  std::vector<std::string> serverTexts(int64_t chat) {
    std::vector<std::string> texts;
    // Read through the double's control path and not from the app's state, so the answer shows
    // what really arrived.
    const nlohmann::json chats = service.control("GET", "/_control/chats?account=" + std::to_string(anna.id));
    for (const nlohmann::json& c : chats["chats"]) {
      // The double numbers chats its own way; seen_as is the id this account's app uses for the
      // same chat. The match is made on seen_as, and the messages are then fetched by the double's
      // id.
      if (c["seen_as"] != chat) continue;
      const std::string path = "/_control/chats/" + std::to_string(c["id"].get<int64_t>()) + "/messages";
      const nlohmann::json messages = service.control("GET", path);
      for (const nlohmann::json& m : messages["messages"]) {
        // Only Anna's messages are kept. In Lan's chat this drops "chào Anna", so after one
        // successful send the list is exactly that one text, and a send that arrived twice would
        // show as two entries.
        if (m["from"] == anna.id) texts.push_back(m["text"].get<std::string>());
      }
    }
    return texts;
  }
  std::optional<ChatMessage> pendingIn(int64_t chat, const std::string& text) {
    // Looks once and does not wait, so callers poll it inside settle(). at() throws for a chat the
    // history does not hold, so the chat must be open already.
    for (const ChatMessage& m : state->chatsState().history().at(chat)) {
      if (m.pending && m.text == text) return m;
    }
    return std::nullopt;
  }

  // Empty until group() or a test creates the account.
  DevService::Account _minh;
};

// ---- Group senders ---------------------------------------------------------------------------------------

TEST_F(ChatRowsWiringTest, AGroupsIncomingRowsCarryTheirSendersNameAndAvatarAndOwnRowsNeither) {
  const int64_t chat = group();
  const int64_t first = write(_minh, groupMessages(chat), "chào cả nhà");
  // Two messages in succession from one sender form a run, which puts the name and the avatar on
  // different rows. With a single message both would sit on the same row and their placing would
  // go unchecked.
  const int64_t second = write(_minh, groupMessages(chat), "đi đâu đây?");
  open(chat);
  runStep(state->outbox().send(chat, "đi biển", {}));
  const int64_t mine = message(chat, "đi biển")->id;
  ASSERT_TRUE(settle([&] { return bubble(second) != nullptr && bubble(mine) != nullptr; }, 1000ms));
  // The name on the run's first row, the avatar beside its last; the user's own row has neither.
  EXPECT_EQ(labelIn(first, "sender-name"), "Minh Trần");
  // The avatar's name ends in the message id, so finding it proves that it belongs to this very
  // row.
  EXPECT_EQ(findWidget(*bubble(second), [&](Gtk::Widget& w) { return w.get_name() == "writer-" + std::to_string(second); })
                != nullptr,
            true);
  EXPECT_EQ(labelIn(mine, "sender-name"), "<none>");
  // Searched by prefix, so an avatar carrying any message's id would be found and fail the test.
  EXPECT_EQ(findWidget(*bubble(mine), [](Gtk::Widget& w) { return w.get_name().find("writer-") == 0; }), nullptr);
}

// ---- The message menu ---------------------------------------------------------------------------------------

TEST_F(ChatRowsWiringTest, AnOwnGroupMessageOffersSelectSaveCopyAndDeleteAndTheyRun) {
  const int64_t chat = group();
  write(_minh, groupMessages(chat), "chào cả nhà");
  open(chat);
  runStep(state->outbox().send(chat, "đi biển", {}));
  runStep(state->outbox().send(chat, "mang ô", {}));
  const int64_t second = message(chat, "mang ô")->id;

  // The keys are copied out and the menu stays open, which is why the copy entry below is pressed
  // through openMenu() without another right click.
  std::vector<std::string> keys = menuOf(second).keys();
  for (const char* wanted : {"bubble-select", "bubble-reply", "bubble-save", "bubble-copy", "bubble-delete"}) {
    EXPECT_NE(std::find(keys.begin(), keys.end(), wanted), keys.end()) << wanted;
  }
  EXPECT_EQ(keys.front(), "bubble-select");
  EXPECT_EQ(std::find(keys.begin(), keys.end(), "bubble-edit"), keys.end()) << "group messages are not edited here";
  pane().openMenu()->entry("bubble-copy")->clicked();
  ASSERT_TRUE(settle([&] { return notice() == "Đã sao chép tin nhắn"; }, 500ms)) << notice();
  // GTK runs the main loop while it waits for the clipboard's text, so the copy is read back as
  // another program would read it.
  EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), "mang ô");
  finishMotion();

  // Saved into the saved-messages chat, told with its open button.
  choose(second, "bubble-save");
  // Only the beginning of the notice is compared.
  ASSERT_TRUE(settle([&] { return notice().find("Đã lưu vào Tin nhắn lưu trữ") == 0; }, 1000ms)) << notice();
  finishMotion();

  // The menu's own "Xoá" asks, and deletes the row it was opened on.
  choose(second, "bubble-delete");
  confirm("confirm-ok");
  ASSERT_TRUE(settle([&] { return state->historyState().isDeleted(chat, second); }, 2000ms)) << notice();
  // The state saying "deleted" is not enough: the log must show one request that names this
  // message alone, not the other own message or Minh's.
  const std::vector<LoggedRequest> deletes = service.requestsTo("POST", groupMessages(chat) + "/delete");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes.front().json()["ids"], nlohmann::json::array({second}));
}

TEST_F(ChatRowsWiringTest, TheDeleteQuestionOfAGroupSaysEveryMessageGoesForEveryoneTheUsersOwnToo) {
  const int64_t chat = group();
  const int64_t minhs = write(_minh, groupMessages(chat), "chào cả nhà");
  open(chat);
  runStep(state->outbox().send(chat, "đi biển", {}));
  const int64_t mine = message(chat, "đi biển")->id;
  const std::string body =
      "Tin sẽ biến mất khỏi chat này trên mọi thiết bị của anh/chị. Không hoàn tác được.\n\n"
      "Tin sẽ bị xoá cho mọi người trong nhóm.";
  // Both rounds expect the same text, so in a group the question must not depend on who wrote the
  // message. Each round cancels, which leaves the rows in place for the next one.
  for (const int64_t id : {minhs, mine}) {
    SCOPED_TRACE(id == mine ? "the user's own message" : "Minh's message");
    // A right click on the words of the row.
    ASSERT_TRUE(settle([&] { return bubble(id) != nullptr && bubble(id)->get_mapped(); }, 1000ms));
    // menuOf() clicks near the bubble's corner. Here the click lands on the label itself, 4 pixels
    // in and at half its height, so the menu has to open from the words as well.
    Gtk::Label& words = *bubble(id)->text()->paragraphs().at(0);
    int x = 0;
    int y = 0;
    ASSERT_TRUE(words.translate_coordinates(window, 4, words.get_allocated_height() / 2, x, y));
    clickAt(window, x, y, 3);
    ASSERT_TRUE(settle([&] { return pane().openMenu() != nullptr && pane().openMenu()->isOpen(); }, 0ms, 3000ms));
    ASSERT_NE(pane().openMenu()->entry("bubble-delete"), nullptr);
    pane().openMenu()->entry("bubble-delete")->clicked();
    ASSERT_TRUE(settle([&] { return dialogShown(); }, 1000ms));
    auto* text = dynamic_cast<Gtk::Label*>(findWidget(host, [](Gtk::Widget& w) {
      return dynamic_cast<Gtk::Label*>(&w) != nullptr && w.get_style_context()->has_class("confirm-message");
    }));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text->get_text()), body);
    if (id == mine) {
      finishMotion();
      saveScreenshot(window, "chat-group-delete-question");
    }
    confirm("confirm-cancel");
    finishMotion();
  }
  // Checked once after the loop, so it covers the cancelled question of both messages.
  EXPECT_TRUE(service.requestsTo("POST", groupMessages(chat) + "/delete").empty()) << "cancelling deletes nothing";
}

TEST_F(ChatRowsWiringTest, ChooseFromTheMenuStartsSelectionAndTheBarsDeleteDeletesTheRow) {
  const int64_t chat = group();
  open(chat);
  runStep(state->outbox().send(chat, "đi biển", {}));
  runStep(state->outbox().send(chat, "mang ô", {}));
  const int64_t first = message(chat, "đi biển")->id;

  // "Chọn" enters selection with the row; the bar's delete asks, then deletes it on the server.
  choose(first, "bubble-select");
  ASSERT_TRUE(settle([&] { return screen->chatSelection().selection().active(); }, 500ms));
  EXPECT_EQ(screen->chatSelection().selection().ids(), std::set<int64_t>{first});
  // Looked up once; the wait below is only for it to show. The widget therefore has to be in the
  // screen by the time selection is active.
  Gtk::Widget* remove = findKey(screen, "selection-delete");
  ASSERT_TRUE(settle([&] { return remove != nullptr && shown(remove); }, 500ms));
  dynamic_cast<Gtk::Button*>(remove)->clicked();
  confirm("confirm-ok");
  ASSERT_TRUE(settle([&] { return state->historyState().isDeleted(chat, first); }, 2000ms)) << notice();
  const std::vector<LoggedRequest> deletes = service.requestsTo("POST", groupMessages(chat) + "/delete");
  ASSERT_EQ(deletes.size(), 1u);
  // The second message was never selected, so its id must not travel with the request.
  EXPECT_EQ(deletes.back().json()["ids"], nlohmann::json::array({first}));
  EXPECT_EQ(notice(), "Đã xoá 1 tin");
  // The test does not close the selection itself: the finished deletion has to end it.
  EXPECT_FALSE(screen->chatSelection().selection().active());
}

TEST_F(ChatRowsWiringTest, TheSeenByEntryOfAnOwnGroupMessageOpensItsSheet) {
  // Readers are listed for an account with group reads.
  service.createAccount("cara", "Cara", nlohmann::json{{"features", {{"group_files", true}}}});
  // The session starts as Anna's, so she is signed out first. group() below then creates the group
  // as Cara, which makes the message sent there her own.
  runStep(state->signOut());
  signIn("cara");
  const int64_t chat = group();
  open(chat);
  runStep(state->outbox().send(chat, "ai xem chưa?", {}));
  const int64_t mine = message(chat, "ai xem chưa?")->id;
  // Checks the precondition of the menu entry by itself, so a group that does not qualify fails
  // here and not as a missing "bubble-seen".
  ASSERT_TRUE(chat::canShowSeenBy(*state, chat)) << "the double's group qualifies for the list";
  choose(mine, "bubble-seen");
  ASSERT_TRUE(settle([&] { return findKey(&host, "seen-by-sheet") != nullptr; }, 1000ms));
  finishMotion();
  dynamic_cast<Gtk::Button*>(findKey(&host, "seen-close"))->clicked();
  ASSERT_TRUE(settle([&] { return findKey(&host, "seen-by-sheet") == nullptr; }, 1000ms));
}

// ---- Failed sends ---------------------------------------------------------------------------------------

TEST_F(ChatRowsWiringTest, AFailedSendShowsItsProblemRetriesUnderItsClientIdOnceAndIsDiscardedForGood) {
  const int64_t chat = lan();
  open(chat);
  const std::string path = "/api/v1/people/" + std::to_string(chat) + "/messages";
  // Every automatic try has to fail before the send is given up, so the rule stays in force until
  // clearRules().
  service.addRule(Rule{.method = "POST", .path = path, .times = 0, .status = 503});
  sendTyped("gửi lại nhé");
  std::optional<ChatMessage> kept;
  // The send keeps trying until its time is up; then the row shows what went wrong.
  ASSERT_TRUE(settle([&] {
    // Overwritten on every poll, so the id used to find the row's mark is that of the current
    // pending message.
    kept = pendingIn(chat, "gửi lại nhé");
    return kept && inRow(kept->id, "send-failed-mark") != nullptr;
  }, 400s, 60000ms)) << notice() << " " << bool(kept) << " " << service.requestsTo("POST", path).size();
  EXPECT_NE(inRow(kept->id, "send-retry"), nullptr);
  EXPECT_NE(inRow(kept->id, "send-discard"), nullptr);
  const std::vector<LoggedRequest> tries = service.requestsTo("POST", path);
  ASSERT_FALSE(tries.empty());
  // The retry has to repeat this id. Under a new one, a try that had reached the server before it
  // failed would look like a separate message.
  const auto clientId = tries.front().json()["client_id"];

  service.clearRules();
  // The failed tries are already copied into `tries`. With the log emptied, the count of one below
  // is the manual retry alone.
  service.clearLog();
  dynamic_cast<Gtk::Button*>(inRow(kept->id, "send-retry"))->clicked();
  // Compared as a whole list, so the text must have arrived exactly once.
  ASSERT_TRUE(settle([&] { return serverTexts(chat) == std::vector<std::string>{"gửi lại nhé"}; }, 2000ms));
  ASSERT_TRUE(settle([&] { return !pendingIn(chat, "gửi lại nhé"); }, 2000ms));
  const std::vector<LoggedRequest> retried = service.requestsTo("POST", path);
  ASSERT_EQ(retried.size(), 1u);
  EXPECT_EQ(retried.front().json()["client_id"], clientId);

  // Discarded: the row goes, the outbox forgets it, nothing reaches the server.
  service.addRule(Rule{.method = "POST", .path = path, .times = 0, .status = 503});
  sendTyped("bỏ đi");
  ASSERT_TRUE(settle([&] {
    kept = pendingIn(chat, "bỏ đi");
    return kept && inRow(kept->id, "send-discard") != nullptr;
  }, 400s));
  dynamic_cast<Gtk::Button*>(inRow(kept->id, "send-discard"))->clicked();
  // Both are needed: a row that vanished while the outbox still held the send could be followed by
  // a later try.
  ASSERT_TRUE(settle([&] { return !pendingIn(chat, "bỏ đi") && state->outbox().pendingSends().empty(); }, 1000ms));
  service.clearRules();
  // The condition never comes true, so this lets the whole time pass. With the rule gone, a send
  // the outbox had not really forgotten would now get through and appear in the list below.
  settle([] { return false; }, 120s, 500ms);
  EXPECT_EQ(serverTexts(chat), std::vector<std::string>{"gửi lại nhé"});
}

// ---- Ticks ---------------------------------------------------------------------------------------------------

TEST_F(ChatRowsWiringTest, AnOwnRowsTicksSayDeliveredThenSeenOnceThePersonReadIt) {
  const int64_t chat = lan();
  open(chat);
  sendTyped("đọc chưa?");
  std::optional<ChatMessage> sent;
  ASSERT_TRUE(settle([&] {
    sent = message(chat, "đọc chưa?");
    return sent && !sent->pending && inRow(sent->id, "sent-ticks") != nullptr;
  }, 2000ms));
  // Looks the widget up on each call, so it reads the row as it is now. It dereferences what
  // inRow() finds, so while the row may be changing, test inRow() for null first, as the wait
  // below does.
  auto ticks = [&] { return std::string(inRow(sent->id, "sent-ticks")->get_tooltip_text()); };
  EXPECT_EQ(ticks(), "Đã gửi");
  // Lan reads up to it: the read mark comes over the socket and the row shows both ticks.
  Answer read = service.call("POST", "/api/v1/people/" + std::to_string(anna.id) + "/read", {{"up_to", sent->id}},
                             {{"Authorization", "Bearer " + _lan.token}});
  ASSERT_EQ(read.status, 200u) << read.body;
  // The null check comes before ticks() in the condition, because the row may have no ticks
  // showing during a poll.
  ASSERT_TRUE(settle([&] { return inRow(sent->id, "sent-ticks") != nullptr && ticks() == "Đã xem"; }, 2000ms)) << ticks();
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(inRow(sent->id, "sent-ticks"))->get_text(), "✓✓");
}

TEST_F(ChatRowsWiringTest, ABotThatAnsweredATextShowsItReceivedIt) {
  const int64_t bot = service.createBot("vang", "echo").id;
  // The bot is created on the double after the app signed in, so its record is put into the state
  // by hand before its chat is opened.
  state->chatsState().bots().set(BotInfo::fromJson(nlohmann::json{{"id", bot}, {"username", "vang"}, {"name", "Vang"}}));
  open(bot);
  runStep(state->outbox().send(bot, "có ai không?", {}));
  std::optional<ChatMessage> sent;
  // The user's text, not the echo that repeats it.
  ASSERT_TRUE(settle([&] {
    // message() would not do here: it takes the last match, and the echo has the same text. The
    // fromBot test picks out the user's own message.
    auto window = state->chatsState().history().find(bot);
    if (window == state->chatsState().history().end()) return false;
    for (const ChatMessage& m : window->second) {
      if (m.text == "có ai không?" && !m.fromBot && !m.pending) sent = m;
    }
    return sent && inRow(sent->id, "sent-ticks") != nullptr;
  }, 2000ms));
  auto ticks = [&] { return std::string(inRow(sent->id, "sent-ticks")->get_tooltip_text()); };
  // The echo's own frame carries the bot's delivery mark.
  ASSERT_TRUE(settle([&] { return inRow(sent->id, "sent-ticks") != nullptr && ticks() == "Bot đã nhận"; }, 3000ms))
      << ticks();
  // The chat list says the same after signing in again.
  runStep(state->signOut());
  signIn("anna");
  // A chat without a mark counts as 0, which is below any sent id. The mark may also lie past the
  // message: for a sent id of 12, marks 12 and 13 pass, while 11 or none fails.
  EXPECT_GE(state->chatsState().botReadIds().count(bot) ? state->chatsState().botReadIds().at(bot) : 0, sent->id);
}

TEST_F(ChatRowsWiringTest, AVoiceMessageTheBotTranscribedIsNotMarkedEdited) {
  const int64_t bot = service.createBot("nghe", "echo").id;
  state->chatsState().bots().set(BotInfo::fromJson(nlohmann::json{{"id", bot}, {"username", "nghe"}, {"name", "Nghe"}}));
  open(bot);
  // Sent straight through the files API and not through the outbox; the row comes from what the
  // state then receives.
  const ChatMessage sent = finish(FilesApi::sendVoice(state->api(), voiceTake(bot, 3000)));
  // The bot's transcript comes as a change of the message.
  std::optional<ChatMessage> heard;
  ASSERT_TRUE(settle([&] {
    auto window = state->chatsState().history().find(bot);
    if (window == state->chatsState().history().end()) return false;
    for (const ChatMessage& m : window->second) {
      // Waiting for the finished transcript is what gives the check below its meaning: before the
      // change arrives the message would count as unedited anyway.
      if (m.id == sent.id && m.file && m.file->voice && m.file->voice->transcript.status == "ok") heard = m;
    }
    return heard && bubble(sent.id) != nullptr;
  }, 3000ms));
  EXPECT_FALSE(heard->edited);
  // The flag on the record and the drawn row are checked separately. The label is matched by part
  // of its text, so a time or other words beside the mark would not hide it.
  Gtk::Widget* mark = findWidget(*bubble(sent.id), [](Gtk::Widget& w) {
    auto* label = dynamic_cast<Gtk::Label*>(&w);
    return label != nullptr && std::string(label->get_text()).find("đã sửa") != std::string::npos;
  });
  EXPECT_EQ(mark, nullptr) << "no one edited it";
}

// A group of three: one reader is not all; the ticks say the same live and from the list.
TEST_F(ChatRowsWiringTest, AGroupMessagesTicksWaitForEveryMemberLiveAndFromTheList) {
  service.createAccount("cara", "Cara", nlohmann::json{{"features", {{"group_files", true}}}});
  runStep(state->signOut());
  signIn("cara");
  _minh = service.createAccount("minh", "Minh Trần");
  // This local account hides the fixture's lan() for the rest of the test.
  const DevService::Account lan = service.createAccount("lan2", "Lan Hồ");
  const int64_t chat = run(state->groups().createGroup("Ba người", std::nullopt, {_minh.id, lan.id}))->get().id;
  open(chat);
  runStep(state->outbox().send(chat, "mọi người đọc nhé", {}));
  const int64_t mine = message(chat, "mọi người đọc nhé")->id;
  std::vector<int64_t> seen;
  // Records each read mark as it arrives, so the test knows that Minh's was handled before it
  // looks at the ticks.
  sigc::connection heard = state->events().groupSeenMarks().connect([&](int64_t, int64_t upTo) { seen.push_back(upTo); });
  auto readAs = [&](const DevService::Account& who) {
    // The last 9 characters, "/messages", are cut off: /api/v1/groups/7/messages becomes
    // /api/v1/groups/7, and "/read" is added to it.
    Answer read = service.call("POST", groupMessages(chat).substr(0, groupMessages(chat).size() - 9) + "/read",
                               {{"up_to", mine}}, {{"Authorization", "Bearer " + who.token}});
    ASSERT_EQ(read.status, 200u) << read.body;
  };
  auto ticks = [&] { return std::string(inRow(mine, "sent-ticks")->get_tooltip_text()); };
  readAs(_minh);
  // Without this wait the next check could pass merely because Minh's mark had not come yet.
  ASSERT_TRUE(settle([&] { return !seen.empty(); }, 2000ms)) << "Minh's read frame";
  ASSERT_TRUE(settle([&] { return inRow(mine, "sent-ticks") != nullptr; }, 1000ms));
  EXPECT_EQ(ticks(), "Đã gửi") << "one of two readers";
  readAs(lan);
  ASSERT_TRUE(settle([&] { return ticks() == "Đã xem"; }, 2000ms)) << ticks();
  runStep(state->signOut());
  signIn("cara");
  // The group's mark is looked up under its chat id in the same map as the bots' marks. A missing
  // entry counts as 0 and fails.
  EXPECT_GE(state->chatsState().botReadIds().count(chat) ? state->chatsState().botReadIds().at(chat) : 0, mine) << "the list agrees";
  heard.disconnect();
}

TEST_F(ChatRowsWiringTest, TheSavedChatsRowsSaySaved) {
  // The saved-messages chat is the chat with oneself, so its id is the account's own. No one else
  // can read it, and its ticks have a wording of their own.
  const int64_t saved = anna.id;
  open(saved);
  runStep(state->outbox().send(saved, "ghi nhớ", {}));
  std::optional<ChatMessage> kept;
  ASSERT_TRUE(settle([&] {
    kept = message(saved, "ghi nhớ");
    return kept && !kept->pending && inRow(kept->id, "sent-ticks") != nullptr;
  }, 2000ms));
  EXPECT_EQ(std::string(inRow(kept->id, "sent-ticks")->get_tooltip_text()), "Đã lưu");
}

// ---- Quotes and the reply button ------------------------------------------------------------------------------

TEST_F(ChatRowsWiringTest, TappingAReplyQuoteJumpsToTheQuotedMessage) {
  const int64_t chat = lan();
  const std::string path = "/api/v1/people/" + std::to_string(anna.id) + "/messages";
  const int64_t quoted = write(_lan, path, "câu hỏi đầu tiên");
  // Forty rows between the question and the reply push the quoted message out of view, so that
  // there is something to jump to.
  for (int i = 0; i < 40; ++i) write(_lan, path, "tin số " + std::to_string(i));
  const int64_t reply = write(_lan, path, "trả lời câu đầu", quoted);
  // Read already: the chat opens at its newest end.
  runStep(state->historyState().openChat(chat));
  runStep(state->historyState().markRead(chat, reply));
  open(chat);
  ASSERT_TRUE(settle([&] { return inRow(reply, "reply-quote") != nullptr; }, 1000ms))
      << (bubble(reply) != nullptr);
  auto visible = [&] {
    const std::vector<int64_t> ids = pane().list().visibleMessageIds();
    return std::find(ids.begin(), ids.end(), quoted) != ids.end();
  };
  // If the quoted message were in view from the start, the last check would pass without any jump.
  ASSERT_FALSE(visible()) << "the quoted message starts out of view";
  click(*inRow(reply, "reply-quote"));
  ASSERT_TRUE(settle([&] { return visible(); }, 2000ms));
}

// The cursor the input window of `widget` (an event box drawing into its parent) sets.
GdkCursorType inputCursor(Gtk::Widget& widget) {
  // An event box without a visible window of its own reports its parent's window here. The input
  // window that carries the cursor is a child of that one.
  GdkWindow* parent = widget.get_window() ? widget.get_window()->gobj() : nullptr;
  // GDK owns the list that peek returns, so it must not be freed.
  for (GList* child = parent ? gdk_window_peek_children(parent) : nullptr; child; child = child->next) {
    gpointer owner = nullptr;
    gdk_window_get_user_data(static_cast<GdkWindow*>(child->data), &owner);
    // GTK stores the owning widget in a window's user data. Other widgets may have windows under
    // the same parent, and this picks out the one wanted.
    if (owner != widget.gobj()) continue;
    GdkCursor* cursor = gdk_window_get_cursor(static_cast<GdkWindow*>(child->data));
    return cursor ? gdk_cursor_get_cursor_type(cursor) : GDK_LEFT_PTR;
  }
  // Finding no input window gives the same answer as a window without a cursor: the plain arrow. A
  // test that expects the hand fails in both cases.
  return GDK_LEFT_PTR;
}

TEST_F(ChatRowsWiringTest, AQuoteThatJumpsShowsTheHandAsTheRowsComeIntoView) {
  const int64_t chat = lan();
  const std::string path = "/api/v1/people/" + std::to_string(anna.id) + "/messages";
  const int64_t quoted = write(_lan, path, "hỏi gì đó");
  const int64_t reply = write(_lan, path, "đáp lại", quoted);
  runStep(state->historyState().openChat(chat));
  runStep(state->historyState().markRead(chat, reply));
  open(chat);
  ASSERT_TRUE(settle([&] { return inRow(reply, "reply-quote") != nullptr && inRow(reply, "reply-quote")->get_mapped(); },
                     1000ms));
  // No pointer was moved over the quote, so the cursor must already be set when the row is first
  // mapped and not upon a later event.
  EXPECT_EQ(inputCursor(*inRow(reply, "reply-quote")), GDK_HAND2);
}

TEST_F(ChatRowsWiringTest, AForwardedCopyNamesItsOriginInWordsAloneAndDrawsItsSign) {
  const int64_t chat = lan();
  runStep(state->historyState().openChat(chat));
  const ChatMessage hello = *message(chat, "chào Anna");
  run(state->outbox().forwardTo(chat, {hello}, "fw-row"));
  open(chat);
  std::optional<ChatMessage> copy;
  ASSERT_TRUE(settle([&] {
    for (const ChatMessage& m : state->chatsState().history().at(chat)) {
      // The copy has the same text as the original in the same chat, so it is recognised by its
      // origin and not by its words.
      if (m.forwardFrom && !m.pending) copy = m;
    }
    return copy && inRow(copy->id, "forward-from") != nullptr;
  }, 2000ms));
  auto* line = dynamic_cast<Gtk::Label*>(inRow(copy->id, "forward-from"));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(std::string(line->get_text()), "Chuyển tiếp từ Lan Phạm");
  // The sign beside it is a glyph of the icon font, which screen readers do not hear.
  Gtk::Widget* sign = findWidget(*line->get_parent(), [](Gtk::Widget& w) {
    auto* label = dynamic_cast<Gtk::Label*>(&w);
    return label != nullptr && label->get_style_context()->has_class("plimo-icon");
  });
  ASSERT_NE(sign, nullptr);
  // The icon label's text is the glyph's name. That is why the origin line is compared in full
  // above: the word "forward" must not have slipped into it.
  EXPECT_EQ(std::string(dynamic_cast<Gtk::Label*>(sign)->get_text()), "forward");
}

TEST_F(ChatRowsWiringTest, TheHoverReplyButtonStartsAReplyToItsRow) {
  const int64_t chat = lan();
  open(chat);
  const int64_t hello = message(chat, "chào Anna")->id;
  Gtk::Widget* hover = nullptr;
  // The button exists in the row even when the pointer is elsewhere, and clicked() needs no
  // pointer. This test therefore covers only what the button does; when it shows is the next
  // test's matter.
  ASSERT_TRUE(settle([&] { return (hover = findKey(bubble(hello), "bubble-reply-hover")) != nullptr; }, 1000ms));
  dynamic_cast<Gtk::Button*>(hover)->clicked();
  ASSERT_TRUE(settle([&] { return screen->composer().replyTarget().has_value(); }, 500ms));
  EXPECT_EQ(screen->composer().replyTarget()->id, hello);
}

// The hover reply button shows while the pointer is over its row and goes when the pointer leaves,
// also when it leaves holding the button down (a text selection dragged out of the bubble).
TEST_F(ChatRowsWiringTest, TheHoverReplyButtonGoesWhenThePointerLeavesItsRow) {
  const int64_t chat = lan();
  open(chat);
  const int64_t hello = message(chat, "chào Anna")->id;
  ASSERT_TRUE(settle([&] { return findKey(bubble(hello), "bubble-reply-hover") != nullptr; }, 1000ms));
  auto hoverOf = [&]() -> chat::ReplyHoverButton* {
    Gtk::Widget* button = findKey(bubble(hello), "bubble-reply-hover");
    // The key is on the inner button while shown() belongs to the ReplyHoverButton, so the search
    // climbs from the one to the other.
    for (Gtk::Widget* at = button; at != nullptr; at = at->get_parent()) {
      if (auto* hover = dynamic_cast<chat::ReplyHoverButton*>(at)) return hover;
    }
    return nullptr;
  };
  ASSERT_NE(hoverOf(), nullptr);
  auto centre = [&] {
    chat::MessageBubble* row = bubble(hello);
    int x = 0, y = 0;
    // The area aimed at is the button's grandparent. The point lies at a third of its width and
    // half its height: for 300 by 40 pixels that is (100, 20), then translated to the window.
    Gtk::Widget& text = *findKey(row, "bubble-reply-hover")->get_parent()->get_parent();
    text.translate_coordinates(window, text.get_allocated_width() / 3, text.get_allocated_height() / 2, x, y);
    return std::pair<int, int>{x, y};
  };
  // Far from every row: the composer's side of the window.
  const int awayX = window.get_allocated_width() - 20;
  // Twenty pixels in from the bottom right corner: (780, 580) in a window of 800 by 600.
  const int awayY = window.get_allocated_height() - 20;
  struct Case {
    const char* name;
    std::function<void(int, int)> leave;
  };
  // The two ways of leaving are separate cases because GDK grabs the pointer for the pressed
  // window while a button is held, so the row learns of the leaving differently than after a plain
  // move.
  const std::vector<Case> cases = {
      {"moved away", [&](int, int) { movePointer(window, awayX, awayY); }},
      {"dragged out holding the button", [&](int x, int y) { mouseDrag(window, x, y, awayX, awayY); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Measured again for each case, since the row may have moved since the last one.
    const auto [x, y] = centre();
    movePointer(window, x, y);
    // The button has to show first, or its absence after leaving would prove nothing.
    ASSERT_TRUE(settle([&] { return hoverOf() != nullptr && hoverOf()->shown(); }, 0ms, 2000ms)) << "not shown";
    c.leave(x, y);
    EXPECT_TRUE(settle([&] { return hoverOf() != nullptr && !hoverOf()->shown(); }, 0ms, 2000ms))
        << "it stays on the row the pointer left";
  }
}

TEST_F(ChatRowsWiringTest, ASavedCopysOriginLineOpensTheChatItCameFrom) {
  const int64_t chat = lan();
  runStep(state->historyState().openChat(chat));
  const ChatMessage hello = *message(chat, "chào Anna");
  run(state->outbox().saveToSavedReply({hello}));
  std::vector<int64_t> asked;
  // Collects the chats the app is asked to open, so the tap is checked by its request.
  sigc::connection heard = state->sections().openRequests().connect([&](int64_t id) { asked.push_back(id); });
  open(anna.id);
  std::optional<ChatMessage> copy;
  Gtk::Widget* line = nullptr;
  ASSERT_TRUE(settle([&] {
    // The original in Lan's chat has the same text, but the search is confined to the saved chat
    // and so finds the copy.
    copy = message(anna.id, "chào Anna");
    return copy && (line = inRow(copy->id, "saved-from")) != nullptr;
  }, 2000ms));
  click(*line);
  ASSERT_TRUE(settle([&] { return !asked.empty(); }, 2000ms));
  // One tap must ask exactly once, and for Lan's chat rather than the saved one it was tapped in.
  EXPECT_EQ(asked, std::vector<int64_t>{chat});
  heard.disconnect();
}

TEST_F(ChatRowsWiringTest, APinnedMessageCarriesThePinMarkAndARememberedOneItsSecondMark) {
  const std::vector<int64_t> ids = post(2);
  open(bot);
  ASSERT_TRUE(settle([&] { return bubble(ids[1]) != nullptr; }, 1000ms));
  // Neither message is pinned yet, so the mark seen further down must come from the pin.
  EXPECT_EQ(inRow(ids[0], "pin-mark"), nullptr);
  runStep(state->pins().pinMessage(bot, ids[0]));
  ASSERT_TRUE(settle([&] { return inRow(ids[0], "pin-mark") != nullptr; }, 1000ms));
  EXPECT_EQ(inRow(ids[0], "pin-mark-remember"), nullptr);
  EXPECT_EQ(inRow(ids[1], "pin-mark"), nullptr) << "only the pinned row";
  // Pins the message that is already pinned, now with the remember flag. The second mark has to
  // appear on the row without an unpin in between.
  runStep(state->pins().pinMessage(bot, ids[0], true));
  ASSERT_TRUE(settle([&] { return inRow(ids[0], "pin-mark-remember") != nullptr; }, 1000ms));
}

// ---- Find ---------------------------------------------------------------------------------------------------

TEST_F(ChatRowsWiringTest, ControlFOpensFindAndEscapeClosesFindBeforeItTouchesTheComposer) {
  const int64_t chat = lan();
  open(chat);
  // The draft gives a misdirected Escape something to disturb, which the comparison after closing
  // find would reveal.
  typeText(screen->composer().field().textView(), "đang viết");
  pressKey(window, GDK_KEY_f, Gdk::CONTROL_MASK);
  ASSERT_TRUE(settle([&] { return screen->situation().findOpen; }, 500ms));
  finishMotion();
  pressKey(window, GDK_KEY_Escape);
  ASSERT_TRUE(settle([&] { return !screen->situation().findOpen; }, 500ms));
  finishMotion();
  EXPECT_EQ(screen->composer().text(), "đang viết") << "the first Escape only closed find";
  EXPECT_TRUE(shown(findKey(screen, "composer-tap-scope"))) << "the dock is back";
  EXPECT_TRUE(shown(&screen->headerBar())) << "the header is back";
  // Find again: the same keys open it once more.
  pressKey(window, GDK_KEY_f, Gdk::CONTROL_MASK);
  ASSERT_TRUE(settle([&] { return screen->situation().findOpen; }, 500ms));
}

}  // namespace
}  // namespace plimo::testing
