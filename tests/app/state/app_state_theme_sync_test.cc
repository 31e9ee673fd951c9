// Theme and wallpaper choices made on this device: kept pending across a restart and sent again, an
// older server value losing to them, a value another device set since winning over them, a choice
// made while a send runs going next, and a refused wallpaper not retried by echoes.

#include <gtest/gtest.h>
#include <sigc++/connection.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/appearance/app_theme.h"
#include "app/appearance/theme_controller.h"
#include "app/appearance/theme_store.h"
#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/localstores/local_store.h"
#include "app/state/account/account_prefs.h"
#include "app/state/app_state.h"
#include "app/state/events/live_events.h"
#include "app/state/theme/theme_sync.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {
namespace {

// Runs theme and wallpaper choices through the state's theme sync, with the theme controller on
// one side and the service double on the other. A choice shows in the controller, is kept in the
// device store together with the server value it was based on, and goes out as a settings PUT.
// Server values come back through a preferences load or a live frame, and the base decides which
// side wins. The helpers play the other device, read what the server holds or was sent, and wait
// for frames to arrive. The controller has to be booted and bound to the state before a test acts,
// and bound again after each restart.
class AppStateThemeSyncTest : public StateTest {
 protected:
  explicit AppStateThemeSyncTest(std::unique_ptr<LocalStore> values = nullptr)
      : StateTest(std::move(values)), themes(themeFile, platform) {
    themes.boot();
    state->themeSync().bindThemes(&themes);
  }
  // The theme file and its controller belong to the device: they outlive a restart of the state.
  void restartApp() {
    restart();
    // The restarted state has a new theme sync that knows no controller yet. The controller still
    // holds the earlier choice, which a pending record is compared with.
    state->themeSync().bindThemes(&themes);
  }
  // Another device of Anna's writes her settings.
  void elsewhere(const Json& changes) {
    Answer answer = service.call("PUT", "/api/v1/prefs/settings", changes, {{"Authorization", "Bearer " + anna.token}});
    ASSERT_EQ(answer.status, 200u);
  }
  std::string serverSetting(const std::string& key) {
    Answer answer = service.call("GET", "/api/v1/prefs", nullptr, {{"Authorization", "Bearer " + anna.token}});
    // A setting the server never stored reads as "", the same as one stored empty. This works for
    // text settings only: value() throws when the stored type differs from the default's, as it
    // would for the boolean sound.
    return answer.json()["settings"].value(key, "");
  }
  std::vector<std::string> sentThemes() {
    std::vector<std::string> sent;
    for (const auto& request : service.requestsTo("PUT", "/api/v1/prefs/settings")) {
      Json body = request.json();
      // Wallpaper choices use the same path, so a body without a theme is skipped rather than
      // counted as an empty one.
      if (body.contains("theme")) sent.push_back(body["theme"]);
    }
    return sent;
  }
  void signedInAndLoaded() {
    signIn();
    runStep(state->accountPrefs().loadPrefs(true));
  }
  // A failed ASSERT leaves only this helper. The calling test carries on, so its later
  // expectations may fail as well after a timeout.
  void settleUntil(const std::function<bool()>& done) { ASSERT_TRUE(clock.runUntil(done)) << "never happened"; }
  // The socket hands frames over in the order the server pushed them: once a marker pushed now has
  // arrived, so has every frame pushed before it.
  void framesSettled() {
    // The running number keeps a marker from an earlier call from ending this wait.
    const std::string marker = "marker " + std::to_string(++_markers);
    bool seen = false;
    sigc::connection listening = state->events().noticeTexts().connect([&](const std::string& text) { seen = seen || text == marker; });
    ASSERT_EQ(service.pushFrame(Json{{"type", "callback_answer"}, {"text", marker}}, anna.id), 1);
    settleUntil([&] { return seen; });
    // The slot refers to the locals marker and seen, so it must be gone before they are.
    listening.disconnect();
  }

  // Order matters: the controller is built from the store and the brightness, so both are declared
  // before it.
  MemoryThemeStore themeFile;
  FixedPlatformBrightness platform{Brightness::dark};
  ThemeController themes;

 private:
  int _markers = 0;
};

// The device store, whose writes of the pending theme stay under way while `holding`.
class HeldThemeWrites final : public LocalStore {
 public:
  async::Task<std::optional<std::string>> read(std::string key) override { return _inner.read(std::move(key)); }
  async::Task<void> write(std::string key, std::string value) override {
    // Decided before the first suspension, so a later change of `holding` does not affect a write
    // already begun. Other keys pass straight through, which keeps the rest of the state working
    // during a hold.
    const bool held = holding && key.starts_with("plimochat.theme.pending.");
    // The value reaches the inner store even when held; only the completion of the write is
    // delayed.
    co_await _inner.write(std::move(key), std::move(value));
    if (!held) co_return;
    ++waiting;
    // The coroutine waits on its own copy, which release() wakes by resolving the member, so
    // copies share one outcome.
    async::Deferred<void> gate = _gate;
    co_await gate.wait();
  }
  async::Task<void> removeLegacyUploads() override { return _inner.removeLegacyUploads(); }
  void release() { _gate.resolve(); }

