// The composer of a chat screen in a real window (overlay host, navigator, the chat screen as a page)
// over a real state signed in to the service double: sending from the field with its keys, the
// consent question and what a refusal puts back, failures the server reports, edits, drafts,
// suggestions and the file tray. Pictures go to <build>/shots.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <fstream>

#include "app/state/account/account_prefs.h"
#include "app/localisation/localisation.h"
#include "app/localstores/incoming_file.h"
#include "app/records/chat_id.h"
#include "app/screens/chat/chat_screen.h"
#include "app/screens/chat/rows/message_context_menu.h"
#include "app/state/chats/chats_state.h"
#include "app/state/deletes/deletes_state.h"
#include "app/state/events/live_events.h"
#include "app/state/files/file_outbox.h"
#include "app/state/groups/groups_state.h"
#include "app/state/outbox/outbox.h"
#include "app/state/people/people_state.h"
#include "app/state/prefs/prefs_state.h"
#include "tests/app/screens/chat/chat_page_fixture.h"
#include "tests/support/gtk/clipboard_uris.h"
#include "tests/support/gtk/top_notice_text.h"
#include "tests/support/gtk/widget_probe.h"
#include "tests/support/test_picture.h"
#include "toolkit/navigator.h"
#include "toolkit/overlay_host.h"
#include "toolkit/page_route.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;
using chat::ChatScreen;
using chat::ComposerView;

// Fixture for the composer tests. A send shows in three places that the tests compare: the
// composer's own text, the staged copies in the client state, and the messages the double holds.
// The helpers read the current `screen` and its bot chat, so open() has to run before those that
// touch the field. Consent is not given by default; a test that wants a message to leave at once
// calls consentGiven() first, while one about the consent question leaves it out.
class ComposerViewTest : public ChatPageTest {
 protected:
  ComposerView& composer() { return screen->composer(); }
  Gtk::TextView& field() { return composer().field().textView(); }
  void type(const std::string& text) { typeText(field(), text); }
  // The key goes to the window, not to the text view, so keyboard focus decides who receives it;
  // without the grab, Return could land on the button clicked last.
  void enter(Gdk::ModifierType modifiers = Gdk::ModifierType(0)) {
    field().grab_focus();
    pressKey(window, GDK_KEY_Return, modifiers);
  }
  // Answers the consent question the screen shows ("confirm-ok" or "confirm-cancel").
  void answer(const char* button) {
    // The button does not exist until the question is built, hence the null test before shown(). A
    // fatal assertion inside a helper ends the helper alone, so after a failure here the calling
    // test still runs on.
    ASSERT_TRUE(settle([&] { return findKey(&navigator, button) != nullptr && shown(findKey(&navigator, button)); },
                       1000ms));
    // The predicate is never true, so this call lets its time run out instead of ending early.
    // Later tests use the same form wherever something must be given a chance to happen.
    settle([] { return false; }, 400ms, 50ms);
    // clicked() emits the button's signal directly, without a pointer press, so the result does
    // not depend on where the question is drawn. The key must name a Gtk::Button, since the cast
    // is used unchecked.
    dynamic_cast<Gtk::Button*>(findKey(&navigator, button))->clicked();
  }
  // Waits for the consent to be stored before returning, so that the next Enter sends without
  // raising the question.
  void consentGiven() { runStep(state->prefsState().giveConsent(bot))->get(); }
  // The texts of the user's own messages the double holds in the bot chat, in order.
  std::vector<std::string> ownTexts() {
    // Asks the double, not the client state: a text counts here once the server side has it, and
    // staged copies never do. Filtering by sender leaves out what post() wrote in the bot's name.
    std::vector<std::string> texts;
    // The control routes name the chat by chatKey(), while the client's own routes, as in
    // messagesPath(), name it by the bot's id. The two are not interchangeable.
    nlohmann::json list = service.control("GET", "/_control/chats/" + std::to_string(chatKey()) + "/messages");
    for (const auto& m : list["messages"]) {
      if (m["from"].get<int64_t>() == anna.id) texts.push_back(m["text"].get<std::string>());
    }
    return texts;
  }
  // Returns copies of the messages still marked pending. A chat with no history entry yet gives an
  // empty list, so this can be polled before anything is loaded.
  std::vector<ChatMessage> staged() {
    std::vector<ChatMessage> out;
    auto found = state->chatsState().history().find(bot);
    if (found == state->chatsState().history().end()) return out;
    for (const ChatMessage& m : found->second) {
      if (m.pending) out.push_back(m);
    }
    return out;
  }
  // Returns a copy, which stays usable after the state changes. An id that is not in the history
  // records a failure and yields a default message, so the test goes on and reports its later
  // checks too; the chat itself must already have an entry.
  ChatMessage loaded(int64_t id) {
    for (const ChatMessage& m : state->chatsState().history().at(bot)) {
      if (m.id == id) return m;
    }
    ADD_FAILURE() << "message " << id << " is not loaded";
    return {};
  }
  // The route the client posts to, used both to arm refusals and to count requests; an edit adds
  // "/<message id>" to it.
  std::string messagesPath() const { return "/api/v1/chats/" + std::to_string(bot) + "/messages"; }

  // Account ids are given out by the double, so these stay 0 until a test creates the account and
  // stores its id.
  int64_t lan = 0;
  int64_t minh = 0;
};

// ---- Sending from the field ---------------------------------------------------------------------------

TEST_F(ComposerViewTest, TwoFastEntersGiveTwoMessagesTheDoubleReceivesInOrder) {
  // Consent comes first, because otherwise the first Enter would open the question and the second
  // text would be typed behind it.
  consentGiven();
  open(bot);
  type("một");
  enter();
  type("hai");
  enter();
  // Both are on screen at once as staged copies, before the double answered either.
  EXPECT_EQ(composer().text(), "");
  // Both conditions are needed. The double may hold both texts while the client still shows a
  // staged copy, and the test is over when each copy has given way to the sent message.
  ASSERT_TRUE(settle([&] { return ownTexts().size() == 2 && staged().empty(); }, 2000ms));
  // The order is the point: nothing waits between the two Enters, so the second send starts while
  // the first may still be under way, and must not overtake it.
  EXPECT_EQ(ownTexts(), (std::vector<std::string>{"một", "hai"}));
  saveScreenshot(window, "composer-two-sends");
}

TEST_F(ComposerViewTest, EnterSendsOrBreaksTheLineByTheAccountSetting) {
  consentGiven();
  open(bot);
  // Shift+Enter always breaks the line.
  type("a");
  // Return with Shift is typed into the field as a line break, so "a" and "b" end up in one
  // message, sent by Ctrl+Enter below.
  enter(Gdk::SHIFT_MASK);
  type("b");
  EXPECT_EQ(composer().text(), "a\nb");
  enter(Gdk::CONTROL_MASK);
  ASSERT_TRUE(settle([&] { return ownTexts().size() == 1; }, 2000ms));
  EXPECT_EQ(ownTexts().front(), "a\nb");

  // With "enter_sends" off Enter breaks the line and only Ctrl+Enter sends.
  runStep(state->accountPrefs().saveSettings({{"enter_sends", false}}))->get();
  type("c");
  enter();
  type("d");
  EXPECT_EQ(composer().text(), "c\nd");
  // Still the one message from the first half. If Enter had sent "c" by itself, the field above
  // would hold just "d".
  EXPECT_EQ(ownTexts().size(), 1u);
  enter(Gdk::CONTROL_MASK);
  ASSERT_TRUE(settle([&] { return ownTexts().size() == 2; }, 2000ms));
  EXPECT_EQ(ownTexts().back(), "c\nd");
}

TEST_F(ComposerViewTest, ARefusedConsentRemovesTheStagedCopyAndRestoresTextAndReply) {
  // No consent is given in this test. The message is posted before the chat opens, so it is
  // already loaded when the reply starts.
  const std::vector<int64_t> ids = post(1);
  open(bot);
  composer().startReply(loaded(ids[0]));
  ASSERT_TRUE(composer().replyTarget().has_value());
  type("  xin chào ");
  enter();
  // Staged at once, with the reply gone from the composer while the question is open.
  ASSERT_EQ(staged().size(), 1u);
  // The staged copy holds the trimmed text, "  xin chào " becoming "xin chào", but the composer
  // has to remember the text as typed for the case of a refusal.
  EXPECT_EQ(staged().front().text, "xin chào");
  EXPECT_FALSE(composer().replyTarget().has_value());
  saveScreenshot(window, "composer-consent-question");
  // A word typed while the question is open stays after the restored text.
  type("thêm");
  answer("confirm-cancel");
  // The refusal undoes the send in two steps, removing the staged copy and putting the reply back,
  // so the wait covers both before the text is compared.
  ASSERT_TRUE(settle([&] { return staged().empty() && composer().replyTarget().has_value(); }, 1000ms));
  // The restored text comes back with its outer spaces, then a line break, then the word typed
  // meanwhile. Neither piece may overwrite the other.
  EXPECT_EQ(composer().text(), "  xin chào \nthêm");
  EXPECT_EQ(composer().replyTarget()->id, ids[0]);
  EXPECT_TRUE(ownTexts().empty());
  // Not even a failed request may exist: the question is settled before anything is posted.
  EXPECT_TRUE(service.requestsTo("POST", messagesPath()).empty());
  saveScreenshot(window, "composer-consent-refused");
}

