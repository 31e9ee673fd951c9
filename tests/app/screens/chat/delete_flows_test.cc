// Deleting selected messages and clearing a history from a screen of the real root view, against the
// service double: the notice each outcome ends in, the person chat's two-choice dialog, what reaches
// the server, and copying the selection to the clipboard. Pictures go to <build>/shots.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>

#include "app/appearance/theme_store.h"
#include "app/controls/paced_loop.h"
#include "app/controls/theme_bootstrap.h"
#include "app/localisation/localisation.h"
#include "app/plimo_chat_app.h"
#include "app/screens/chat/delete_dialogs.h"
#include "app/screens/chat/message_actions.h"
#include "app/screens/chat/selection_actions.h"
#include "app/selection/messages_text.h"
#include "app/state/chats/chats_state.h"
#include "app/state/history/history_state.h"
#include "app/state/people/people_state.h"
#include "tests/app/state/app_state_delete_fixture.h"
#include "tests/support/gtk/top_notice_text.h"
#include "tests/support/gtk/widget_probe.h"
#include "toolkit/page_route.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

// Drives the delete, clear, copy, forward and unblock flows as a user would: a test starts a
// coroutine on a plain page in the navigator, presses buttons by key, then checks the notice, the
// dialog, the selection and the requests logged by the service double. The started coroutines are
// kept in `tasks` and advance only while `settle`, `until` or `press` turns the virtual clock and
// GTK together. A flow that asks first therefore stays suspended at its dialog until `press`
// answers it. Because requests and notices last across steps of one test, checks either count
// requests from a known start or let the previous notice expire.
class DeleteFlowsTest : public DeleteTest {
 protected:
  static void SetUpTestSuite() { initGtk(); }

  void SetUp() override {
    DeleteTest::SetUp();
    // The expected titles, explanations and notices below are Vietnamese literals compared
    // exactly, so the language has to be set before any widget is built.
    setCurrentLanguage("vi");
    themes = startThemes(std::make_unique<MemoryThemeStore>(), std::make_unique<FixedPlatformBrightness>(Brightness::dark));
    beat = std::make_unique<PacedBeat>(clock);
    // Takes the theme controller and the beat by dereferencing their owners, so both must exist
    // before the root view and stay until it is gone.
    root = std::make_unique<PlimoChatApp>(themes->controller(), *beat);
    window.set_default_size(800, 560);
    window.add(*root);
    window.show_all();
    // Waits for the real allocation and not only for mapping, so that clicks and screenshots work
    // on a laid-out window of the requested width.
    ASSERT_TRUE(waitFor([&] { return window.get_mapped() && root->get_allocated_width() == 800; }));
    auto owned = std::make_unique<Gtk::Box>();
    // Kept as a plain pointer because ownership moves to the PageRoute on the next line; it is
    // usable only as long as the navigator keeps that route.
    page = owned.get();
    root->navigator().push(std::make_unique<toolkit::PageRoute>(std::move(owned)), false);
    settle(300ms);
  }
  void TearDown() override {
    // Order matters: the coroutines go first because they were started with references to the page
    // and the state. The root view then leaves the window before it is destroyed, and the base
    // fixture, which owns the state, is torn down last.
    tasks.clear();
    window.remove();
    root.reset();
    pump();
    DeleteTest::TearDown();
  }

  // Runs the loop and GTK for `time` of virtual time.
  void settle(async::Millis time = 200ms) {
    // The condition never holds, so the run ends by time alone; its only work is to pump GTK on
    // each turn, which lets widgets follow what the clock has just resumed.
    clock.runUntil([] {
      pump();
      return false;
    }, time, 300ms);
  }
  // Pumps before testing, so `done` sees widgets already updated. Returns false on timeout, which
  // is why callers wrap it in ASSERT_TRUE.
  bool until(const std::function<bool()>& done) {
    return clock.runUntil([&] {
      pump();
      return done();
    }, 2000ms, 10000ms);
  }
  // Looks only at the topmost route, so a dialog covered by an ordinary page would not count as
  // shown.
  bool dialogShown() { return root->navigator().top() != nullptr && root->navigator().top()->isPopup(); }
  // Waits for a dialog, gives it 300ms to settle, optionally takes its picture, then clicks the
  // control with this key and lets the result play out. The asserts return from this helper only:
  // after a failure here the calling test still runs its next lines.
  void press(const char* key, const std::string& shot = "") {
    ASSERT_TRUE(until([&] { return dialogShown(); })) << "no dialog for " << key;
    settle(300ms);
    if (!shot.empty()) saveScreenshot(window, shot);
    Gtk::Widget* control = findByKey(*root, key);
    ASSERT_NE(control, nullptr) << key;
    click(*control);
    settle(300ms);
  }
  std::string notice() { return topNoticeText(*root); }
  std::string deletePath() const { return personPath() + "/messages/delete"; }

