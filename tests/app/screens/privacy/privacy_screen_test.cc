// The privacy screen over a real state against the service double: loading (spinner, failure with
// retry), the rows for the account's features, one save at a time of one key, the server's view of
// every choice after a save, a refusal that keeps the row and warns, and the blocked row.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "app/screens/privacy/privacy_screen.h"
#include "tests/app/screens/settings/settings_window.h"
#include "tests/support/gtk/spoken.h"

namespace plimo::testing {
namespace {

// Whether the option draws its radio mark on.
bool drawnOn(Gtk::Widget& widget) {
  // The widget's own class is looked at first, then its children depth first, since the mark may
  // sit on a nested widget. A widget that has no "on" class and is no container ends its branch
  // with false.
  if (widget.get_style_context()->has_class("on")) return true;
  auto* container = dynamic_cast<Gtk::Container*>(&widget);
  if (container == nullptr) return false;
  for (Gtk::Widget* child : container->get_children()) {
    if (drawnOn(*child)) return true;
  }
  return false;
}

class PrivacyScreenTest : public SettingsWindowTest {
 protected:
  PrivacyScreenTest() { runStep(state->boot()); }

  void signInWith(const Json& features) {
    service.createAccount("bella", "Bella", Json{{"features", features}});
    signIn("bella");
  }
  void open() {
    showWindow(560, 820);
    // The raw pointer is taken before ownership moves into the route. It is good only while that
    // page stays on the navigator, so a test that pops the page has to call open() again before it
    // uses `screen`.
    auto page = std::make_unique<PrivacyScreen>(*state, AvatarSources{});
    screen = page.get();
    navigator.push(std::make_unique<toolkit::PageRoute>(std::move(page)));
    settle();
  }
  // True for either outcome, so a wait on it also ends when the load fails. A test that needs one
  // particular outcome asks for privacy() or failed() itself.
  bool loaded() { return screen->privacy().has_value() || screen->failed(); }
  std::string valueOf(const std::string& key) { return keyed<SettingsLink>("privacy-" + key).subtitle(); }
  // The tiles in screen order.
  std::vector<std::string> tiles() {
    std::vector<std::string> keys;
    // Starts from the find row and walks its siblings, so the order is that of the container's
    // children. The prefix "privacy-" is 8 characters long, so substr(8) turns "privacy-last_seen"
    // into "last_seen". The blocked row shares the prefix but is no choice, and is left out.
    for (auto* child : dynamic_cast<Gtk::Container*>(key("privacy-find")->get_parent())->get_children()) {
      const std::string name = child->get_name();
      if (name.rfind("privacy-", 0) == 0 && name != "privacy-blocked") keys.push_back(name.substr(8));
    }
    return keys;
  }
  // Picks `value` of the row `key` in its dialog.
  void pick(const std::string& row, const std::string& value) {
    screen->choose(row);
    settle();
    // A fatal assertion in a helper returns from the helper only, so the calling test goes on
    // after a failure here.
    ASSERT_TRUE(showsKey("privacy-dialog-" + row));
    click("privacy-opt-" + row + "-" + value);
    settle();
  }
  size_t puts() { return service.requestsTo("PUT", "/api/v1/privacy").size(); }
  void answerLoadWith(const Json& body) {
    Rule rule;
    rule.method = "GET";
    rule.path = "/api/v1/privacy";
    rule.status = 200;
    rule.body = body;
    service.addRule(rule);
  }