TEST_F(ComposerViewTest, AReplyGoesOutWithItsTargetAndTheSentRowShowsTheQuote) {
  consentGiven();
  const std::vector<int64_t> ids = post(1);
  open(bot);
  composer().startReply(loaded(ids[0]));
  type("đáp lại");
  enter();
  // The reply target leaves the composer as soon as the message is staged, before the server has
  // answered, so a second message typed right away would not carry it too.
  EXPECT_FALSE(composer().replyTarget().has_value());
  ASSERT_TRUE(settle([&] { return ownTexts().size() == 1 && staged().empty(); }, 2000ms));
  nlohmann::json list = service.control("GET", "/_control/chats/" + std::to_string(chatKey()) + "/messages");
  // The double stores the target's id with the message, which proves that the reply reached the
  // server and is not just drawn locally.
  EXPECT_EQ(list["messages"].back()["reply_to"], ids[0]);
  // The sent row carries the quote of the message it answers.
  ASSERT_TRUE(settle([&] { return shown(key("reply-quote")); }, 1000ms));
  // The quote can be pressed, so assistive technology has to meet it as a button and not as plain
  // text.
  EXPECT_EQ(key("reply-quote")->get_accessible()->get_role(), Atk::ROLE_PUSH_BUTTON);
  saveScreenshot(window, "composer-reply-sent");
}

TEST_F(ComposerViewTest, AReplyTheServerNoLongerHasIsClearedWithItsText) {
  consentGiven();
  const std::vector<int64_t> ids = post(1);
  open(bot);
  composer().startReply(loaded(ids[0]));
  ASSERT_TRUE(settle([&] { return shown(key("reply-card")); }));
  // "m0" is the text post() gives its first message; the card shows the text of the message being
  // answered.
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(key("reply-card-text"))->get_text(), "m0");
  saveScreenshot(window, "composer-reply-card");
  // Armed before Enter, because the send goes out at once. The code matters, not just the status:
  // another 400 in these tests, with the code "bad_request", shows the server's own sentence,
  // while this one gets the app's sentence about the lost reply.
  service.failNext("POST", messagesPath(), 400, {},
                   {{"error", "reply target gone"}, {"code", "reply_not_found"}});
  type("trả lời");
  enter();
  const std::string gone = "Tin được trả lời không còn nữa — bấm Gửi để gửi không kèm trả lời.";
  ASSERT_TRUE(settle([&] { return notice() == gone; }, 3000ms)) << notice();
  EXPECT_NE(findByKey(host, "top-notice-warning"), nullptr) << "a refused send shows the warning look";
  EXPECT_EQ(findByKey(host, "top-notice-done"), nullptr);
  // The reply must go, since a second press of Send would otherwise name the same missing message
  // and be refused again.
  EXPECT_FALSE(composer().replyTarget().has_value());
  EXPECT_FALSE(shown(key("reply-card")));
  saveScreenshot(window, "composer-reply-gone");
}

TEST_F(ComposerViewTest, AnEditKeepsTheDraftAndSavingItShowsTheEditedNotice) {
  consentGiven();
  open(bot);
  type("cũ");
  enter();
  ASSERT_TRUE(settle([&] { return ownTexts().size() == 1 && staged().empty(); }, 2000ms));
  const ChatMessage sent = state->chatsState().history().at(bot).back();
  // A draft with a selection is typed, then the edit starts over it.
  type("nháp");
  // Offsets in a text buffer count characters, not bytes, and the end is excluded: 1 to 3 in
  // "nháp" selects "há". The accented letter would shift the numbers if bytes were counted.
  field().get_buffer()->select_range(field().get_buffer()->get_iter_at_offset(1),
                                     field().get_buffer()->get_iter_at_offset(3));
  composer().startEdit(sent);
  EXPECT_EQ(composer().text(), "cũ");
  EXPECT_TRUE(shown(key("edit-bar")));
  EXPECT_TRUE(screen->situation().editing);
  saveScreenshot(window, "composer-editing");
  // Cancel brings the draft back with its selection.
  dynamic_cast<Gtk::Button*>(key("edit-cancel"))->clicked();
  // The edit borrows the field, so the draft has to be kept aside together with its selection and
  // put back by the cancel.
  EXPECT_EQ(composer().text(), "nháp");
  Gtk::TextIter start, end;
  field().get_buffer()->get_selection_bounds(start, end);
  EXPECT_EQ(start.get_offset(), 1);
  EXPECT_EQ(end.get_offset(), 3);
  // The stored draft never is the edited text.
  EXPECT_EQ(state->accountPrefs().draftFor(bot), "nháp");

  // The second round takes the other way out of an edit: it is saved instead of cancelled, and the
  // same draft has to return.
  composer().startEdit(sent);
  // set_text replaces the whole buffer, so the saved text is "mới" and not an addition to "cũ".
  field().get_buffer()->set_text("mới");
  enter();
  ASSERT_TRUE(settle([&] { return notice() == "Đã sửa tin"; }, 2000ms)) << notice();
  EXPECT_FALSE(composer().editing());
  EXPECT_EQ(composer().text(), "nháp");
  // One request for this message's id shows that the cancelled first round sent nothing and that
  // Enter saved just once.
  EXPECT_EQ(service.requestsTo("PUT", messagesPath() + "/" + std::to_string(sent.id)).size(), 1u);
}

TEST_F(ComposerViewTest, AnErasedEditCannotBeSaved) {
  consentGiven();
  open(bot);
  type("x");
  enter();
  ASSERT_TRUE(settle([&] { return ownTexts().size() == 1 && staged().empty(); }, 2000ms));
  composer().startEdit(state->chatsState().history().at(bot).back());
  // Blank but not empty: the rule looks at the trimmed text, so three spaces count as erased.
  field().get_buffer()->set_text("   ");
  EXPECT_FALSE(composer().sendButton().get_sensitive());
  // Enter is another way to save beside the button, so greying out the button is not enough; the
  // key has to be refused as well.
  enter();
  // That no request is made cannot be waited for, so a wrong save is given time to show up in the
  // log before the log is checked.
  settle([] { return false; }, 300ms, 100ms);
  EXPECT_TRUE(composer().editing());
  EXPECT_TRUE(service.requestsTo("PUT", messagesPath() + "/" + std::to_string(state->chatsState().history().at(bot).back().id)).empty());
}

TEST_F(ComposerViewTest, TheStartButtonSendsStartThroughTheComposer) {
  consentGiven();
  // A group with no other members and no messages yet: the state in which the chat offers its
  // start button.
  const int64_t group = run(state->groups().createGroup("Nhóm", std::nullopt, {}))->get().id;
  // A group's chat id is negative and offset by the base: group 7 has the id -(kGroupChatBase +
  // 7). Adding the base and changing the sign gives back 7, the number the group routes use.
  const std::string groupMessages = "/api/v1/groups/" + std::to_string(-(group + kGroupChatBase)) + "/messages";
  open(group);
  ASSERT_TRUE(settle([&] { return shown(key("start-chat")); }, 1000ms));
  click(*key("start-chat"));
  // Looks for the request at the group's route, because the button has no field text to compare:
  // the press itself makes the composer send.
  ASSERT_TRUE(settle([&] { return !service.requestsTo("POST", groupMessages).empty(); }, 2000ms));
}

// ---- Drafts ---------------------------------------------------------------------------------------------

TEST_F(ComposerViewTest, TypingThenAnIdleSpellSavesTheDraftOnce) {
  open(bot);
  const std::string draftPath = "/api/v1/drafts/" + std::to_string(bot);
  // The counts below are taken relative to this one, so a draft request made before the typing
  // does not disturb them.
  const size_t before = service.requestsTo("PUT", draftPath).size();
  type("nh");
  // The clock is moved by hand, so the times are exact. "nh" is typed at 0 ms and "áp" at 500 ms;
  // a timer that ran from the first key would fire at 800 ms, one restarted by the last key at
  // 1300 ms.
  advance(clock, 500ms);
  type("áp");
  // 800 ms after the last key, not after the first.
  advance(clock, 799ms);
  pump();
  // Now 1299 ms have passed: long past 800 ms from the first key, but 1 ms short of it from the
  // last. Nothing is stored yet, neither at the server nor in the client.
  EXPECT_EQ(service.requestsTo("PUT", draftPath).size(), before);
  EXPECT_EQ(state->accountPrefs().draftFor(bot), "");
  // Takes the clock to 1301 ms, just over the limit. The request itself travels in real time,
  // hence the wait that follows.
  advance(clock, 2ms);
  ASSERT_TRUE(settle([&] { return service.requestsTo("PUT", draftPath).size() == before + 1; }, 0ms, 3000ms));
  EXPECT_EQ(state->accountPrefs().draftFor(bot), "nháp");
  // Gives a second, unwanted save the chance to appear before the count is read again.
  settle([] { return false; }, 2000ms, 200ms);
  EXPECT_EQ(service.requestsTo("PUT", draftPath).size(), before + 1);
}