  std::unique_ptr<Themes> themes;
  std::unique_ptr<PacedBeat> beat;
  std::unique_ptr<PlimoChatApp> root;
  Gtk::Window window;
  Gtk::Box* page = nullptr;
  // Owns every flow a test starts, so a coroutine still waiting for a dialog or the server is not
  // destroyed at the end of the statement that started it.
  std::vector<async::Task<void>> tasks;
};

TEST_F(DeleteFlowsTest, EachWayADeletionEndsIsToldInItsNotice) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    bool dialog;
    std::string notice;
    bool done;
  };
  // The offline case stands last because the loop never reconnects after `loseSocket()`. In the
  // first case `retry_after` 7 must come back as "7 giây" in the notice.
  const Case cases[] = {
      {"rate limited",
       [this] { service.failNext("POST", deletePath(), 429, {}, Json{{"error", "Chậm lại"}, {"retry_after", 7}}); },
       true, "Xoá nhanh quá, thử lại sau 7 giây.", false},
      {"deleted", [] {}, true, "Đã xoá 2 tin", true},
      {"offline: told before any dialog", [this] { loseSocket(); }, false, "Cần có mạng để xoá tin.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t first = say("một");
    const int64_t second = say("hai", true);
    open(bob.id);
    c.prepare();
    // The double's log grows over all cases, so each case compares with the count taken just
    // before its own deletion: one more when confirmed, the same when offline.
    const size_t asked = service.requestsTo("POST", deletePath()).size();
    std::vector<bool> busy;
    int done = 0;
    // Both callbacks refer to locals of this loop turn, so the flow has to end before the turn
    // does; the waits below see to that.
    tasks.push_back(chat::confirmAndDelete(*page, *state, bob.id, pick(bob.id, {first, second}),
                                           [&](bool on) { busy.push_back(on); }, [&] { ++done; }));
    if (c.dialog) {
      press("confirm-ok");
      EXPECT_EQ(service.requestsTo("POST", deletePath()).size(), asked + 1);
      // Busy goes on once and off once for the refused request as well as for the successful one,
      // so a 429 does not leave the screen locked.
      EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    } else {
      settle(500ms);
      EXPECT_FALSE(dialogShown());
      EXPECT_EQ(service.requestsTo("POST", deletePath()).size(), asked);
    }
    ASSERT_TRUE(until([&] { return notice() == c.notice; })) << notice();
    EXPECT_EQ(done, c.done ? 1 : 0);
    // Messages leave the window only when the server accepted the deletion; after the 429 and when
    // offline they are still there.
    EXPECT_EQ(inWindow(bob.id, first), !c.done);
    settle(6000ms);  // the notice leaves
  }
}

TEST_F(DeleteFlowsTest, ThePersonDialogExplainsTheChosenWayAndDeletesOnlyForMeWhenAsked) {
  const int64_t mine = say("của tôi");
  open(bob.id);
  {
    // The first round cancels, so the request checked at the end of the test can only come from
    // the second round.
    tasks.push_back(chat::confirmAndDelete(*page, *state, bob.id, pick(bob.id, {mine})));
    press("confirm-cancel");
    EXPECT_FALSE(dialogShown());
    EXPECT_TRUE(service.requestsTo("POST", deletePath()).empty()) << "cancelling deletes nothing";
  }
  tasks.push_back(chat::confirmAndDelete(*page, *state, bob.id, pick(bob.id, {mine})));
  ASSERT_TRUE(until([&] { return dialogShown(); }));
  settle(300ms);
  // Finds the label anew on each call, so the text read is the current one after the choice
  // changes. The static_cast relies on the "flow-text" class being found on a label.
  auto explanation = [&] {
    Gtk::Widget* text = findWidget(*root, [](Gtk::Widget& w) {
      return w.get_style_context()->has_class("flow-text");
    });
    return text != nullptr ? static_cast<Gtk::Label*>(text)->get_text() : Glib::ustring();
  };
  auto* forBoth = dynamic_cast<Gtk::RadioButton*>(findByKey(*root, "delete-for-both"));
  ASSERT_NE(forBoth, nullptr);
  EXPECT_TRUE(forBoth->get_active()) << "both sides is chosen when it opens";
  EXPECT_EQ(forBoth->get_label(), "Xoá cho cả tôi và Bob");
  EXPECT_EQ(explanation(), "Tin sẽ biến mất ở cả anh/chị và Bob, và được xoá khỏi máy chủ. Không hoàn tác được.");
  saveScreenshot(window, "delete-person-dialog-both");
  click(*findByKey(*root, "delete-for-me"));
  settle(100ms);
  EXPECT_EQ(explanation(), "Tin chỉ biến mất trên các thiết bị của anh/chị; Bob vẫn thấy.");
  // The dialog is already open, so the wait inside `press` ends at once and the picture shows the
  // "only for me" choice.
  press("confirm-ok", "delete-person-dialog-me");
  ASSERT_TRUE(until([&] { return notice() == "Đã xoá 1 tin"; })) << notice();
  // Compares the whole body: the one selected id in an array and "me" as the side, with no further
  // fields allowed.
  EXPECT_EQ(service.requestsTo("POST", deletePath()).back().json(), (nlohmann::json{{"ids", {mine}}, {"for", "me"}}));
}

