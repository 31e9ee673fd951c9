// Deleting selected messages and clearing a history from a screen of the real root view, against the
// service double: the notice each outcome ends in, the person chat's two-choice dialog, what reaches
// the server, and copying the selection to the clipboard. Pictures go to <build>/shots.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>

#include "app/appearance/theme_store.h"
#include "app/controls/paced_loop.h"
#include "app/localisation.h"
#include "app/plimo_chat_app.h"
#include "app/screens/chat/delete_dialogs.h"
#include "app/screens/chat/selection_actions.h"
#include "app/selection/messages_text.h"
#include "app/theme_bootstrap.h"
#include "tests/app/app_state_delete_fixture.h"
#include "tests/support/gtk/top_notice_text.h"
#include "tests/support/gtk/widget_probe.h"
#include "toolkit/page_route.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

class DeleteFlowsTest : public DeleteTest {
 protected:
  static void SetUpTestSuite() { initGtk(); }

  void SetUp() override {
    DeleteTest::SetUp();
    setCurrentLanguage("vi");
    themes = startThemes(std::make_unique<MemoryThemeStore>(), std::make_unique<FixedPlatformBrightness>(Brightness::dark));
    beat = std::make_unique<PacedBeat>(clock);
    root = std::make_unique<PlimoChatApp>(themes->controller(), *beat);
    window.set_default_size(800, 560);
    window.add(*root);
    window.show_all();
    ASSERT_TRUE(waitFor([&] { return window.get_mapped() && root->get_allocated_width() == 800; }));
    auto owned = std::make_unique<Gtk::Box>();
    page = owned.get();
    root->navigator().push(std::make_unique<toolkit::PageRoute>(std::move(owned)), false);
    settle(300ms);
  }
  void TearDown() override {
    tasks.clear();
    window.remove();
    root.reset();
    pump();
    DeleteTest::TearDown();
  }

  // Runs the loop and GTK for `time` of virtual time.
  void settle(async::Millis time = 200ms) {
    clock.runUntil([] {
      pump();
      return false;
    }, time, 300ms);
  }
  bool until(const std::function<bool()>& done) {
    return clock.runUntil([&] {
      pump();
      return done();
    }, 2000ms, 10000ms);
  }
  bool dialogShown() { return root->navigator().top() != nullptr && root->navigator().top()->isPopup(); }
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
    const size_t asked = service.requestsTo("POST", deletePath()).size();
    std::vector<bool> busy;
    int done = 0;
    tasks.push_back(chat::confirmAndDelete(*page, *state, bob.id, pick(bob.id, {first, second}),
                                           [&](bool on) { busy.push_back(on); }, [&] { ++done; }));
    if (c.dialog) {
      press("confirm-ok");
      EXPECT_EQ(service.requestsTo("POST", deletePath()).size(), asked + 1);
      EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    } else {
      settle(500ms);
      EXPECT_FALSE(dialogShown());
      EXPECT_EQ(service.requestsTo("POST", deletePath()).size(), asked);
    }
    ASSERT_TRUE(until([&] { return notice() == c.notice; })) << notice();
    EXPECT_EQ(done, c.done ? 1 : 0);
    EXPECT_EQ(inWindow(bob.id, first), !c.done);
    settle(6000ms);  // the notice leaves
  }
}

TEST_F(DeleteFlowsTest, ThePersonDialogExplainsTheChosenWayAndDeletesOnlyForMeWhenAsked) {
  const int64_t mine = say("của tôi");
  open(bob.id);
  {
    tasks.push_back(chat::confirmAndDelete(*page, *state, bob.id, pick(bob.id, {mine})));
    press("confirm-cancel");
    EXPECT_FALSE(dialogShown());
    EXPECT_TRUE(service.requestsTo("POST", deletePath()).empty()) << "cancelling deletes nothing";
  }
  tasks.push_back(chat::confirmAndDelete(*page, *state, bob.id, pick(bob.id, {mine})));
  ASSERT_TRUE(until([&] { return dialogShown(); }));
  settle(300ms);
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
  press("confirm-ok", "delete-person-dialog-me");
  ASSERT_TRUE(until([&] { return notice() == "Đã xoá 1 tin"; })) << notice();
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
  settle(500ms);
  EXPECT_EQ(notice(), "") << "a clearing that went through tells nothing";

  loseSocket();
  tasks.push_back(chat::confirmAndClear(*page, *state, bob.id));
  settle(300ms);
  EXPECT_FALSE(dialogShown());
  EXPECT_EQ(notice(), "Cần có mạng để xoá tin.");
  EXPECT_EQ(service.requestsTo("POST", clearPath).size(), 1u);
}

TEST_F(DeleteFlowsTest, CopyingTheSelectionPutsItsTextOnTheClipboardAndLeavesSelectionMode) {
  const int64_t first = say("chào Bob");
  const int64_t second = say("chào Anna", true);
  open(bob.id);
  selection::ChatSelection picked{{}};
  chat::SelectionActions actions(*page, *state, bob.id, picked);
  ASSERT_TRUE(picked.selection().enter({second, first}));
  tasks.push_back(actions.copySelection());
  settle(100ms);
  const auto& messages = state->history().at(bob.id);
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

}  // namespace
}  // namespace plimo::testing