TEST_F(ComposerViewTest, ADraftFromElsewhereReplacesOnlyUntouchedText) {
  // Stored before the chat opens, so opening has a draft to load into the field.
  run(state->accountPrefs().saveDraft(bot, "đã lưu"))->get();
  open(bot);
  EXPECT_EQ(composer().text(), "đã lưu");
  // Nothing typed since: the new draft takes the field.
  run(state->accountPrefs().saveDraft(bot, "từ máy khác"))->get();
  settle([] { return false; }, 0ms, 100ms);
  EXPECT_EQ(composer().text(), "từ máy khác");
  // Typed but not yet saved: the user's text stays.
  type("!");
  // The field now differs from the draft it was filled with, which marks it as touched. The
  // incoming "lần nữa" is stored but may not replace what the user is typing.
  run(state->accountPrefs().saveDraft(bot, "lần nữa"))->get();
  settle([] { return false; }, 0ms, 100ms);
  EXPECT_EQ(composer().text(), "từ máy khác!");
}

// The composer wakes for its own areas only: neither a typing mark of its chat nor a pins frame is
// any part of it, while a draft saved elsewhere still reaches the field.
TEST_F(ComposerViewTest, OnlyItsOwnAreasWakeIt) {
  open(bot);
  // Counts notifications of the whole state, as a control: it proves that the two events below
  // were really handled.
  int64_t everyChange = 0;
  sigc::connection counting = state->signalChanged().connect([&] { ++everyChange; });
  // Taken after the opening, which wakes the composer for its own reasons.
  const int64_t wakes = composer().wakes();
  state->events().onEvent(Json{{"type", "typing"}, {"kind", "bot"}, {"bot_id", bot}, {"action", "typing"}});
  state->events().onEvent(Json{{"type", "pins"}, {"bot_id", bot}, {"total", 0}, {"pins", Json::array()}});
  // Without this wait the comparison below could pass merely because the events had not been
  // handled yet.
  ASSERT_TRUE(settle([&] { return everyChange >= 1; }, 1000ms)) << "the whole state was told";
  EXPECT_EQ(composer().wakes(), wakes) << "typing marks and pins are not the composer's";

  run(state->accountPrefs().saveDraft(bot, "từ máy khác"))->get();
  ASSERT_TRUE(settle([&] { return composer().text() == "từ máy khác"; }, 1000ms));
  // The counterpart to the equality above: the counter does move when something of the composer's
  // own changes, so its standing still meant something.
  EXPECT_GT(composer().wakes(), wakes);
  // The slot refers to a local variable, while the state belongs to the fixture and lives on after
  // the test body; the connection has to end before that variable does.
  counting.disconnect();
}

// ---- Suggestions and their keys -----------------------------------------------------------------------

class ComposerSuggestionsTest : public ComposerViewTest {
 protected:
  // Opens the bot chat with three known commands. The profile is copied, changed and stored again,
  // and the listeners are told by hand so that the open composer picks the commands up. The bot
  // must already be known to the state, because the found profile is dereferenced without a check.
  void withCommands() {
    consentGiven();
    open(bot);
    BotInfo profile = *state->chatsState().bots().find(bot);
    profile.commands = {{"start", "Bắt đầu"}, {"stop", "Dừng"}, {"help", "Trợ giúp"}};
    state->chatsState().bots().set(profile);
    state->notifyListeners();
    settle([] { return false; }, 0ms, 50ms);
  }
  // The highlighted row's index (the one that carries "Enter ↵").
  int highlighted() {
    // Walks the suggestion panel depth first and stops descending once a list is found. The walker
    // is a std::function so that it can call itself.
    Gtk::ListBox* list = nullptr;
    std::function<void(Gtk::Widget*)> walk = [&](Gtk::Widget* w) {
      if (auto* found = dynamic_cast<Gtk::ListBox*>(w)) list = found;
      if (auto* c = dynamic_cast<Gtk::Container*>(w); c != nullptr && list == nullptr) {
        for (Gtk::Widget* child : c->get_children()) walk(child);
      }
    };
    walk(key("composer-suggestions"));
    Gtk::ListBoxRow* row = list != nullptr ? list->get_selected_row() : nullptr;
    // Returns -1 both when there is no list and when no row is selected, so a comparison with a
    // row number fails cleanly.
    return row != nullptr ? row->get_index() : -1;
  }
  // Counts the keys suggestion-0, suggestion-1 and so on up to the first gap. A hidden panel gives
  // 0 even if its row widgets still exist, so the number means rows the user can see.
  size_t rows() {
    std::vector<std::string> shownRows;
    for (int i = 0; findKey(&host, "suggestion-" + std::to_string(i)) != nullptr; ++i) shownRows.push_back("");
    return shown(key("composer-suggestions")) ? shownRows.size() : 0;
  }
};

TEST_F(ComposerSuggestionsTest, ASlashListsEveryCommandAndCaseAndSpacesDecide) {
  withCommands();
  EXPECT_TRUE(shown(key("commands")));
  click(*key("commands"));
  // The button types the slash into the field and sends nothing; the list then opens just as if
  // the user had typed it.
  EXPECT_EQ(composer().text(), "/");
  EXPECT_EQ(rows(), 3u);
  saveScreenshot(window, "composer-suggestions");
  // Matching ignores case and goes by prefix: "/ST" fits start and stop but not help.
  composer().field().textView().get_buffer()->set_text("/ST");
  EXPECT_EQ(rows(), 2u) << "start and stop";
  // The space ends the command word, so "/st " no longer asks for completions although "/st"
  // would.
  composer().field().textView().get_buffer()->set_text("/st ");
  EXPECT_EQ(rows(), 0u);
  EXPECT_FALSE(screen->situation().suggestions);
}

TEST_F(ComposerSuggestionsTest, ArrowsWrapTabCompletesAndEnterRunsTheHighlightedRow) {
  withCommands();
  type("/");
  EXPECT_EQ(highlighted(), 0);
  // With three rows the highlight goes 0, Up to 2, Down to 0, Down to 1, and Tab then completes
  // row 1, which is stop.
  pressKey(window, GDK_KEY_Up);
  EXPECT_EQ(highlighted(), 2) << "up from the first row goes to the last";
  pressKey(window, GDK_KEY_Down);
  EXPECT_EQ(highlighted(), 0);
  pressKey(window, GDK_KEY_Down);
  pressKey(window, GDK_KEY_Tab);
  EXPECT_EQ(composer().text(), "/stop ");
  // The caret stands after the added space: "/stop " is six characters, so arguments can be typed
  // straight on.
  EXPECT_EQ(composer().field().value().selectionExtent, 6u);

  // Enter runs the highlighted command at once, under both settings of "enter_sends".
  for (bool enterSends : {true, false}) {
    runStep(state->accountPrefs().saveSettings({{"enter_sends", enterSends}}))->get();
    // The first pass finds the completed "/stop " still in the field; without clearing it, "/h"
    // would be appended and match nothing.
    composer().clearText();
    type("/h");
    enter();
    EXPECT_EQ(composer().text(), "");
    // The count grows over the loop: one message after the first setting, two after the second.
    ASSERT_TRUE(settle([&] { return ownTexts().size() == (enterSends ? 1u : 2u); }, 2000ms)) << enterSends;
    EXPECT_EQ(ownTexts().back(), "/help");
  }
}

TEST_F(ComposerSuggestionsTest, EscapeWithSuggestionsClearsTheTextAndKeepsTheReply) {
  withCommands();
  const std::vector<int64_t> ids = post(1);
  // The message is posted into a chat that is already open, so it arrives later; loaded() would
  // record a failure if called before.
  ASSERT_TRUE(settle([&] { return state->chatsState().history().at(bot).size() >= 1; }, 1000ms));
  composer().startReply(loaded(ids[0]));
  type("/s");
  pressKey(window, GDK_KEY_Escape);
  // Each Escape undoes one layer. The first takes the text, and with it the suggestions, but has
  // to leave the reply for the second.
  EXPECT_EQ(composer().text(), "");
  EXPECT_TRUE(composer().replyTarget().has_value());
  // No suggestions any more: the second Escape drops the reply.
  pressKey(window, GDK_KEY_Escape);
  EXPECT_FALSE(composer().replyTarget().has_value());
}