TEST_F(DeleteFlowsTest, ClearingAPersonChatForMeSendsForMeAndOfflineAsksNothing) {
  say("một");
  open(bob.id);
  const std::string clearPath = personPath() + "/clear";
  tasks.push_back(chat::confirmAndClear(*page, *state, bob.id));
  ASSERT_TRUE(until([&] { return dialogShown(); }));
  settle(300ms);
  EXPECT_NE(findWidget(*root, [](Gtk::Widget& w) {
              auto* label = dynamic_cast<Gtk::Label*>(&w);
              return label != nullptr && label->get_text() == "Xoá lịch sử chat với Bob?";
            }),
            nullptr);
  click(*findByKey(*root, "delete-for-me"));
  press("confirm-ok", "clear-person-dialog");
  ASSERT_TRUE(until([&] { return !service.requestsTo("POST", clearPath).empty(); }));
  EXPECT_EQ(service.requestsTo("POST", clearPath).back().json().at("for"), "me");
  // Half a second is well inside the time a notice stays up, so a notice wrongly shown after the
  // clearing would still be visible to the next check.
  settle(500ms);
  EXPECT_EQ(notice(), "") << "a clearing that went through tells nothing";

  loseSocket();
  tasks.push_back(chat::confirmAndClear(*page, *state, bob.id));
  settle(300ms);
  EXPECT_FALSE(dialogShown());
  EXPECT_EQ(notice(), "Cần có mạng để xoá tin.");
  // Still the one request from the online clearing: the offline attempt ended at its notice
  // without reaching the server.
  EXPECT_EQ(service.requestsTo("POST", clearPath).size(), 1u);
}