  bool holding = false;
  // Goes up when a held write reaches the gate and is not lowered by release(): it counts the
  // writes held so far, not those still waiting.
  int waiting = 0;

 private:
  MemoryStore _inner;
  async::Deferred<void> _gate;
};

class ThemeWriteHeldTest : public AppStateThemeSyncTest {
 protected:
  // Delegates so that one raw pointer can serve twice: the private constructor gives ownership to
  // the base and keeps the pointer in `writes` to steer the store. `writes` owns nothing.
  ThemeWriteHeldTest() : ThemeWriteHeldTest(new HeldThemeWrites()) {}
  HeldThemeWrites* writes;

 private:
  explicit ThemeWriteHeldTest(HeldThemeWrites* values)
      : AppStateThemeSyncTest(std::unique_ptr<LocalStore>(values)), writes(values) {}
};

// The settings screen hands a theme choice on and waits for none of it; the state may go first (the
// end of the application) while the choice is being kept on the device.
TEST_F(ThemeWriteHeldTest, AChoiceStillBeingKeptWhenTheStateGoesEndsWithItAndTouchesNothingOfIt) {
  signedInAndLoaded();
  // Switched on only after sign-in and loading, so the one write held is that of the choice below.
  writes->holding = true;
  // The task and the flag are parameters, not captures: a coroutine keeps its parameters in its
  // own frame, while captures would live in the closure object. The shared flag can then be set
  // after the state is gone.
  auto handOn = [](async::Task<void> choosing, std::shared_ptr<bool> ended) -> async::Task<void> {
    co_await std::move(choosing);
    *ended = true;
  };
  auto ended = std::make_shared<bool>(false);
  async::spawn(handOn(state->themeSync().chooseTheme(AppTheme::light), ended), "test");
  // Nothing drives the clock between the spawn and this check, so the choice must run up to its
  // held write at once.
  ASSERT_EQ(writes->waiting, 1) << "the pending choice is being written";
  // Destroys the state while the choice is suspended inside the store's write; the release then
  // resumes it with no state to return to.
  state.reset();
  writes->release();
  ASSERT_TRUE(waitReal([&] { return *ended; })) << "a choice of a state that is gone never ends";
  EXPECT_TRUE(sentThemes().empty()) << "nothing went to the server after the state went";
}

TEST_F(AppStateThemeSyncTest, LightChosenBeforeARestartIsRestoredPendingAndSentAgainOverAnOlderDark) {
  elsewhere(Json{{"theme", "dark"}});
  runStep(state->boot());
  signedInAndLoaded();
  // Losing this PUT leaves light pending on base dark. After the restart the server still says
  // dark, equal to the base, so nobody else has chosen since and light is sent again.
  service.dropNext("PUT", "/api/v1/prefs/settings");
  runStep(state->themeSync().chooseTheme(AppTheme::light));
  EXPECT_EQ(themes.choice(), AppTheme::light);
  EXPECT_TRUE(state->themeSync().themePending());

  restartApp();
  // Forgets the dropped PUT, so the single "light" expected below can only be the send made after
  // the restart.
  service.clearLog();
  runStep(state->boot());
  settleUntil([&] { return !state->themeSync().themePending() && serverSetting("theme") == "light"; });
  EXPECT_EQ(themes.choice(), AppTheme::light) << "the server's older dark lost";
  EXPECT_EQ(sentThemes(), (std::vector<std::string>{"light"}));
  // A settled choice leaves an empty object under its key, not a missing entry.
  EXPECT_EQ(stored(state->themeSync().themeKey()), "{}");
}

TEST_F(AppStateThemeSyncTest, AServerValueThatMovedAwayFromTheBaseWinsOverThePendingChoice) {
  elsewhere(Json{{"theme", "dark"}});
  signedInAndLoaded();
  service.dropNext("PUT", "/api/v1/prefs/settings");
  runStep(state->themeSync().chooseTheme(AppTheme::light));
  // The pending record says light on base dark. The server now says system, which differs from
  // dark, so another device chose later and light is given up without a send.
  elsewhere(Json{{"theme", "system"}});
  service.clearLog();
  runStep(state->accountPrefs().loadPrefs());
  EXPECT_EQ(themes.choice(), AppTheme::system);
  EXPECT_FALSE(state->themeSync().themePending());
  EXPECT_TRUE(sentThemes().empty());
  EXPECT_EQ(stored(state->themeSync().themeKey()), "{}");
}

TEST_F(AppStateThemeSyncTest, AChoiceMadeWhileASendRunsIsSentWhenItsAnswerArrives) {
  signedInAndLoaded();
  service.clearLog();
  service.holdNext("PUT", "/api/v1/prefs/settings");
  auto first = beginStep(state->themeSync().chooseTheme(AppTheme::light));
  settleUntil([&] { return !service.held().empty(); });
  // The first PUT is still unanswered, so this choice must not start a second one beside it.
  // Light's answer triggers the send of system, which gives the order light, system.
  auto second = beginStep(state->themeSync().chooseTheme(AppTheme::system));
  service.release();
  settleUntil([&] { return first->done && second->done; });
  EXPECT_EQ(sentThemes(), (std::vector<std::string>{"light", "system"}));
  EXPECT_FALSE(state->themeSync().themePending());
  EXPECT_EQ(serverSetting("theme"), "system");
  // The live echoes of both sends, the first one's possibly after the second send's answer: they
  // change nothing (TheEchoOfAnOlderSendNeverUndoesTheChoiceBeingSent holds the first one back).
  framesSettled();
  EXPECT_EQ(themes.choice(), AppTheme::system);
  EXPECT_FALSE(state->themeSync().themePending());
}

TEST_F(AppStateThemeSyncTest, APendingRecordOfAnotherThemeThanTheFilesIsIgnored) {
  signIn();
  // The record names light while the controller still shows dark. A record counts only when both
  // agree; otherwise an outdated one could override what the device shows.
  store->set(state->themeSync().themeKey(), R"({"theme":"light","base":"dark"})");
  runStep(state->accountPrefs().loadPrefs(true));
  EXPECT_FALSE(state->themeSync().themePending());
  EXPECT_EQ(themes.choice(), AppTheme::dark);
}

TEST_F(AppStateThemeSyncTest, ARefusedWallpaperWaitsForAFreshLoadAndThenShowsTheServers) {
  elsewhere(Json{{"wallpaper", "sea"}});
  signedInAndLoaded();
  EXPECT_EQ(state->themeSync().activeWallpaper(), "sea");
  // Only the next PUT is refused, so the retry after the fresh load gets through.
  service.failNext("PUT", "/api/v1/prefs/settings", 400, {}, Json{{"error", "Hình nền không hợp lệ."}});
  runStep(state->themeSync().setWallpaper("forest"));
  EXPECT_EQ(state->themeSync().activeWallpaper(), "forest") << "shown before the server has it";
  EXPECT_TRUE(state->themeSync().wallpaperPending());
  service.clearLog();
  // A live value equal to the base does not retry a refused choice...
  runStep(state->themeSync().serverWallpaper("sea", true));
  // sea is the base, and for a choice that was merely unsent a value equal to the base would lead
  // to a resend. After a refusal that would repeat the same rejected request on every echo.
  EXPECT_TRUE(service.requestsTo("PUT", "/api/v1/prefs/settings").empty());
  // ...a fresh load does, and this time the server takes it.
  runStep(state->accountPrefs().loadPrefs());
  settleUntil([&] { return !state->themeSync().wallpaperPending(); });
  EXPECT_EQ(serverSetting("wallpaper"), "forest");
  EXPECT_EQ(state->themeSync().activeWallpaper(), "forest");
}

TEST_F(AppStateThemeSyncTest, TheLightPalettesWallpaperChangesOnlyOnceTheServerHoldsIt) {
  signedInAndLoaded();
  // setWallpaper writes for the palette in use: under light it stores wallpaper_light and waits
  // for the answer, while under dark it stores wallpaper and shows the choice at once.
  runStep(state->themeSync().chooseTheme(AppTheme::light));
  std::vector<std::string> errors;
  sigc::connection listening = state->errors().connect([&](const std::string& text) { errors.push_back(text); });
  service.failNext("PUT", "/api/v1/prefs/settings", 400, {}, Json{{"error", "Hình nền không hợp lệ."}});
  // Begun rather than run to its end, so the next line sees the time before the answer.
  auto refused = beginStep(state->themeSync().setWallpaper("dawn"));
  EXPECT_EQ(state->themeSync().activeWallpaper(), "") << "nothing shows before the answer";
  settleUntil([&] { return refused->done; });
  EXPECT_EQ(state->themeSync().activeWallpaper(), "");
  EXPECT_EQ(errors, (std::vector<std::string>{"Hình nền không hợp lệ."}));
  // Unlike a refused dark wallpaper, this one is not kept for a later try.
  EXPECT_FALSE(state->themeSync().wallpaperPending());

  runStep(state->themeSync().setWallpaper("dawn"));
  EXPECT_EQ(state->themeSync().activeWallpaper(), "dawn");
  EXPECT_EQ(serverSetting("wallpaper_light"), "dawn");
  EXPECT_EQ(serverSetting("wallpaper"), "") << "the dark palette's wallpaper is untouched";
  listening.disconnect();
}

// ---- The live preferences frame ---------------------------------------------------------------------

TEST_F(AppStateThemeSyncTest, AnotherDevicesChangeArrivesLive) {
  signedInAndLoaded();
  elsewhere(Json{{"theme", "system"}, {"wallpaper", "sea"}, {"sound", false}});
  // No preferences load is made here, so the values below can only have come through the socket.
  framesSettled();
  EXPECT_EQ(themes.choice(), AppTheme::system);
  EXPECT_EQ(state->themeSync().activeWallpaper(), "sea");
  EXPECT_FALSE(state->accountPrefs().settings().sound);
  EXPECT_FALSE(state->themeSync().themePending());
  EXPECT_FALSE(state->themeSync().wallpaperPending());
}

TEST_F(AppStateThemeSyncTest, TheEchoOfAnOlderSendNeverUndoesTheChoiceBeingSent) {
  struct Case {
    std::string name;
    std::function<async::Task<void>()> first;
    std::function<async::Task<void>()> second;
    std::function<std::string()> shown;
    std::function<bool()> pending;
    std::string expected;
  };
  // Each step is a function, so its task is created only when its turn comes. The order matters
  // too: the theme case ends on system, which the fixed dark platform resolves to dark, so the
  // wallpaper case works on the dark palette, where a choice shows before its answer.
  const std::vector<Case> cases = {
      {"theme", [&] { return state->themeSync().chooseTheme(AppTheme::light); }, [&] { return state->themeSync().chooseTheme(AppTheme::system); },
       [&] { return std::string(storedName(themes.choice())); }, [&] { return state->themeSync().themePending(); }, "system"},
      {"wallpaper", [&] { return state->themeSync().setWallpaper("forest"); }, [&] { return state->themeSync().setWallpaper("sea"); },
       [&] { return state->themeSync().activeWallpaper(); }, [&] { return state->themeSync().wallpaperPending(); }, "sea"},
  };
  signedInAndLoaded();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.holdNext("PUT", "/api/v1/prefs/settings");
    auto first = beginStep(c.first());
    settleUntil([&] { return !service.held().empty(); });
    auto second = beginStep(c.second());
    // The newer choice's send waits while the first send's answer and live echo come in.
    service.holdNext("PUT", "/api/v1/prefs/settings");
    // The hold for the second PUT has to be in place before this release, because the first answer
    // sets that PUT off.
    service.release();
    settleUntil([&] { return !service.held().empty(); });
    // The older value's echo has now arrived while the newer send is still held: for the theme,
    // light comes in while system is pending.
    framesSettled();
    EXPECT_EQ(c.shown(), c.expected) << "the echo of the older send brought it back";
    EXPECT_TRUE(c.pending());
    service.release();
    settleUntil([&] { return first->done && second->done; });
    framesSettled();
    EXPECT_EQ(c.shown(), c.expected);
    EXPECT_FALSE(c.pending());
    // The case name doubles as the server's settings key.
    EXPECT_EQ(serverSetting(c.name), c.expected);
  }
}