TEST_F(ComposerViewTest, AnAtInAGroupListsMembersAndEnterCompletesTheMention) {
  minh = service.createAccount("minh", "Minh Trần").id;
  const int64_t group = run(state->groups().createGroup("Nhóm", std::nullopt, {minh}))->get().id;
  open(group);
  // The mention list is built from the group's members, which arrive after the chat opens. The
  // profile itself may be missing at first, hence the null test; two members are anna and minh.
  ASSERT_TRUE(settle([&] {
    const BotInfo* profile = state->chatsState().bots().find(group);
    return profile != nullptr && profile->members.size() >= 2;
  }, 1000ms));
  // The word after "@" is matched without regard to case, so "MI" finds minh. The text in front
  // must survive: completion replaces "@MI" with "@minh " and leaves "chào " alone.
  type("chào @MI");
  ASSERT_TRUE(shown(key("composer-suggestions")));
  EXPECT_TRUE(findKey(&host, "suggestion-0") != nullptr);
  EXPECT_EQ(findKey(&host, "suggestion-1"), nullptr);
  enter();
  EXPECT_EQ(composer().text(), "chào @minh ");
  EXPECT_FALSE(shown(key("composer-suggestions")));

  // A bare "@" offers the other members only: never the user themself.
  type(" @");
  ASSERT_TRUE(shown(key("composer-suggestions")));
  std::vector<std::string> offered;
  // The loop ends at the first missing row, as the widget pointer declared in the condition is
  // then null.
  for (int i = 0; Gtk::Widget* row = findKey(&host, "suggestion-" + std::to_string(i)); ++i) {
    findWidget(*row, [&](Gtk::Widget& w) {
      if (auto* l = dynamic_cast<Gtk::Label*>(&w)) offered.push_back(l->get_text());
      // Returning false makes the search go through every widget of the row, so findWidget serves
      // here as a plain walk that gathers the label texts.
      return false;
    });
  }
  EXPECT_EQ(std::count(offered.begin(), offered.end(), "@" + anna.username), 0) << "offered the user themself";
  EXPECT_GE(std::count(offered.begin(), offered.end(), std::string("@minh")), 1);
  saveScreenshot(window, "composer-mention-picker-dark");
}

// ---- Typing notes ---------------------------------------------------------------------------------------

TEST_F(ComposerViewTest, TypingNotesGoOutOnlyFromAPersonChatOutsideAnEdit) {
  // Counts the frames sent by anna's connection that contain "typing" with its quotation marks, so
  // the word inside an ordinary text does not count.
  auto typingFrames = [&] {
    size_t count = 0;
    for (const SocketFrame& frame : service.socketFrames()) {
      if (frame.text.find("\"typing\"") != std::string::npos && frame.account == anna.id) ++count;
    }
    return count;
  };
  open(bot);
  type("bot");
  // A wrong note would take a moment to reach the double, so it gets that moment before the count
  // is read.
  settle([] { return false; }, 0ms, 200ms);
  EXPECT_EQ(typingFrames(), 0u) << "no typing note to a bot";

  lan = service.createAccount("lan", "Lan").id;
  // The client has to know lan as a person before the chat opens; the kind of the profile is what
  // sets this chat apart from the bot's.
  state->people().personSeen(BotInfo::fromPerson({{"id", lan}, {"username", "lan"}, {"name", "Lan"}, {"kind", "person"}}));
  open(lan);
  type("a");
  ASSERT_TRUE(settle([&] { return typingFrames() == 1; }, 0ms, 3000ms));
}

// ---- Files in the tray ------------------------------------------------------------------------------------

std::vector<composer::FilePtr> files(int count, int64_t size = 10) {
  // Makes files that merely claim a size, so that a 60 MiB one costs no memory until it is read.
  // Names start again at tep-0.pdf with every call, so files from two calls can share a name and
  // are better told apart by pointer.
  std::vector<composer::FilePtr> out;
  for (int i = 0; i < count; ++i) {
    // Zeros of the asked length, made when read.
    IncomingFile::RangeReader zeros = [](int64_t start, int64_t end) -> async::Task<async::BytesPtr> {
      // The buffer passes to the GBytes, and that reference to the BytesPtr, so nothing is freed
      // here. The extra byte keeps the allocation from being null for an empty range, since
      // g_malloc0(0) returns null; the length reported stays end - start.
      co_return async::BytesPtr::adopt(g_bytes_new_take(g_malloc0(static_cast<gsize>(end - start) + 1),
                                                        static_cast<gsize>(end - start)));
    };
    out.push_back(IncomingFile::fromSource("tep-" + std::to_string(i) + ".pdf", std::nullopt, "", nullptr, zeros, size));
  }
  return out;
}

TEST_F(ComposerViewTest, TwelveFilesGiveTenPendingAndTwoReleased) {
  open(bot);
  // The test keeps its own references, so it can still ask each file whether it was released after
  // the composer has let go of it.
  std::vector<composer::FilePtr> offered = files(12);
  composer().addFiles(offered);
  ASSERT_EQ(composer().pendingFiles().size(), 10u);
  // The boundary on both sides: index 9 is the tenth file and is kept, index 10 is the first one
  // over the limit and is released at once, since nobody else will do it.
  EXPECT_FALSE(offered[9]->released());
  EXPECT_TRUE(offered[10]->released());
  EXPECT_TRUE(offered[11]->released());
  ASSERT_TRUE(settle([&] { return notice() == "Một lần gửi tối đa 10 tệp."; }, 1000ms)) << notice();
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(key("pending-tray-caption"))->get_text(), "10 tệp sẽ gửi thành một album");
  // With files in the tray the field's text becomes an optional caption, and its accessible name
  // has to say so.
  EXPECT_EQ(composer().field().textView().get_accessible()->get_name(), "Ghi chú cho tệp (không bắt buộc)");
  // A picture in the tray shows its preview in place of the icon.
  dynamic_cast<Gtk::Button*>(key("pending-file-remove-9"))->clicked();
  ASSERT_EQ(composer().pendingFiles().size(), 9u);
  // Fits because tile 9 was removed first; in a full tray it would be refused. Being added last,
  // the picture takes the free place, index 9.
  composer().addFiles({IncomingFile::fromBytes("anh.png", testPicture("png", 120, 80), "image/png")});
  ASSERT_EQ(composer().pendingFiles().size(), 10u);
  // The tile appears before its preview is ready, so the wait is for the image widget inside it,
  // not for the tile alone.
  ASSERT_TRUE(settle([&] {
    Gtk::Widget* tile = key("pending-file-9");
    return tile != nullptr && findWidget(*tile, [](Gtk::Widget& w) { return dynamic_cast<Gtk::Image*>(&w) != nullptr; });
  }, 0ms, 3000ms));
  saveScreenshot(window, "composer-tray");
  // A tile's remove button lets its file go.
  click(*key("pending-file-remove-0"));
  EXPECT_EQ(composer().pendingFiles().size(), 9u);
  EXPECT_TRUE(offered[0]->released());
}

TEST_F(ComposerViewTest, AFileOverTheLimitIsRefusedAndSmallerOnesAreStillTaken) {
  open(bot);
  // 60 × 1048576 is 62914560 bytes, over the 50 MB limit. The large file stands first, so the test
  // also shows that a refusal does not stop the files after it.
  std::vector<composer::FilePtr> offered = files(1, 60 * 1048576);
  for (const composer::FilePtr& small : files(2)) offered.push_back(small);
  composer().addFiles(offered);
  EXPECT_EQ(composer().pendingFiles().size(), 2u);
  EXPECT_TRUE(offered[0]->released());
  ASSERT_TRUE(settle([&] { return notice() == "\"tep-0.pdf\" lớn quá 50 MB."; }, 1000ms)) << notice();
}

TEST_F(ComposerViewTest, AGroupWithoutGroupFilesRefusesAllWithTheWarning) {
  const int64_t group = run(state->groups().createGroup("Nhóm", std::nullopt, {}))->get().id;
  // States the precondition: the rest of the test would mean nothing if the double allowed files
  // in groups.
  ASSERT_FALSE(state->fileOutbox().groupFilesOn());
  open(group);
  EXPECT_FALSE(shown(key("attach")));
  std::vector<composer::FilePtr> offered = files(2);
  // Files can also come by drop or paste, so hiding the attach button is not enough; addFiles has
  // to refuse on its own and release what it was given.
  composer().addFiles(offered);
  EXPECT_TRUE(composer().pendingFiles().empty());
  EXPECT_TRUE(offered[0]->released() && offered[1]->released());
  ASSERT_TRUE(settle([&] { return notice() == "Nhóm chưa gửi được ảnh, video hay tệp."; }, 1000ms)) << notice();
}