TEST_F(DeleteFlowsTest, ClearingABotChatOrTheSavedChatAsksInItsOwnWordsAndCancellingSendsNothing) {
  const int64_t bot = service.createBot("helper", "quiet").id;
  // Makes the bot known to the state under the name "Trợ lý", which the expected title and text
  // use; the account created on the double carries only "helper".
  state->chatsState().bots().set(BotInfo::fromJson(Json{{"id", bot}, {"username", "helper"}, {"name", "Trợ lý"}}));
  struct Case {
    int64_t chat;
    std::string title;
    std::string text;
  };
  // The bot's text also speaks of cancelled work and of what the bot still remembers. Anna's own
  // id is the saved chat, whose text leaves both out.
  const Case cases[] = {
      {bot, "Xoá lịch sử chat với Trợ lý?",
       "Mọi tin trong chat này sẽ bị xoá trên mọi thiết bị của anh/chị, kể cả tin đã ghim. Việc Trợ lý đang làm hoặc "
       "đang chờ làm cho các tin này sẽ bị huỷ. Không hoàn tác được.\n\nTrợ lý vẫn nhớ nội dung đã trao đổi trong "
       "phiên làm việc của Trợ lý."},
      {anna.id, "Xoá hết Tin nhắn lưu trữ?",
       "Mọi tin trong chat này sẽ bị xoá trên mọi thiết bị của anh/chị, kể cả tin đã ghim. Không hoàn tác được."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    tasks.push_back(chat::confirmAndClear(*page, *state, c.chat));
    ASSERT_TRUE(until([&] { return dialogShown(); }));
    settle(300ms);
    // Matches a label's complete text, so the bot's two paragraphs must sit in a single label,
    // blank line included.
    auto shows = [&](const std::string& text) {
      return findWidget(*root, [&](Gtk::Widget& w) {
               auto* label = dynamic_cast<Gtk::Label*>(&w);
               return label != nullptr && label->get_text() == text;
             }) != nullptr;
    };
    EXPECT_TRUE(shows(c.title));
    EXPECT_TRUE(shows(c.text));
    EXPECT_EQ(findByKey(*root, "delete-for-me"), nullptr) << "only a person chat offers the two ways";
    press("confirm-cancel");
    EXPECT_FALSE(dialogShown());
  }
  settle(300ms);
  EXPECT_EQ(notice(), "");
  // Searches the whole log instead of one path, which covers both chats at once and any clear
  // request sent under an unexpected id.
  for (const LoggedRequest& request : service.requestLog()) {
    EXPECT_EQ(request.path.find("/clear"), std::string::npos) << request.path;
  }
}

TEST_F(DeleteFlowsTest, TheScreensMessageActionsTellOverTheScreenAndTheBlockedBarUnblocks) {
  auto actions = chat::screenMessageActions(*page, *state, bob.id, {});
  tasks.push_back(actions->addContact());
  ASSERT_TRUE(until([&] { return notice() == "Đã thêm Bob vào liên hệ"; })) << notice();
  // Lets the first notice expire, so later checks read only what their own step has shown.
  settle(6000ms);

  runStep(state->people().block(bob.id));
  ASSERT_TRUE(state->people().isBlocked(bob.id));
  tasks.push_back(chat::unblockChat(*page, *state, bob.id));
  // Waits on the state first and on the notice afterwards, with the dialog check in between, since
  // the unblocking and its notice need not arrive in the same turn.
  ASSERT_TRUE(until([&] { return !state->people().isBlocked(bob.id); }));
  EXPECT_FALSE(dialogShown()) << "unblocking asks nothing";
  ASSERT_TRUE(until([&] { return notice() == "Đã bỏ chặn Bob"; })) << notice();
  settle(6000ms);

  // The screen gone from its window: nothing is told.
  root->navigator().pop();
  settle(500ms);
  tasks.push_back(actions->addContact());
  settle(500ms);
  EXPECT_EQ(notice(), "");
}

TEST_F(DeleteFlowsTest, CopyingTheSelectionPutsItsTextOnTheClipboardAndLeavesSelectionMode) {
  const int64_t first = say("chào Bob");
  const int64_t second = say("chào Anna", true);
  open(bob.id);
  selection::ChatSelection picked{{}};
  chat::SelectionActions actions(*page, *state, bob.id, picked);
  // Entered newest first on purpose: the expected clipboard text has the older message first, so
  // the order must come from the history and not from the picking.
  ASSERT_TRUE(picked.selection().enter({second, first}));
  tasks.push_back(actions.copySelection());
  settle(100ms);
  const auto& messages = state->chatsState().history().at(bob.id);
  // Builds the expected time with the same function from the stored date, so the comparison does
  // not depend on the machine's time zone.
  auto stamp = [&](int64_t id) {
    for (const ChatMessage& m : messages) {
      if (m.id == id) return selection::localStamp(m.date);
    }
    return std::string();
  };
  EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(),
            "Anna, [" + stamp(first) + "]\nchào Bob\n\nBob, [" + stamp(second) + "]\nchào Anna");
  EXPECT_EQ(notice(), "Đã sao chép 2 tin");
  EXPECT_FALSE(picked.selection().active());
}

// The chat screen owns its actions and its selection: when they go while a delete of the selection
// waits for the server, the delete still ends and is told on the page that is still shown, but its
// end touches neither (the sanitizer build sees any touch).
TEST_F(DeleteFlowsTest, ADeleteThatOutlivesTheSelectionsActionsTouchesNothingOfThem) {
  const int64_t first = say("một");
  const int64_t second = say("hai");
  open(bob.id);
  auto picked = std::make_unique<selection::ChatSelection>(selection::ChatSelection::Hooks{});
  auto actions = std::make_unique<chat::SelectionActions>(*page, *state, bob.id, *picked);
  ASSERT_TRUE(picked->selection().enter({first, second}));
  // Keeps the POST waiting at the double until `release()`, which opens a gap in which the objects
  // can be destroyed.
  Rule hold;
  hold.method = "POST";
  hold.path = deletePath();
  hold.hold = true;
  service.addRule(hold);
  tasks.push_back(actions->deleteSelection());
  press("confirm-ok");
  // The request must have arrived before anything is destroyed; otherwise the test would not cover
  // a deletion waiting for its answer.
  ASSERT_TRUE(until([&] { return !service.held().empty(); }));
  ASSERT_TRUE(actions->busy());
  // The actions hold a reference to the selection, so they go before it.
  actions.reset();
  picked.reset();
  service.release();
  ASSERT_TRUE(until([&] { return notice() == "Đã xoá 2 tin"; })) << notice();
  EXPECT_FALSE(inWindow(bob.id, first));
  EXPECT_FALSE(inWindow(bob.id, second));
}

