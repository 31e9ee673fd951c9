// The root gate over a real application state: the splash while the state boots or waits for the
// server, the sign-in page when nobody is signed in, the home page for an account, and no rebuild for
// a notification that changes none of that.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>
#include <gtkmm/togglebutton.h>
#include <gtkmm/window.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/state/account/account_prefs.h"
#include "app/appearance/theme_controller.h"
#include "app/appearance/theme_store.h"
#include "app/controls/paced_loop.h"
#include "app/controls/theme_bootstrap.h"
#include "app/plimo_chat_app.h"
#include "app/screens/auth/auth_screen.h"
#include "app/screens/home/home_screen.h"
#include "app/screens/settings/settings_screen.h"
#include "app/state/health/connection_health.h"
#include "app/state/outbox/outbox.h"
#include "tests/app/state/app_state_fixture.h"
#include "tests/app/state/app_state_notices.h"
#include "tests/support/loop_until.h"
#include "toolkit/page_route.h"

namespace plimo::testing {
namespace {

// The first shown label under `root` that reads `text`, or null.
Gtk::Label* labelShowing(Gtk::Widget& root, const std::string& text) {
  if (auto* label = dynamic_cast<Gtk::Label*>(&root); label != nullptr && label->get_text() == text) {
    return label->is_visible() ? label : nullptr;
  }
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (auto* child : container->get_children()) {
      if (auto* found = labelShowing(*child, text)) return found;
    }
  }
  return nullptr;
}

Gtk::Widget* findNamed(Gtk::Widget* root, const std::string& name) {
  if (root->get_name() == name) return root;
  if (auto* container = dynamic_cast<Gtk::Container*>(root)) {
    for (auto* child : container->get_children()) {
      if (auto* found = findNamed(child, name)) return found;
    }
  }
  return nullptr;
}

class RootGateTest : public StateTest {
 protected:
  static void SetUpTestSuite() {
    gtk_init(nullptr, nullptr);
    Gtk::Main::init_gtkmm_internals();
  }

  RootGateTest() {
    hearNotices();
    _themes = startThemes(std::make_unique<FileThemeStore>(home.config() / "appearance"),
                          std::make_unique<FixedPlatformBrightness>(Brightness::dark));
    openRoot();
  }
  ~RootGateTest() override { _root.reset(); }

  void openRoot() { _root = std::make_unique<PlimoChatApp>(*state, _themes->controller(), _beat); }
  Gtk::Widget* named(const std::string& name) { return findNamed(_root.get(), name); }
  // Runs both loops, moving the virtual clock (transitions, the state's timers) as far as needed.
  bool settle(const std::function<bool()>& done) {
    return clock.runUntil([&] {
      drainPending();
      return done();
    }, std::chrono::milliseconds(5000));
  }
  // The root in a wide window (the settings open as a dialog), shown.
  void showRoot(Gtk::Window& window) {
    window.set_default_size(1100, 820);
    window.add(*_root);
    window.show_all();
    ASSERT_TRUE(settle([&] { return window.get_mapped() && _root->get_allocated_width() == 1100; }));
  }
  // The settings page on the navigator, not on its way out, or null.
  SettingsScreen* settingsShown() {
    auto* page = dynamic_cast<SettingsScreen*>(named("settings-screen"));
    toolkit::Route* route = page != nullptr ? toolkit::Route::of(*page) : nullptr;
    return route != nullptr && route->isActive() ? page : nullptr;
  }
  // Asks for the settings by the home screen's rail button and waits for the page.
  void openSettings() {
    auto* button = dynamic_cast<Gtk::Button*>(named("rail-settings"));
    ASSERT_NE(button, nullptr);
    button->clicked();
    ASSERT_TRUE(settle([&] { return settingsShown() != nullptr; })) << "the settings did not open";
  }
  void closeSettings() {
    auto* close = dynamic_cast<Gtk::Button*>(named("settings-close"));
    ASSERT_NE(close, nullptr);
    close->clicked();
    ASSERT_TRUE(settle([&] { return named("settings-screen") == nullptr; })) << "the settings did not close";
  }