TEST_F(ComposerViewTest, AFailedDirectSendDropsTheFilesItAlreadySentAndSaysWhich) {
  // The stored upload announces file by file and releases each file once the server has it; a
  // person chat without a row in the list sends without retries, so a refusal of the second receipt
  // ends the send with the first file already sent and released.
  service.control("POST", "/_control/accounts/" + std::to_string(anna.id) + "/limits",
                  {{"store", {{"url", service.origin()}}}});
  // Signs in again after the limits were changed on the double, so that the session works with the
  // new ones.
  signIn();
  lan = service.createAccount("lan", "Lan").id;
  state->people().personSeen(BotInfo::fromPerson({{"id", lan}, {"username", "lan"}, {"name", "Lan"}, {"kind", "person"}}));
  open(lan);
  ASSERT_FALSE(state->outbox().canRetryComposer(lan));
  const std::string receipts = "/api/v1/people/" + std::to_string(lan) + "/messages";
  std::vector<composer::FilePtr> offered;
  for (const char* name : {"mot.txt", "hai.txt"}) {
    const std::filesystem::path path = home.data() / name;
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // file is opened by its path below.
    std::ofstream(path) << "nội dung " << name;
    offered.push_back(run(IncomingFile::fromHandle(path, {}))->get());
  }
  composer().addFiles(offered);
  ASSERT_EQ(composer().pendingFiles().size(), 2u);
  // The order decides which file fails. The first receipt is held, the refusal is added while it
  // waits, and then the first is let go; the rule thus meets the second receipt. Added before the
  // click, it could refuse the first.
  service.holdNext("POST", receipts);
  click(composer().sendButton());
  ASSERT_TRUE(settle([&] { return !service.held().empty(); }, 5000ms));
  Rule refused;
  refused.method = "POST";
  refused.path = receipts;
  refused.status = 400;
  refused.body = nlohmann::json{{"error", "Yêu cầu không hợp lệ."}, {"code", "bad_request"}};
  service.addRule(refused);
  service.release();
  ASSERT_TRUE(settle([&] { return notice() != "<none>"; }, 5000ms));
  // The notice joins the server's own sentence with the name of the file that did go out, so the
  // user knows why the tray got shorter.
  EXPECT_EQ(notice(), "Yêu cầu không hợp lệ. Đã gửi \"mot.txt\", bỏ khỏi khay.");
  // Only the file the server lacks stays, readable, for the next send.
  ASSERT_EQ(composer().pendingFiles().size(), 1u);
  // Compares pointers: the very same file object has to stay in the tray, still readable, so that
  // another press of Send can use it.
  EXPECT_EQ(composer().pendingFiles()[0], offered[1]);
  EXPECT_TRUE(offered[0]->released());
  EXPECT_FALSE(offered[1]->released());
  EXPECT_FALSE(composer().sending());
  saveScreenshot(window, "composer-direct-send-failed");
}

TEST_F(ComposerViewTest, TheHintFollowsTheWindowWidth) {
  open(bot);
  // Looks the label up on each call, so the wait below reads the current one even if the composer
  // has been rebuilt by the resize.
  auto hint = [&] { return std::string(dynamic_cast<Gtk::Label*>(key("composer-hint"))->get_text()); };
  EXPECT_EQ(hint(), "Nhắn cho bot…  (Enter gửi, Shift+Enter xuống dòng, dán hoặc thả ảnh vào đây)");
  window.resize(560, 700);
  // In a narrow window the part about the keys is dropped and the short prompt remains, so the
  // hint need not be cut off.
  ASSERT_TRUE(settle([&] { return hint() == "Nhắn cho bot…"; }, 0ms, 3000ms)) << hint();
}

TEST_F(ComposerViewTest, PastedFilesJoinTheTray) {
  open(bot);
  const std::filesystem::path path = home.data() / "dan.txt";
  std::ofstream(path) << "dán vào";
  // This process owns the clipboard and offers the file as a URI list, as a file manager does on
  // copy.
  offerUris(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), {"file://" + path.string()});
  field().grab_focus();
  pressKey(window, GDK_KEY_v, Gdk::CONTROL_MASK);
  // The clipboard and the file are read asynchronously, so the tray fills some time after the key
  // press.
  ASSERT_TRUE(settle([&] { return composer().pendingFiles().size() == 1; }, 0ms, 5000ms));
  EXPECT_EQ(composer().pendingFiles()[0]->name(), "dan.txt");
}

// ---- Tokens in messages -----------------------------------------------------------------------------------

TEST_F(ComposerSuggestionsTest, ACommandTokenIsLiveOnlyWhenTheBotKnowsItAndATapSendsIt) {
  withCommands();
  const std::vector<int64_t> ids = post(1);
  ASSERT_TRUE(settle([&] { return state->chatsState().history().at(bot).size() >= 1; }, 1000ms));
  // The input is built by hand and decorated directly, which lets the test ask about tokens that
  // no message on screen contains.
  chat::BubbleInput input;
  input.messages = {loaded(ids[0])};
  screen->tokens().decorate(input);
  ASSERT_NE(input.tokens, nullptr);
  ASSERT_TRUE(input.onTap);
  // Four cases. A known command matches in any case and comes back in its stored spelling; a
  // suffix with this bot's own name is kept; a suffix naming another bot, or a command this bot
  // does not list, gives nothing, so the token stays plain text.
  EXPECT_EQ(input.tokens->commandFor("HELP", std::nullopt), std::optional<std::string>("/help"));
  EXPECT_EQ(input.tokens->commandFor("help", std::string("helper")), std::optional<std::string>("/help@helper"));
  EXPECT_EQ(input.tokens->commandFor("help", std::string("other_bot")), std::nullopt);
  EXPECT_EQ(input.tokens->commandFor("weather", std::nullopt), std::nullopt);
  input.onTap(message_list::LiveSpan{.kind = message_list::LiveSpan::Kind::Command, .target = "/help"});
  ASSERT_TRUE(settle([&] { return ownTexts().size() == 1; }, 2000ms));
  EXPECT_EQ(ownTexts().front(), "/help");
}

TEST_F(ComposerViewTest, AMentionOfAnUnknownNameAsksTheServerAndSaysWhenNobodyIsFound) {
  open(bot);
  screen->tokens().tapped(message_list::LiveSpan{.kind = message_list::LiveSpan::Kind::Mention, .target = "khong_co"});
  // The lookup starts within the tap itself, so it is already under way here, before the event
  // loop has run.
  EXPECT_TRUE(screen->tokens().lookingUp());
  ASSERT_TRUE(settle([&] { return notice() == "Không tìm thấy @khong_co"; }, 2000ms)) << notice();
  EXPECT_FALSE(screen->tokens().lookingUp());
  // One tap asks once; the unknown name is neither retried nor asked for twice.
  EXPECT_EQ(service.requestsTo("GET", "/api/v1/bots/khong_co").size(), 1u);
}

// ---- The row menu's composer entries ----------------------------------------------------------------------

TEST_F(ComposerViewTest, TheRowMenuRepliesToAnyRowAndEditsOnlyOwnOnes) {
  consentGiven();
  post(1);
  open(bot);
  // The quiet bot does not answer: the own message stays the newest row.
  type("của tôi");
  enter();
  ASSERT_TRUE(settle([&] { return ownTexts().size() == 1 && staged().empty(); }, 2000ms));
  // Lets the new row come to rest, since the right click below aims at coordinates measured once.
  settle([] { return false; }, 300ms, 150ms);
  // The menu of the row that holds the message, opened with a right click on its bubble.
  auto menuOn = [&](int64_t messageId) -> chat::MessageContextMenu* {
    chat::MessageBubble* bubble = screen->history()->list().bubbleOf(messageId);
    // Returning null lets the caller's assertion report a missing row, instead of clicking
    // somewhere else.
    if (bubble == nullptr) return nullptr;
    int x = 0, y = 0;
    // A point just inside the bubble, turned into window coordinates because clickAt() works in
    // those. Button 3 is the right one.
    bubble->bubble().translate_coordinates(window, 8, 8, x, y);
    clickAt(window, x, y, 3);
    settle([&] { return screen->history()->openMenu() != nullptr && screen->history()->openMenu()->isOpen(); },
           0ms, 2000ms);
    return screen->history()->openMenu();
  };
  const std::vector<ChatMessage>& shownRows = state->chatsState().history().at(bot);
  // The first row is the posted message from the bot and the last is the user's own, which gives
  // one row of each kind.
  chat::MessageContextMenu* theirs = menuOn(shownRows.front().id);
  ASSERT_NE(theirs, nullptr);
  // A loaded pin bar makes the chat's messages pinnable.
  EXPECT_EQ(theirs->keys(), (std::vector<std::string>{"bubble-select", "bubble-reply", "bubble-save", "bubble-copy",
                                                      "bubble-pin", "bubble-delete", "bubble-report"}));
  click(*theirs->entry("bubble-reply"));
  ASSERT_TRUE(settle([&] { return composer().replyTarget().has_value(); }, 0ms, 2000ms));
  EXPECT_EQ(composer().replyTarget()->text, "m0");

  chat::MessageContextMenu* mine = menuOn(state->chatsState().history().at(bot).back().id);
  ASSERT_NE(mine, nullptr);
  // Compared with the bot's row, the own one gains the edit entry and loses the report entry; the
  // others keep their order.
  EXPECT_EQ(mine->keys(), (std::vector<std::string>{"bubble-select", "bubble-reply", "bubble-save", "bubble-copy",
                                                    "bubble-pin", "bubble-edit", "bubble-delete"}));
  click(*mine->entry("bubble-edit"));
  ASSERT_TRUE(settle([&] { return composer().editing(); }, 0ms, 2000ms));
  EXPECT_EQ(composer().text(), "của tôi");
  // The reply started from the first menu is still open when the edit begins, and an edited
  // message cannot be turned into a reply.
  EXPECT_FALSE(composer().replyTarget().has_value()) << "an edit leaves no reply target";
}