TEST_F(DeleteFlowsTest, WhileTheSelectionIsBeingDeletedNoneOfItsActionsActs) {
  const int64_t first = say("một");
  const int64_t second = say("hai");
  open(bob.id);
  selection::ChatSelection picked{{}};
  std::vector<std::vector<int64_t>> forwarded;
  chat::SelectionActions actions(*page, *state, bob.id, picked,
                                 [&](std::vector<ChatMessage> messages, std::function<void()> done) -> async::Task<void> {
                                   std::vector<int64_t> ids;
                                   for (const ChatMessage& m : messages) ids.push_back(m.id);
                                   forwarded.push_back(ids);
                                   done();
                                   co_return;
                                 });
  ASSERT_TRUE(picked.selection().enter({first, second}));
  // Anna's account has no people_chat feature: the bar has no forward button.
  const chat::SelectionBar::Inputs bar = actions.barInputs();
  EXPECT_EQ(bar.count, 2u);
  EXPECT_FALSE(bar.canForward);
  EXPECT_TRUE(bar.forwardReady);
  EXPECT_EQ(bar.deleteBlocked, std::nullopt);
  EXPECT_FALSE(bar.busy);
  Rule hold;
  hold.method = "POST";
  hold.path = deletePath();
  hold.hold = true;
  service.addRule(hold);
  tasks.push_back(actions.deleteSelection());
  press("confirm-ok");
  ASSERT_TRUE(until([&] { return !service.held().empty(); }));
  EXPECT_TRUE(actions.busy());
  EXPECT_TRUE(actions.barInputs().busy);
  // Each of the three would leave its own trace: a copy its notice, a forward an entry in
  // `forwarded`, a second delete another dialog. The checks after the wait look for each of them.
  tasks.push_back(actions.copySelection());
  tasks.push_back(actions.forwardSelection());
  tasks.push_back(actions.deleteSelection());
  settle(300ms);
  EXPECT_FALSE(dialogShown()) << "no second question";
  EXPECT_TRUE(forwarded.empty());
  EXPECT_EQ(notice(), "") << "nothing was copied";
  EXPECT_TRUE(picked.selection().active());
  service.release();
  ASSERT_TRUE(until([&] { return notice() == "Đã xoá 2 tin"; })) << notice();
  EXPECT_FALSE(actions.busy());
  EXPECT_FALSE(picked.selection().active()) << "a successful delete leaves selection mode";
  EXPECT_EQ(service.requestsTo("POST", deletePath()).size(), 1u);

  // Not busy any more: forward hands over the selected messages, oldest first, and leaves the mode.
  const int64_t third = say("ba");
  open(bob.id, true);
  ASSERT_TRUE(picked.selection().enter({third}));
  // Hands the message over although `canForward` was false above: that flag governs the bar's
  // button, while this call depends on the selection and on not being busy.
  tasks.push_back(actions.forwardSelection());
  settle(100ms);
  EXPECT_EQ(forwarded, (std::vector<std::vector<int64_t>>{{third}}));
  EXPECT_FALSE(picked.selection().active());

  // A staged copy among the selection: forward shows but does not act, and does nothing if asked.
  const ChatMessage staged = stage(bob.id, -7);
  // One staged message is enough to make the whole selection unforwardable, even though `third`
  // alone was forwarded a moment ago; the count of 1 below is that earlier call.
  ASSERT_TRUE(picked.selection().enter({third, staged.id}));
  EXPECT_FALSE(actions.barInputs().forwardReady);
  tasks.push_back(actions.forwardSelection());
  settle(100ms);
  EXPECT_EQ(forwarded.size(), 1u);
}

}  // namespace
}  // namespace plimo::testing