TEST_F(AppStateThemeSyncTest, APrefsFrameIsTakenWholeAndOnlyFromTheHomeServer) {
  struct Case {
    std::string name;
    std::string from;
    Json frame;
    bool taken;
  };
  const Json settings{{"theme", "system"}, {"wallpaper", "sea"}, {"sound", false}};
  // The rejected frames come first: once the accepted one has changed the settings, a wrongly
  // applied frame with the same values would go unnoticed.
  const std::vector<Case> cases = {
      {"from a further origin", "https://node.example", Json{{"type", "prefs"}, {"settings", settings}}, false},
      {"with a chat key that is not a number", "",
       Json{{"type", "prefs"}, {"settings", settings}, {"chats", {{"x", {{"mute", "always"}}}}}}, false},
      {"from the home server", "", Json{{"type", "prefs"}, {"settings", settings}}, true},
  };
  signedInAndLoaded();
  for (const Case& c : cases) {
    state->events().onEvent(c.frame, c.from);
    clock.drain();
    EXPECT_EQ(themes.choice(), c.taken ? AppTheme::system : AppTheme::dark) << c.name;
    EXPECT_EQ(state->themeSync().activeWallpaper(), c.taken ? "sea" : "") << c.name;
    // sound starts out true, so it is false exactly when the frame was taken. In the second case
    // the settings are valid and only the chat key "x" is bad, yet none of the frame may apply.
    EXPECT_EQ(state->accountPrefs().settings().sound, !c.taken) << c.name;
  }
}

}  // namespace
}  // namespace plimo::testing