TEST_F(ComposerViewTest, ADirectSendShowsProgressRowsOnlyForFilesTooLargeForOneRequest) {
  // A file store and a 100 MiB limit; a person chat without a row sends without retries.
  service.control("POST", "/_control/accounts/" + std::to_string(anna.id) + "/limits",
                  {{"store", {{"url", service.origin()}}}, {"file_bytes", 104857600}});
  signIn();
  lan = service.createAccount("lan", "Lan").id;
  state->people().personSeen(BotInfo::fromPerson({{"id", lan}, {"username", "lan"}, {"name", "Lan"}, {"kind", "person"}}));
  open(lan);
  const std::string people = "/api/v1/people/" + std::to_string(lan);
  // Both files fit the 100 MiB limit (104857600 bytes) set above, so neither is refused. The sizes
  // stand on either side of what goes up in one request: 60 MiB has to be split, 40 MiB does not.
  std::vector<composer::FilePtr> offered = files(1, 60 * 1048576);
  for (const composer::FilePtr& file : files(1, 40 * 1048576)) offered.push_back(file);
  composer().addFiles(offered);
  ASSERT_EQ(composer().pendingFiles().size(), 2u);
  EXPECT_FALSE(shown(key("file-upload-progress")));
  // With the opening request held, no byte can move, so the row is sure to read 0% when it is
  // inspected.
  service.holdNext("POST", people + "/uploads");
  click(composer().sendButton());
  ASSERT_TRUE(settle([&] { return !service.held().empty(); }, 5000ms));
  ASSERT_TRUE(shown(key("file-upload-progress")));
  std::vector<Gtk::Widget*> rows = findAllByKey(host, "file-upload-progress");
  ASSERT_EQ(rows.size(), 1u) << "only the 60 MiB file";
  EXPECT_EQ(rows[0]->get_accessible()->get_name(), "tep-0.pdf");
  // The percentage is the last child of the row's box.
  auto* percent = dynamic_cast<Gtk::Label*>(dynamic_cast<Gtk::Box*>(rows[0])->get_children().back());
  EXPECT_EQ(percent->get_text(), "0%");
  saveScreenshot(window, "composer-upload-progress");
  // The send ends (refused) without moving 100 MiB: the rows go with it.
  for (const char* path : {"/uploads", "/files", "/messages"}) {
    Rule refused;
    refused.method = "POST";
    refused.path = people + path;
    refused.status = 400;
    refused.times = 0;
    refused.body = nlohmann::json{{"error", "Yêu cầu không hợp lệ."}, {"code", "bad_request"}};
    service.addRule(refused);
  }
  Rule noUpload;
  noUpload.method = "PUT";
  noUpload.path = "*";
  noUpload.status = 400;
  noUpload.times = 0;
  service.addRule(noUpload);
  // The refusals have to be in place before the held request goes on; otherwise the send could get
  // past the first step and start moving the zeros.
  service.release();
  ASSERT_TRUE(settle([&] { return !composer().sending(); }, 5000ms));
  EXPECT_FALSE(shown(key("file-upload-progress")));
}

// ---- Picked options of bots' choice messages ---------------------------------------------------------

class ComposerChoicesViewTest : public ComposerViewTest {
 protected:
  // Makes the loaded message `id` of `chat` a choice message asking `question` with one button row per
  // label, as the bot's answer would carry it; the copy the state now holds.
  ChatMessage offer(int64_t id, const std::string& question, const std::vector<std::string>& labels,
                    int64_t chat = 0) {
    // Changes the stored message in place through a reference; a `chat` of 0 stands for the bot's
    // chat.
    for (ChatMessage& m : chats_setup::windows(*state)[chat ? chat : bot]) {
      if (m.id != id) continue;
      m.text = question;
      ChoiceInfo choice;
      // Cleared first, so that offering on the same message again replaces its buttons instead of
      // adding to them.
      m.buttons.clear();
      for (size_t i = 0; i < labels.size(); ++i) {
        // The same data goes into the option and its button, which ties them together: for message
        // 12 the second label gets "clpick:12:1". The button reads "2. Cơm" while the option keeps
        // the bare "Cơm", the form the composer shows and sends.
        const std::string data = "clpick:" + std::to_string(id) + ":" + std::to_string(i);
        choice.options.push_back({data, labels[i]});
        m.buttons.push_back({ChatButton{.text = std::to_string(i + 1) + ". " + labels[i], .callbackData = data}});
      }
      m.choice = choice;
      // Copied before the listeners run, because they may change the stored messages that `m`
      // refers to.
      ChatMessage offered = m;
      state->notifyListeners();
      return offered;
    }
    ADD_FAILURE() << "message " << id << " is not loaded";
    return {};
  }
  // Each label has a row of its own, so the row's number is the option's number and its front
  // button is the option.
  static ChatButton option(const ChatMessage& m, size_t index) { return m.buttons.at(index).front(); }
  // Null when no chip exists, or when the widget with this key is of another type; the tests check
  // shown() before using it. card() works the same way.
  chat::ComposerCard* chip() { return dynamic_cast<chat::ComposerCard*>(key("choice-chip")); }
  chat::ComposerChoicesCard* card() { return dynamic_cast<chat::ComposerChoicesCard*>(key("choices-card")); }
  std::string hint() { return dynamic_cast<Gtk::Label*>(key("composer-hint"))->get_text(); }
  std::vector<std::string> cardLines() {
    std::vector<std::string> lines;
    for (const auto& row : card()->rows()) lines.push_back(row.line);
    return lines;
  }
  std::string callbackPath() const { return "/api/v1/chats/" + std::to_string(bot) + "/callback"; }
};

// The card's rows are freed with the chat screen that holds them.
TEST_F(ComposerChoicesViewTest, TheCardsRowsAreFreedWithTheScreen) {
  const std::vector<int64_t> ids = post(2);
  open(bot);
  const ChatMessage food = offer(ids[0], "Ăn gì?", {"Phở", "Cơm"});
  const ChatMessage drink = offer(ids[1], "Uống gì?", {"Trà", "Sữa"});
  composer().chooseOption(food, option(food, 0));
  composer().chooseOption(drink, option(drink, 1));
  ASSERT_TRUE(shown(key("choices-card")));
  std::vector<Gtk::Widget*> rows;
  for (int64_t id : ids) rows.push_back(key("choices-row-" + std::to_string(id)));
  ASSERT_NE(rows[0], nullptr);
  ASSERT_NE(rows[1], nullptr);
  bool deleted[2] = {false, false};
  // The flag is set by the widget's own destruction, so it tells a freed row from one that was
  // just taken off the screen.
  for (size_t k = 0; k < 2; ++k) noteDeleted(*rows[k], deleted[k]);
  closeChat();
  // Some widgets are freed from the event loop after the page has closed, so pending work runs
  // before the flags are read.
  pump();
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_TRUE(deleted[k]) << "row " << k << " outlives the screen";
    // A row still alive would write to `deleted` after this test has returned, so its callback is
    // taken back. The address of the flag identifies which one.
    if (!deleted[k]) rows[k]->remove_destroy_notify_callback(&deleted[k]);
  }
}