  PrivacyScreen* screen = nullptr;
};

TEST_F(PrivacyScreenTest, TheCallRowsComeLastAndOnlyWithCalls) {
  signInWith(Json::object());
  open();
  ASSERT_TRUE(pump([&] { return loaded(); }));
  EXPECT_EQ(tiles(), (std::vector<std::string>{"find", "message", "last_seen", "read_receipts", "avatar"}));
  navigator.pop();
  settle();
  // The rows depend on the features of the signed-in account, so the second half needs another
  // account and not just another visit to the screen.
  runStep(state->signOut());
  service.createAccount("carol", "Carol", Json{{"features", {{"calls", true}}}});
  signIn("carol");
  open();
  ASSERT_TRUE(pump([&] { return loaded(); }));
  EXPECT_EQ(tiles(),
            (std::vector<std::string>{"find", "message", "last_seen", "read_receipts", "avatar", "call", "p2p"}));
  EXPECT_EQ(valueOf("blocked"), "0") << "the blocked row counts nobody as 0";
  picture("privacy_screen_vi");
}

TEST_F(PrivacyScreenTest, AnAnswerWithoutChoicesAndUnknownValuesShowTheFirstLabel) {
  signInWith(Json::object());
  // The answer succeeds but holds no "privacy" object, so each row has to fall back to its
  // default.
  answerLoadWith(Json{{"ok", true}});
  open();
  ASSERT_TRUE(pump([&] { return loaded(); }));
  for (const char* row : {"find", "message", "last_seen", "avatar"}) EXPECT_EQ(valueOf(row), "Mọi người") << row;
  EXPECT_EQ(valueOf("read_receipts"), "Bật");
  navigator.pop();
  settle();
  // "nobody" is a known value elsewhere but not one of the message row's choices, while the other
  // two values are offered by their rows. "find" and "avatar" are left out of the answer.
  answerLoadWith(Json{{"privacy", {{"message", "nobody"}, {"read_receipts", false}, {"last_seen", "contacts"}}}});
  open();
  ASSERT_TRUE(pump([&] { return loaded(); }));
  EXPECT_EQ(valueOf("message"), "Mọi người") << "a value the row does not offer reads as its first";
  EXPECT_EQ(valueOf("read_receipts"), "Tắt");
  EXPECT_EQ(valueOf("last_seen"), "Liên hệ");
}

TEST_F(PrivacyScreenTest, AFailedLoadOffersARetryThatLoadsAgain) {
  signInWith(Json::object());
  // Holding the answer keeps the load unfinished, which is what lets the next check see the
  // spinner.
  service.holdNext("GET", "/api/v1/privacy");
  open();
  EXPECT_TRUE(showsKey("privacy-loading"));
  service.clearRules();
  service.release();
  ASSERT_TRUE(pump([&] { return loaded(); }));
  navigator.pop();
  settle();
  service.failNext("GET", "/api/v1/privacy", 500);
  open();
  // Waits for failed() and not for loaded(), which a successful load would satisfy too.
  ASSERT_TRUE(pump([&] { return screen->failed(); }));
  EXPECT_TRUE(showsKey("privacy-retry"));
  EXPECT_FALSE(showsKey("privacy-find"));
  picture("privacy_failed_vi");
  click("privacy-retry");
  ASSERT_TRUE(pump([&] { return screen->privacy().has_value(); }));
  EXPECT_TRUE(showsKey("privacy-find"));
  EXPECT_FALSE(showsKey("privacy-retry"));
}

TEST_F(PrivacyScreenTest, AChoiceSavesItsOneKeyAndTheRowsFollowTheServersAnswer) {
  signInWith(Json::object());
  open();
  ASSERT_TRUE(pump([&] { return loaded(); }));
  // The save is held in flight so that savingKey() and the lock on the other rows can be observed
  // before the answer comes.
  service.holdNext("PUT", "/api/v1/privacy");
  pick("message", "contacts");
  ASSERT_TRUE(pump([&] { return !service.held().empty(); }));
  EXPECT_EQ(screen->savingKey().value_or(""), "message");
  // While it saves, another row does not open its dialog.
  screen->choose("find");
  settle();
  EXPECT_FALSE(showsKey("privacy-dialog-find"));
  service.release();
  ASSERT_TRUE(pump([&] { return !screen->savingKey(); }));
  auto sent = service.requestsTo("PUT", "/api/v1/privacy");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json(), (nlohmann::json{{"message", "contacts"}}));
  EXPECT_EQ(valueOf("message"), "Liên hệ của tôi");

  pick("read_receipts", "false");
  // Both conditions are needed: savingKey() is also empty before a save begins, and the request
  // count can reach 2 before the answer has been handled.
  ASSERT_TRUE(pump([&] { return puts() == 2 && !screen->savingKey(); }));
  // The option's key is the string "false", but what reaches the server must be a JSON boolean.
  EXPECT_EQ(service.requestsTo("PUT", "/api/v1/privacy")[1].json(), (nlohmann::json{{"read_receipts", false}}));
  EXPECT_EQ(valueOf("read_receipts"), "Tắt");

  // The value already set, or a dialog closed without a choice, sends nothing.
  pick("message", "contacts");
  // The second way to send nothing: the dialog is opened and then dismissed through the navigator,
  // without picking an option.
  screen->choose("find");
  settle();
  navigator.maybePop();
  settle();
  EXPECT_FALSE(showsKey("privacy-dialog-find"));
  // The count is read after idle(), so that a request started by either step has had its chance to
  // arrive. It must still be the 2 from the saves above.
  idle();
  EXPECT_EQ(puts(), 2u);
}

TEST_F(PrivacyScreenTest, ARefusedSaveKeepsTheRowAndWarnsWithTheServersText) {
  signInWith(Json::object());
  open();
  ASSERT_TRUE(pump([&] { return loaded(); }));
  service.failNext("PUT", "/api/v1/privacy", 400, {}, Json{{"error", "Không đổi được lúc này."}});
  pick("last_seen", "nobody");
  ASSERT_TRUE(pump([&] { return !noticeText().empty(); }));
  EXPECT_EQ(noticeText(), "Không đổi được lúc này.");
  // A refusal has to clear the saving key as well, since a key left set would keep the other rows
  // from opening their dialogs.
  EXPECT_FALSE(screen->savingKey().has_value());
  EXPECT_EQ(valueOf("last_seen"), "Mọi người");
}

TEST_F(PrivacyScreenTest, TheDialogMarksTheCurrentChoice) {
  signInWith(Json{{"calls", true}});
  open();
  ASSERT_TRUE(pump([&] { return loaded(); }));
  screen->choose("call");
  settle();
  ASSERT_TRUE(showsKey("privacy-dialog-call"));
  int checked = 0;
  for (const char* value : {"everyone", "contacts_chatted", "nobody"}) {
    EXPECT_TRUE(showsKey(std::string("privacy-opt-call-") + value)) << value;
    Gtk::Widget& option = *key(std::string("privacy-opt-call-") + value);
    const bool marked = drawnOn(option);
    // Compares the spoken state with the drawn one for each option. The total below is still
    // needed: if no option were marked or spoken as checked, every comparison here would agree.
    EXPECT_EQ(spokenChecked(option), marked) << value << ": screen readers hear the marked choice as checked";
    checked += spokenChecked(option) ? 1 : 0;
  }
  EXPECT_EQ(checked, 1);
  picture("privacy_dialog_vi");
}

}  // namespace
}  // namespace plimo::testing