  PacedBeat _beat{clock};
  std::unique_ptr<Themes> _themes;
  std::unique_ptr<PlimoChatApp> _root;
};

TEST_F(RootGateTest, ShowsTheSplashWhileBootingThenTheSignInPage) {
  EXPECT_NE(named("splash-text"), nullptr);
  EXPECT_EQ(named("auth-screen"), nullptr);
  runStep(state->boot());
  EXPECT_EQ(named("splash-text"), nullptr);
  Gtk::Widget* page = named("auth-screen");
  ASSERT_NE(page, nullptr);
  EXPECT_NE(dynamic_cast<AuthScreen*>(page), nullptr);
}

TEST_F(RootGateTest, FollowsTheAccountInAndOut) {
  runStep(state->boot());
  signIn();
  Gtk::Widget* home = named("home-screen");
  ASSERT_NE(home, nullptr);
  EXPECT_NE(dynamic_cast<HomeScreen*>(home), nullptr);
  EXPECT_EQ(named("auth-screen"), nullptr);

  // Nothing the gate depends on changed: the page stays the same widget.
  state->notifyListeners();
  EXPECT_EQ(named("home-screen"), home);

  runStep(state->signOut());
  EXPECT_EQ(named("home-screen"), nullptr);
  EXPECT_NE(named("auth-screen"), nullptr);
}

TEST_F(RootGateTest, ShowsTheSplashWhileWaitingForTheServerWithAKnownAccount) {
  runStep(state->boot());
  signIn();
  _root.reset();
  restart();
  openRoot();
  service.addRule(Rule{.method = "GET", .path = "/api/v1/me", .times = 1, .status = 503});
  runStep(state->boot());
  ASSERT_TRUE(state->awaitingServer());
  EXPECT_NE(named("splash-text"), nullptr);
  runStep(state->recheckSession());
  EXPECT_NE(named("home-screen"), nullptr);
}

// The gate's page is the navigator's only page: a change of gate drops whatever was opened on top.
TEST_F(RootGateTest, ASignOutDropsThePagesOpenedOnTopOfHome) {
  runStep(state->boot());
  signIn();
  toolkit::Navigator& navigator = _root->navigator();
  navigator.push(std::make_unique<toolkit::PageRoute>(std::make_unique<Gtk::Label>("Cài đặt")), false);
  ASSERT_EQ(navigator.depth(), 2u);
  runStep(state->signOut());
  EXPECT_EQ(navigator.depth(), 1u);
  EXPECT_NE(named("auth-screen"), nullptr);
  EXPECT_EQ(toolkit::Route::of(*named("auth-screen")), navigator.top());
}

// The language chosen in the settings: the settings stay open, in that language, over a home page
// rebuilt in it; closed, they open again.
TEST_F(RootGateTest, AfterALanguageSwitchTheSettingsStayOpenInItAndOpenAgainOnceClosed) {
  runStep(state->boot());
  signIn();
  Gtk::Window window;
  showRoot(window);
  openSettings();
  auto* english = dynamic_cast<Gtk::ToggleButton*>(named("set-language-en"));
  ASSERT_NE(english, nullptr);
  english->grab_focus();
  english->clicked();
  ASSERT_TRUE(settle([&] { return state->accountPrefs().prefs().settings.language == "en"; })) << "the language was not saved";

  SettingsScreen* settings = settingsShown();
  ASSERT_NE(settings, nullptr) << "the settings stay open";
  EXPECT_EQ(toolkit::Route::of(*settings), _root->navigator().top());
  EXPECT_EQ(settings->get_accessible()->get_name(), "Settings");
  EXPECT_NE(labelShowing(*settings, "Settings"), nullptr) << "the bar's title is in the new language";
  EXPECT_NE(labelShowing(*settings, "LANGUAGE"), nullptr) << "the rows are in the new language";
  Gtk::Widget* home = named("home-screen");
  ASSERT_NE(home, nullptr);
  EXPECT_NE(labelShowing(*home, "Chats"), nullptr) << "the home page under them was built again in the new language";
  EXPECT_EQ(labelShowing(*home, "Trò chuyện"), nullptr);

  closeSettings();
  openSettings();
  closeSettings();
  window.remove();
}

// Settings dropped with every other page when the account goes open again for the next one.
TEST_F(RootGateTest, SettingsDroppedWithASignOutOpenAgainAfterTheNextSignIn) {
  runStep(state->boot());
  signIn();
  Gtk::Window window;
  showRoot(window);
  openSettings();
  runStep(state->signOut());
  ASSERT_TRUE(settle([&] { return named("auth-screen") != nullptr; }));
  EXPECT_EQ(named("settings-screen"), nullptr);
  signIn();
  ASSERT_TRUE(settle([&] { return named("home-screen") != nullptr; }));
  openSettings();
  closeSettings();
  window.remove();
}

// The root view is the one source of the application's life cycle, from its window's first report
// on: a window not shown yet is the state and the beat in the background; shown without focus it is
// seen (the beat runs) but stays out of the foreground until it is focused; hidden again, both are in
// the background.
TEST_F(RootGateTest, TheWindowsLifeReachesTheStateAndTheBeat) {
  runStep(state->boot());
  Gtk::Window window;
  window.add(*_root);
  drainPending();
  EXPECT_FALSE(state->health().foreground()) << "a window that never showed is hidden";
  EXPECT_FALSE(_beat.foreground());

  window.show_all();
  ASSERT_TRUE(runUntil([&] { return window.get_mapped(); }, std::chrono::seconds(5)));
  // The window counts as seen once GDK no longer reports it withdrawn, which may come after the map.
  EXPECT_TRUE(runUntil([&] { return _beat.foreground(); }, std::chrono::seconds(5))) << "seen: the beat runs";
  EXPECT_FALSE(state->health().foreground()) << "inactive after a pause is not the foreground";

  window.hide();
  ASSERT_TRUE(runUntil([&] { return !window.get_mapped(); }, std::chrono::seconds(5)));
  EXPECT_FALSE(state->health().foreground());
  EXPECT_FALSE(_beat.foreground());

  window.show();
  EXPECT_TRUE(runUntil([&] { return _beat.foreground(); }, std::chrono::seconds(5))) << "seen again: the beat runs";
  EXPECT_FALSE(state->health().foreground());
  window.remove();
}

// A bot answers a pressed button through the account's socket: the answer shows as the window's top
// notice over the page in front.
TEST_F(RootGateTest, ABotsAnswerToAPressedButtonShowsAsTheTopNotice) {
  runStep(state->boot());
  signIn();
  Gtk::Window window;
  showRoot(window);
  const int64_t bot = service.createBot("chooser").id;
  // The double makes Anna's chat with the bot when she first reads it.
  service.call("GET", "/api/v1/chats/" + std::to_string(bot) + "/messages", nullptr,
               {{"Authorization", "Bearer " + anna.token}});
  int64_t key = 0;
  const Json chats = service.control("GET", "/_control/chats?account=" + std::to_string(anna.id));
  for (const Json& chat : chats["chats"]) {
    if (chat["seen_as"] == bot) key = chat["id"].get<int64_t>();
  }
  ASSERT_NE(key, 0) << chats.dump();
  const Json rows = {{{{"text", "Lưu"}, {"callback_data", "save"}, {"answer", "Đã lưu lựa chọn"}}}};
  const int64_t id = service.control("POST", "/_control/messages",
                                     {{"chat", key}, {"from", bot}, {"text", "Lưu lại?"}, {"extra", {{"buttons", rows}}}})
                         .at("id")
                         .get<int64_t>();
  const auto noticeSays = [&](const std::string& text) {
    Gtk::Widget* notice = named("top-notice");
    return notice != nullptr && labelShowing(*notice, text) != nullptr;
  };
  EXPECT_FALSE(noticeSays("Đã lưu lựa chọn"));

  runStep(state->outbox().press(ChatMessage{.id = id, .botId = bot, .fromBot = true, .text = "Lưu lại?"},
                                ChatButton{.text = "Lưu", .callbackData = "save"}))
      ->get();
  EXPECT_TRUE(clock.runUntil([&] { return noticeSays("Đã lưu lựa chọn"); })) << "the answer never showed";
  window.remove();
}

// A start in the tray: the window is never shown, and a message of the other side becomes a desktop
// notification without the window having been opened once.
TEST_F(RootGateTest, AWindowThatNeverShowedLeavesMessagesToTheDesktop) {
  runStep(state->boot());
  signIn();
  Gtk::Window window;
  window.add(*_root);
  drainPending();
  const DevService::Account helper = service.createBot("helper");
  Json message{{"id", 7}, {"bot_id", helper.id}, {"sender", "bot"}, {"text", "Có tin mới"}, {"date", 1700000007}};
  ASSERT_EQ(service.pushFrame(Json{{"type", "message"}, {"message", message}, {"unread", 1}}, anna.id), 1);
  ASSERT_TRUE(clock.runUntil([&] { return !handedOn.empty(); })) << "no notification was handed on";
  EXPECT_EQ(handedOn.front().key, "chat:" + std::to_string(helper.id));
  EXPECT_EQ(handedOn.front().body, "Có tin mới");
  window.remove();
}

}  // namespace
}  // namespace plimo::testing