TEST_F(ComposerChoicesViewTest, OnePickShowsTheChipSeveralTheCardAndEitherCanBeUnpicked) {
  const std::vector<int64_t> ids = post(2);
  open(bot);
  // "Phở" is offered by both questions on purpose: a label that occurs twice needs its question
  // beside it to be clear.
  const ChatMessage food = offer(ids[0], "Ăn gì?", {"Phở", "Cơm"});
  const ChatMessage drink = offer(ids[1], "Uống gì?", {"Trà", "Phở"});

  composer().chooseOption(food, option(food, 0));
  ASSERT_TRUE(shown(key("choice-chip")));
  EXPECT_FALSE(shown(key("choices-card")));
  EXPECT_EQ(chip()->title(), "Đã chọn · Phương án 1");
  EXPECT_EQ(chip()->text(), "Phở");
  EXPECT_EQ(hint(), "Thêm lời nhắn (không bắt buộc) — Enter để gửi");
  EXPECT_TRUE(shown(&composer().sendButton()));
  EXPECT_TRUE(composer().sendButton().get_sensitive()) << "a pick alone can be sent";
  // The result is ignored here because the expectation below repeats the check with a better
  // message.
  settle([&] { return field().is_focus(); }, 0ms, 1000ms);
  EXPECT_TRUE(field().is_focus()) << "the field takes the focus after the tap";
  settle([] { return false; }, 0ms, 200ms);
  saveScreenshot(window, "composer-choice-chip");

  // A second card's pick: the card lists both, the shared label headed by its question.
  composer().chooseOption(drink, option(drink, 0));
  ASSERT_TRUE(shown(key("choices-card")));
  EXPECT_FALSE(shown(key("choice-chip")));
  EXPECT_EQ(card()->title(), "Đã chọn 2 phương án");
  // "Phở" is an option of both cards, so its line is headed by the question; "Trà" occurs in one
  // of them and stands alone. The lines follow the messages.
  EXPECT_EQ(cardLines(), (std::vector<std::string>{"«Ăn gì?» → Phở", "Trà"}));
  EXPECT_TRUE(shown(key("choices-row-" + std::to_string(ids[0]))));
  EXPECT_TRUE(shown(key("choices-row-" + std::to_string(ids[1]))));
  settle([] { return false; }, 0ms, 200ms);
  saveScreenshot(window, "composer-choices-card");

  // One row's removal keeps the other pick, shown as the chip again.
  click(*dynamic_cast<Gtk::Button*>(key("choices-row-clear-" + std::to_string(ids[0]))));
  // Back to a single pick, so the chip takes over from the card again; exactly one of them is
  // shown while there are picks.
  ASSERT_EQ(composer().choices().size(), 1u);
  EXPECT_EQ(composer().choices().front().first.id, ids[1]);
  EXPECT_TRUE(shown(key("choice-chip")));
  EXPECT_EQ(chip()->text(), "Trà");

  // "Bỏ hết" empties the list; the record button comes back.
  composer().chooseOption(food, option(food, 1));
  click(*dynamic_cast<Gtk::Button*>(key("choices-clear-all")));
  EXPECT_TRUE(composer().choices().empty());
  EXPECT_FALSE(shown(key("choices-card")));
  // With no text, no files and no picks there is nothing to send, so the button goes away.
  EXPECT_FALSE(shown(&composer().sendButton()));

  // The picked option again unpicks it; another option of the same card replaces it; the chip's close
  // button unpicks.
  composer().chooseOption(food, option(food, 0));
  // The same option twice is a toggle, while another option of the same message replaces the
  // first, so a message never holds two picks.
  composer().chooseOption(food, option(food, 0));
  EXPECT_TRUE(composer().choices().empty());
  composer().chooseOption(food, option(food, 0));
  composer().chooseOption(food, option(food, 1));
  ASSERT_EQ(composer().choices().size(), 1u);
  EXPECT_EQ(chip()->text(), "Cơm");
  click(chip()->closeButton());
  EXPECT_TRUE(composer().choices().empty());
  EXPECT_FALSE(shown(key("choice-chip")));
}

TEST_F(ComposerChoicesViewTest, AGroupCarriesOnePickAtATime) {
  minh = service.createAccount("minh", "Minh Trần").id;
  const int64_t group = run(state->groups().createGroup("Nhóm", std::nullopt, {minh}))->get().id;
  open(group);
  // These messages are made by hand and are not in the state. Every call builds a new one, so a
  // pick has to be recognised by the message's id and the button's data, not by object.
  auto card = [&](int64_t id) {
    ChatMessage m{.id = id, .botId = group, .fromBot = true, .text = "Chọn?"};
    m.buttons = {{ChatButton{.text = "A", .callbackData = "clpick:a" + std::to_string(id)}},
                 {ChatButton{.text = "B", .callbackData = "clpick:b" + std::to_string(id)}}};
    return m;
  };
  composer().chooseOption(card(5), card(5).buttons[0][0]);
  // In a bot chat picks from two messages add up; in a group the second one replaces the first,
  // even though it belongs to another message.
  composer().chooseOption(card(9), card(9).buttons[1][0]);
  ASSERT_EQ(composer().choices().size(), 1u);
  EXPECT_EQ(composer().choices().front().first.id, 9);
  EXPECT_EQ(chip()->title(), "Đã chọn · Phương án 2") << "the place among the message's pick buttons";
  // A freshly built copy of the picked button still counts as the same option, so this unpicks it.
  composer().chooseOption(card(9), card(9).buttons[1][0]);
  EXPECT_TRUE(composer().choices().empty());
}

TEST_F(ComposerChoicesViewTest, AnEditDropsThePicksAndAPickLeavesTheEdit) {
  consentGiven();
  const std::vector<int64_t> ids = post(1);
  open(bot);
  type("của tôi");
  enter();
  ASSERT_TRUE(settle([&] { return ownTexts().size() == 1 && staged().empty(); }, 2000ms));
  const ChatMessage sent = state->chatsState().history().at(bot).back();
  const ChatMessage food = offer(ids[0], "Ăn gì?", {"Phở", "Cơm"});
  type("nháp");
  composer().chooseOption(food, option(food, 1));
  // The edit has to drop the pick but keep the draft "nháp", which the later pick brings back when
  // it ends the edit.
  composer().startEdit(sent);
  EXPECT_TRUE(composer().editing());
  EXPECT_TRUE(composer().choices().empty()) << "an edited message carries no options";
  EXPECT_FALSE(shown(key("choice-chip")));
  composer().chooseOption(food, option(food, 1));
  EXPECT_FALSE(composer().editing());
  EXPECT_EQ(composer().text(), "nháp") << "leaving the edit brings the draft back";
  EXPECT_TRUE(shown(key("choice-chip")));
  EXPECT_FALSE(shown(key("edit-bar")));
}

TEST_F(ComposerChoicesViewTest, SendingOnePickWithAnEmptyComposerPressesItsButton) {
  consentGiven();
  const std::vector<int64_t> ids = post(1);
  open(bot);
  const ChatMessage food = offer(ids[0], "Ăn gì?", {"Phở", "Cơm"});
  composer().chooseOption(food, option(food, 1));
  // Holding the answer freezes the send halfway, so the busy state can be looked at before the
  // server has replied.
  service.holdNext("POST", callbackPath());
  enter();
  ASSERT_TRUE(settle([&] { return !service.held().empty(); }, 2000ms));
  // Busy until the server answered; the chip is gone at once.
  EXPECT_TRUE(composer().sending());
  EXPECT_FALSE(shown(key("choice-chip")));
  service.release();
  ASSERT_TRUE(settle([&] { return !composer().sending(); }, 2000ms));
  const auto presses = service.requestsTo("POST", callbackPath());
  ASSERT_EQ(presses.size(), 1u);
  // Both sides are compared as JSON, so the order of the fields does not matter. The data ends in
  // ":1" because the second option, "Cơm", was picked.
  EXPECT_EQ(nlohmann::json::parse(presses[0].body),
            (nlohmann::json{{"message_id", ids[0]}, {"data", "clpick:" + std::to_string(ids[0]) + ":1"}}));
  EXPECT_TRUE(ownTexts().empty()) << "a press sends no message";

  // A press the server refuses for lack of consent says so as a warning; the consent is asked again.
  composer().chooseOption(food, option(food, 0));
  // Consent was given at the start, but the server has the last word: the refusal has to show the
  // warning and also undo the client's own record, which the last line of this test checks.
  service.failNext("POST", callbackPath(), 403, {},
                   nlohmann::json{{"error", "Cần đồng ý."}, {"code", "consent_required"}});
  enter();
  ASSERT_TRUE(settle([&] { return notice() != "<none>"; }, 2000ms));
  EXPECT_EQ(notice(), "Chưa gửi: cần đồng ý thì mới nhắn được cho bot này.");
  EXPECT_FALSE(composer().sending());
  EXPECT_TRUE(run(state->prefsState().consentNeeded(bot))->get());
}

TEST_F(ComposerChoicesViewTest, PicksWithTextOrSeveralPicksGoOutAsOneMessageWithTheLabelsFirst) {
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, size_t>> picks;  // (card, option)
    std::string typed;
    bool reply;  // with a reply target, even one pick goes out as text
    std::string sent;
  };
  // The sent text is the picked labels, one per line, then a blank line, then the typed text
  // trimmed. The fourth case picks the drink before the food, yet the food comes first: the order
  // is that of the messages, not of the picking.
  const Case cases[] = {
      {"one pick and a message", {{0, 1}}, "  ít cay ", false, "Cơm\n\nít cay"},
      {"one pick, never headed", {{0, 0}}, "nhanh", false, "Phở\n\nnhanh"},
      {"two picks, the shared label headed", {{0, 0}, {1, 0}}, "", false, "«Ăn gì?» → Phở\nTrà"},
      {"two picks and a message", {{1, 1}, {0, 1}}, "cảm ơn", false, "Cơm\n«Uống gì?» → Phở\n\ncảm ơn"},
      {"one pick with a reply target", {{0, 1}}, "", true, "Cơm"},
  };
  consentGiven();
  std::vector<int64_t> ids = post(2);
  open(bot);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Offered anew in each round, because `ids` moves on to newly posted messages at the end of
    // the loop.
    const ChatMessage cards[] = {offer(ids[0], "Ăn gì?", {"Phở", "Cơm"}),
                                 offer(ids[1], "Uống gì?", {"Trà", "Phở"})};
    const size_t before = ownTexts().size();
    // The reply target is what keeps the last case from being a button press: one pick with an
    // empty field would otherwise go to the callback route, as the test above shows.
    if (c.reply) composer().startReply(cards[0]);
    for (const auto& [which, index] : c.picks) composer().chooseOption(cards[which], option(cards[which], index));
    if (!c.typed.empty()) type(c.typed);
    enter();
    ASSERT_TRUE(settle([&] { return ownTexts().size() == before + 1 && staged().empty(); }, 2000ms));
    EXPECT_EQ(ownTexts().back(), c.sent);
    EXPECT_TRUE(composer().choices().empty());
    EXPECT_EQ(composer().text(), "");
    EXPECT_FALSE(composer().replyTarget().has_value());
    // The request log is not cleared between the cases, so this covers all the rounds so far.
    EXPECT_TRUE(service.requestsTo("POST", callbackPath()).empty()) << "nothing is pressed";
    // The sent message is the user's latest: the cards are no longer open, the next case reopens them
    // by posting after it.
    const std::vector<int64_t> fresh = post(2);
    // Waits for the later of the two messages to load, as offer() looks both up in the loaded
    // history at the start of the next round.
    ASSERT_TRUE(settle([&] {
      const auto& loadedNow = state->chatsState().history().at(bot);
      return std::any_of(loadedNow.begin(), loadedNow.end(), [&](const ChatMessage& m) { return m.id == fresh[1]; });
    }, 3000ms));
    ids = fresh;
  }
}

TEST_F(ComposerChoicesViewTest, ADeletedMessageTakesItsPickAlong) {
  const std::vector<int64_t> ids = post(2);
  open(bot);
  const ChatMessage food = offer(ids[0], "Ăn gì?", {"Phở", "Cơm"});
  const ChatMessage drink = offer(ids[1], "Uống gì?", {"Trà", "Phở"});
  composer().chooseOption(food, option(food, 1));
  composer().chooseOption(drink, option(drink, 0));
  ASSERT_TRUE(shown(key("choices-card")));
  // Applies the deletion straight to the state, as if the server had told of it. The checks follow
  // without a wait, so the pick has to be gone by the time this call returns.
  state->deletes()._applyDeleted(bot, {ids[0]});
  ASSERT_EQ(composer().choices().size(), 1u);
  EXPECT_EQ(composer().choices().front().first.id, ids[1]);
  EXPECT_TRUE(shown(key("choice-chip")));
  EXPECT_FALSE(shown(key("choices-card")));
}

TEST_F(ComposerChoicesViewTest, FilesCarryThePickAsTheirCaptionAndTheSendDropsIt) {
  consentGiven();
  const std::vector<int64_t> ids = post(1);
  open(bot);
  const ChatMessage food = offer(ids[0], "Ăn gì?", {"Phở", "Cơm"});
  composer().chooseOption(food, option(food, 1));
  composer().addFiles(files(1));
  type("hai phần");
  enter();
  // Files go up in several steps, so the wait also asks for the composer to be idle again; the
  // stored text alone would not show that the tray had been emptied.
  ASSERT_TRUE(settle([&] { return ownTexts().size() == 1 && staged().empty() && !composer().sending(); }, 5000ms));
  // The caption is put together as for a plain message: the label, a blank line, the typed text.
  // The pick travels with the file, so no button is pressed for it.
  EXPECT_EQ(ownTexts().front(), "Cơm\n\nhai phần");
  EXPECT_TRUE(composer().choices().empty());
  EXPECT_TRUE(composer().pendingFiles().empty());
  EXPECT_TRUE(service.requestsTo("POST", callbackPath()).empty());
}

TEST_F(ComposerChoicesViewTest, ManyPicksScrollWithinAQuarterOfTheWindowAndLongHeadsGiveWay) {
  // Small on purpose: the low height makes six rows overflow the list, and the narrow width leaves
  // no room for a whole question beside its label.
  window.resize(460, 480);
  const std::vector<int64_t> ids = post(6);
  open(bot);
  settle([] { return false; }, 0ms, 200ms);
  for (size_t i = 0; i < ids.size(); ++i) {
    const std::string question = "Câu hỏi số " + std::to_string(i + 1) + " về bữa tối của cả nhà hôm nay, món nào?";
    const ChatMessage asked = offer(ids[i], question, {"Phở bò tái", "Cơm"});
    composer().chooseOption(asked, option(asked, 0));
  }
  ASSERT_TRUE(shown(key("choices-card")));
  EXPECT_EQ(card()->title(), "Đã chọn 6 phương án");
  settle([] { return false; }, 0ms, 300ms);
  // Worked out from the height the window really has, since a requested size is not always the one
  // granted.
  const int limit = composer::choicesListLimit(window.get_allocated_height());
  EXPECT_EQ(card()->list().get_max_content_height(), limit);
  EXPECT_LE(card()->list().get_allocated_height(), limit);
  // The adjustment's upper value is the full height of the rows; being larger than the visible
  // height, it shows that rows are reached by scrolling and not cut off.
  EXPECT_GT(card()->list().get_vadjustment()->get_upper(), card()->list().get_allocated_height()) << "the rest scrolls";
  // Every line is headed (the label recurs in every card), its head cut at 40 characters, and read
  // out whole however narrow the row draws it.
  const std::string first = "«Câu hỏi số 1 về bữa tối của cả nhà hôm n…» → Phở bò tái";
  // The head is cut by characters: "Câu hỏi số 1 về bữa tối của cả nhà hôm n" is exactly 40, and
  // the ellipsis is added after it.
  EXPECT_EQ(cardLines().front(), first);
  EXPECT_EQ(std::string(key("choices-row-" + std::to_string(ids[0]))->get_accessible()->get_name()), first);
  // On screen the head gives way to the label, which is short enough to stay whole; the head is cut to
  // whole characters by the rule, so no label of the row is ellipsized by Pango.
  std::vector<Gtk::Label*> labels;
  // Collects every label below the row with an explicit stack; the order of the visits does not
  // matter, as the labels are then found by their text.
  std::vector<Gtk::Widget*> pending{key("choices-row-" + std::to_string(ids[0]))};
  while (!pending.empty()) {
    Gtk::Widget* widget = pending.back();
    pending.pop_back();
    if (auto* label = dynamic_cast<Gtk::Label*>(widget)) labels.push_back(label);
    if (auto* container = dynamic_cast<Gtk::Container*>(widget)) {
      for (Gtk::Widget* child : container->get_children()) pending.push_back(child);
    }
  }
  auto labelWith = [&](const std::function<bool(const std::string&)>& test) -> Gtk::Label* {
    auto found = std::find_if(labels.begin(), labels.end(), [&](Gtk::Label* l) { return test(l->get_text()); });
    return found != labels.end() ? *found : nullptr;
  };
  ASSERT_NE(labelWith([](const std::string& t) { return t == "Phở bò tái"; }), nullptr);
  Gtk::Label* shownHead = labelWith([](const std::string& t) { return t.rfind("«", 0) == 0; });
  ASSERT_NE(shownHead, nullptr);
  const std::string headText = shownHead->get_text();
  // Both texts start alike and end in the ellipsis, so fewer bytes means the drawn head was
  // shortened further than the 40-character form that is read out.
  EXPECT_LT(headText.size(), std::string("«Câu hỏi số 1 về bữa tối của cả nhà hôm n…").size()) << headText;
  // The ellipsis takes several bytes in UTF-8, so the tail is measured by the string's own size
  // instead of a single character.
  EXPECT_EQ(headText.substr(headText.size() - std::string("…").size()), "…");
  for (Gtk::Label* label : labels) EXPECT_FALSE(label->get_layout()->is_ellipsized()) << label->get_text();
  saveScreenshot(window, "composer-choices-card-narrow");
}

}  // namespace
}  // namespace plimo::testing
