/*
 * Runs the tray controller against a private bus with a fake status notifier watcher, a fake
 * window and a virtual clock. start() builds a controller from the fixture's parts, so a test
 * prepares the store, the autostart entry or the watcher first and afterwards compares the same
 * files, the window's log and the watcher's signals. Bus calls take real time while the quit
 * bounds run on the virtual clock, so a test waits with runUntil until the controller has got far
 * enough and only then advances the clock. The tests at the end use the store alone, without a
 * bus.
 */
#include "app/desktop/tray_controller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "app/async/virtual_clock.h"
#include "app/desktop/bus_call.h"
#include "app/desktop/quit_hooks.h"
#include "tests/desktop/fake_window.h"
#include "tests/runner/private_bus.h"
#include "tests/support/bus_connection.h"
#include "tests/support/fake_sni_watcher.h"
#include "tests/support/loop_until.h"
#include "tests/support/temp_home.h"

namespace plimo::desktop {
namespace {

namespace fs = std::filesystem;
using testing::FakeSniWatcher;
using testing::FakeWindow;
using testing::runTask;
using testing::runUntil;

// A file that cannot be opened gives an empty text, so a comparison then fails on its content
// instead of throwing.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class TrayControllerTest : public ::testing::Test {
 protected:
  std::string storePath() const { return (home.config() / "plimochat/desktop.json").string(); }
  // Built anew on each call, so the test and the controller share state only through the file.
  // Inside the fixture this name hides the free function that gives an entry's text, which is why
  // the tests call that one as plimo::desktop::autostartEntry.
  LinuxAutostart autostartEntry() const {
    return LinuxAutostart((home.config() / "autostart/plimochat.desktop").string(), "/usr/bin/plimochat");
  }
  // The lookup reads keyring when it is called, not when the store is made. It is a coroutine, so
  // the key comes by value and lives in its frame instead of pointing at a caller's string.
  FileTrayStore store() {
    return FileTrayStore(storePath(), [this](std::string key) -> async::Task<std::optional<std::string>> {
      if (keyringFails) throw std::runtime_error("keyring locked");
      auto it = keyring.find(key);
      co_return it == keyring.end() ? std::nullopt : std::optional(it->second);
    });
  }
  void writeStore(const std::string& json) {
    // An ofstream creates no directories; without this the write would fail without a word and the
    // start would find no store.
    fs::create_directories(fs::path(storePath()).parent_path());
    std::ofstream(storePath()) << json;
  }
  std::unique_ptr<TrayController> start(bool hidden = false) {
    return runTask(startTray(
        bus.address(), hidden, window, autostartEntry(), store(),
        [this](int badge) {
          // The badge number becomes the red value of a single pixel, so icons for different
          // badges differ without real drawing, and drawn records each request in order.
          drawn.push_back(badge);
          return std::vector<TrayPixmap>{TrayPixmap::fromRgba(1, 1, {static_cast<uint8_t>(badge), 0, 0, 255})};
        },
        clock));
  }
  // Plays the desktop's side: the call goes out on a second connection to the tray's bus name, and
  // runTask turns the loop so that the controller in this same process can answer. The reply comes
  // back as GVariant text.
  std::string call(TrayController& c, const char* path, const char* interface, const char* method, GVariant* args) {
    VariantPtr reply = runTask(callBus(other.get(), c.tray().busName(), path, interface, method, args, nullptr));
    gchar* text = g_variant_print(reply.get(), FALSE);
    std::string out = text;
    g_free(text);
    return out;
  }

  testing::TempHome home;
  async::VirtualClock clock;
  // Declared ahead of the connection and the watcher that take its address, so it is destroyed
  // after them. A test's controller is a local and goes before all of these.
  testing::PrivateBus bus;
  async::GObjectPtr<GDBusConnection> other = testing::connectBus(bus.address());
  std::unique_ptr<FakeSniWatcher> watcher = std::make_unique<FakeSniWatcher>(bus.address());
  FakeWindow window;
  std::map<std::string, std::string> keyring;
  bool keyringFails = false;
  std::vector<int> drawn;
};

// With neither a store nor an entry on disk, the exact text also fixes the order of the keys: the
// earlier marker first, then autostart. Badge 0 is drawn once at the start, and a visible start
// does no more to the window than take over its close.
TEST_F(TrayControllerTest, AFirstStartTurnsAutostartOnAndWritesTheFile) {
  auto tray = start();
  ASSERT_TRUE(tray);
  EXPECT_EQ(readFile(storePath()), R"({"earlier":"done","desktop.autostart":"true"})");
  EXPECT_TRUE(autostartEntry().enabled());
  EXPECT_TRUE(tray->closeToTray());
  EXPECT_TRUE(tray->autostart());
  EXPECT_EQ(tray->menu()[2].toggled, std::optional<bool>(true));
  EXPECT_EQ(drawn, std::vector<int>{0});
  EXPECT_EQ(window.log, std::vector<std::string>{"prevent-close"});
}

// An entry another program wrote (an earlier build, or a package since removed) names the program
// that runs now once it starts, while autostart is on; one turned off is left alone.
TEST_F(TrayControllerTest, AStartWithAutostartOnWritesTheRunningProgramIntoTheEntry) {
  struct Case {
    const char* stored;
    std::string entry;
    std::string after;
  };
  const std::string elsewhere = plimo::desktop::autostartEntry("/opt/plimochat-old/plimochat");
  // Hidden=true is how a desktop entry is switched off while it stays in place. The last case
  // therefore expects this text unchanged, although the stored choice is true and Exec names
  // another program.
  const std::string off = "[Desktop Entry]\nExec=/opt/plimochat-old/plimochat --hidden\nHidden=true\n";
  const Case cases[] = {
      {"true", elsewhere, plimo::desktop::autostartEntry("/usr/bin/plimochat")},
      {"true", plimo::desktop::autostartEntry("/usr/bin/plimochat"), plimo::desktop::autostartEntry("/usr/bin/plimochat")},
      {"false", elsewhere, elsewhere},
      {"true", off, off},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + ": " + c.entry);
    // All cases share one temporary home, so the stored choice and the entry are both written
    // again before each start.
    writeStore(std::string(R"({"earlier":"done","desktop.autostart":")") + c.stored + "\"}");
    fs::create_directories(fs::path(autostartEntry().path()).parent_path());
    std::ofstream(autostartEntry().path(), std::ios::binary | std::ios::trunc) << c.entry;
    auto tray = start();
    ASSERT_TRUE(tray);
    EXPECT_EQ(readFile(autostartEntry().path()), c.after);
    tray.reset();
  }
}

// The entry on disk wins over the stored choice: a missing one turns the stored true into false
// and is not written again.
TEST_F(TrayControllerTest, AStoredAutostartWithoutItsEntryIsCorrected) {
  writeStore(R"({"earlier":"done","desktop.autostart":"true"})");
  auto tray = start();
  EXPECT_FALSE(tray->autostart());
  EXPECT_EQ(readFile(storePath()), R"({"earlier":"done","desktop.autostart":"false"})");
  EXPECT_FALSE(fs::exists(autostartEntry().path()));
}

TEST_F(TrayControllerTest, CloseToTrayIsOffOnlyForFalse) {
  struct Case {
    // Raw JSON with its quotes, put into the store text as it stands.
    std::string stored;
    bool on;
  } cases[] = {{R"("false")", false}, {R"("")", true}, {R"("no")", true}, {R"("true")", true}};
  // Only the exact text false turns the setting off; another word such as no leaves it on, just as
  // a missing key does on a first start.
  for (const Case& c : cases) {
    writeStore(R"({"earlier":"done","desktop.autostart":"false","desktop.closeToTray":)" + c.stored + "}");
    auto tray = start();
    EXPECT_EQ(tray->closeToTray(), c.on) << c.stored;
  }
}

TEST_F(TrayControllerTest, TheBadgeIsDrawnOncePerValueAndTheTooltipCarriesTheFullCount) {
  auto tray = start();
  // The start sends signals of its own. They have to arrive before the list is cleared, or a late
  // one would be counted with those of the first unread call.
  ASSERT_TRUE(runUntil([&] { return watcher->signals().size() >= 3; }));
  watcher->clearSignals();
  runTask(tray->unread(250));
  ASSERT_TRUE(runUntil([&] { return watcher->signals().size() == 2; }));
  EXPECT_EQ(watcher->signals(), (std::vector<std::string>{"NewIcon", "NewToolTip"}));
  // The property comes boxed in a variant, and GLib writes types inside a nested variant even when
  // asked for none, hence the @a(iiay) before the empty array.
  EXPECT_EQ(call(*tray, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip")),
            "(<('', @a(iiay) [], 'PLIMO Chat', 'PLIMO Chat · 250 tin chưa đọc')>,)");
  watcher->clearSignals();
  // Counts above nine share badge 10. Going from 250 to 12 keeps that badge and changes the
  // tooltip alone, 3 changes both, and the return to 250 changes both again: 1 + 2 + 2 = 5
  // signals. The last icon is taken from those already drawn, so drawn gains only the 3 here.
  runTask(tray->unread(12));
  runTask(tray->unread(3));
  runTask(tray->unread(250));
  ASSERT_TRUE(runUntil([&] { return watcher->signals().size() == 5; }));
  EXPECT_EQ(watcher->signals(),
            (std::vector<std::string>{"NewToolTip", "NewIcon", "NewToolTip", "NewIcon", "NewToolTip"}));
  EXPECT_EQ(drawn, (std::vector<int>{0, 10, 3}));
}

// The same Activate call shows or hides by the window's state at that moment: hidden at first,
// then visible and focused because the first call made it so. The log also fixes that presence is
// reported after the window has changed and before it takes the focus.
TEST_F(TrayControllerTest, ActivationShowsAHiddenWindowAndHidesAFocusedOne) {
  auto tray = start(true);
  EXPECT_FALSE(window.visible);
  call(*tray, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0));
  EXPECT_TRUE(window.visible);
  EXPECT_TRUE(window.focused);
  call(*tray, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0));
  EXPECT_FALSE(window.visible);
  EXPECT_EQ(window.log, (std::vector<std::string>{"prevent-close", "hide", "presence-hidden", "show", "presence-shown",
                                                  "focus", "hide", "presence-hidden"}));
}

TEST_F(TrayControllerTest, CloseRequestsHideQuitOrMinimise) {
  auto tray = start();
  // True goes with a window that stays, hidden or minimised, and false with one that is destroyed.
  EXPECT_TRUE(runTask(tray->onWindowCloseRequested()));
  EXPECT_FALSE(window.visible);
  // Without a tray host a hidden window could not come back: it is minimised.
  watcher.reset();
  // The watcher's end reaches the tray over the bus. Asking before the tray has noticed would
  // still take the hiding path.
  ASSERT_TRUE(runUntil([&] { return !tray->tray().hostRegistered(); }));
  window.log.clear();
  EXPECT_TRUE(runTask(tray->onWindowCloseRequested()));
  EXPECT_EQ(window.log, (std::vector<std::string>{"minimise", "presence-blurred"}));
  // The sign-in screen quits even with close-to-tray on.
  tray->closeQuits = [] { return true; };
  window.log.clear();
  // There is still no tray host here, so closeQuits is shown to come before minimising as well.
  // With nothing to wait for, the window is destroyed without being hidden first.
  EXPECT_FALSE(runTask(tray->onWindowCloseRequested()));
  EXPECT_EQ(window.log, std::vector<std::string>{"destroy"});
}

TEST_F(TrayControllerTest, ASecondQuitJoinsTheFirstAndWaitsForTheCleanup) {
  auto tray = start();
  async::Deferred<void> signOut;
  // Copies of a Deferred share one result, so resolving signOut below ends the copy the quit is
  // waiting on.
  tray->pendingCleanup = [&] { return std::optional(signOut); };
  async::Task<void> first = tray->onMenu("quit");
  async::Task<void> second = tray->onMenu("quit");
  ASSERT_TRUE(runUntil([&] { return !window.visible; }));
  // While a quit is running, open must not bring the window back; the call simply ends.
  runTask(tray->onMenu("open"));
  EXPECT_FALSE(window.visible);
  // Well below the cleanup's bound of 14000 ms, so a destroy at this point could only mean that
  // the quit did not wait.
  clock.advance(async::Millis(1000));
  EXPECT_TRUE(std::count(window.log.begin(), window.log.end(), "destroy") == 0);
  signOut.resolve();
  runTask(std::move(first));
  runTask(std::move(second));
  EXPECT_EQ(std::count(window.log.begin(), window.log.end(), "destroy"), 1);
}

TEST_F(TrayControllerTest, ACleanupThatHangsIsGivenUpAfterFourteenSeconds) {
  auto tray = start();
  async::Deferred<void> never;
  tray->pendingCleanup = [&] { return std::optional(never); };
  async::Task<void> quitting = tray->onMenu("quit");
  // Taking the icon off the bus is real I/O that ends at its own pace; the cleanup's bound runs from
  // its end, so the count starts once the quit waits on the cleanup alone.
  ASSERT_TRUE(clock.runUntil([&] { return clock.nextTimerInMs() == TrayController::kCleanupLimit.count(); }));
  // At 13999 ms the window must still be there; one more reaches the bound of 14000, and the quit
  // goes on although the cleanup never settles.
  clock.advance(async::Millis(13999));
  EXPECT_EQ(std::count(window.log.begin(), window.log.end(), "destroy"), 0);
  clock.advance(async::Millis(1));
  runTask(std::move(quitting));
  EXPECT_EQ(std::count(window.log.begin(), window.log.end(), "destroy"), 1);
}

TEST_F(TrayControllerTest, AQuitWaitsForARunningHookAndGoesOnAfterItsBound) {
  auto tray = start();
  QuitHooks hooks(clock);
  async::Deferred<void> hangUp;
  hooks.join("call", [&] { return std::optional(hangUp); }, async::Millis(3000));
  tray->beforeQuit = [&] { return hooks.run(); };
  async::Task<void> quitting = tray->onMenu("quit");
  // Counting from here holds because the hooks have been asked by the time the window is hidden. A
  // bound set later than this would not be reached after 2999 + 1 ms.
  ASSERT_TRUE(runUntil([&] { return !window.visible; }));
  clock.advance(async::Millis(2999));
  EXPECT_EQ(std::count(window.log.begin(), window.log.end(), "destroy"), 0);
  clock.advance(async::Millis(1));
  runTask(std::move(quitting));
  EXPECT_EQ(std::count(window.log.begin(), window.log.end(), "destroy"), 1);
}

TEST_F(TrayControllerTest, AFailedQuitLeavesOpenWorking) {
  auto tray = start();
  int aborted = 0;
  tray->quitAborted = [&] { ++aborted; };
  window.destroyFails = true;
  // Set by hand so that open, after the failed quit, has a hidden window to show.
  window.visible = false;
  // The failure does not come out of onMenu; it shows only through quitAborted. The quit is no
  // longer running afterwards, so both open and another quit work.
  runTask(tray->onMenu("quit"));
  EXPECT_EQ(aborted, 1);
  runTask(tray->onMenu("open"));
  EXPECT_TRUE(window.visible);
  window.destroyFails = false;
  runTask(tray->onMenu("quit"));
  // The fake window logs a destroy that fails too: one failed and one that worked make two.
  EXPECT_EQ(std::count(window.log.begin(), window.log.end(), "destroy"), 2);
}

TEST_F(TrayControllerTest, MenuEntriesSwitchAutostartAndNotifications) {
  auto tray = start();
  std::vector<bool> asked;
  tray->onNotificationsToggle = [&](bool on) -> async::Task<void> {
    asked.push_back(on);
    co_return;
  };
  runTask(tray->onMenu("autostart"));
  EXPECT_FALSE(tray->autostart());
  EXPECT_FALSE(fs::exists(autostartEntry().path()));
  EXPECT_EQ(tray->menu()[2].toggled, std::optional<bool>(false));
  // The entry asks for the opposite of the present state, here false, and changes nothing itself.
  // The label turns only when notifications(false) reports the new state back.
  runTask(tray->onMenu("notifications"));
  EXPECT_EQ(asked, std::vector<bool>{false});
  EXPECT_EQ(tray->menu()[1].label, "Tắt thông báo tin mới");
  tray->notifications(false);
  EXPECT_EQ(tray->menu()[1].label, "Bật thông báo tin mới");
  runTask(tray->setCloseToTray(false));
  runTask(FileTrayStore(storePath(), {}).read("earlier"));
  EXPECT_EQ(readFile(storePath()), R"({"earlier":"done","desktop.autostart":"false","desktop.closeToTray":"false"})");
}

TEST_F(TrayControllerTest, WithoutATrayHostThereIsNoController) {
  // The watcher stays on the bus but reports no host, which is a different case from a watcher
  // that is gone.
  watcher->setHostRegistered(false);
  async::Task<std::unique_ptr<TrayController>> starting = startTray(
      bus.address(), false, window, autostartEntry(), store(), [](int) { return std::vector<TrayPixmap>{}; }, clock);
  // Virtual time moves on in small steps while the bus calls come and go in real time.
  ASSERT_TRUE(runUntil([&] {
    clock.advance(async::Millis(50));
    return starting.done();
  }));
  // The start gives a host 2000 ms to appear. Virtual time moves on in steps of 50 ms while bus
  // replies are still under way, so up to 500 ms more is accepted.
  EXPECT_GE(clock.monotonicMs(), 2000);
  EXPECT_LE(clock.monotonicMs(), 2500);
  EXPECT_EQ(runTask(std::move(starting)), nullptr);
  // A start that gives up leaves no trace: no store is written and the window's close is not taken
  // over.
  EXPECT_FALSE(fs::exists(storePath()));
  EXPECT_TRUE(window.log.empty());
}

TEST(TrayStoreTest, EarlierChoicesAreBroughtOverOnce) {
  testing::TempHome home;
  std::string path = (home.config() / "plimochat/desktop.json").string();
  bool fails = true;
  auto readEarlier = [&](std::string key) -> async::Task<std::optional<std::string>> {
    if (fails) throw std::runtime_error("keyring locked");
    co_return key == "desktop.closeToTray" ? std::optional<std::string>("false") : std::nullopt;
  };
  // A keyring that cannot be read yields no marker and no file, so a later store tries again. Once
  // it can be read, the choice is written first and the marker after it.
  EXPECT_EQ(runTask(FileTrayStore(path, readEarlier).read("earlier")), std::nullopt);
  EXPECT_FALSE(fs::exists(path));
  fails = false;
  FileTrayStore store(path, readEarlier);
  EXPECT_EQ(runTask(store.read("desktop.closeToTray")), "false");
  EXPECT_TRUE(runTask(store.takeEarlier()).empty());
  EXPECT_EQ(readFile(path), R"({"desktop.closeToTray":"false","earlier":"done"})");
}

TEST(TrayStoreTest, ABrokenFileReadsAsEmptyAndOnlyTextsAreKept) {
  testing::TempHome home;
  std::string path = (home.config() / "plimochat/desktop.json").string();
  fs::create_directories(fs::path(path).parent_path());
  // A text that does not parse and one that is not an object both end in the marker, not in an
  // error.
  for (const char* text : {"{broken", "[1,2]"}) {
    std::ofstream(path) << text;
    EXPECT_EQ(runTask(FileTrayStore(path, {}).read("earlier")), "done") << text;
  }
  // The number under a is dropped at the next write, the texts keep their order and the new key
  // goes to the end.
  std::ofstream(path) << R"({"b":"2","a":1,"earlier":"done","c":"3"})";
  FileTrayStore store(path, {});
  runTask(store.write("d", "4"));
  runTask(store.saved());
  EXPECT_EQ(readFile(path), R"({"b":"2","earlier":"done","c":"3","d":"4"})");
}

TEST(TrayStoreTest, PathTakesTheConfigurationBase) {
  // XDG_CONFIG_HOME is used as it is, while HOME gets .config added. With neither of them the path
  // is relative to the working directory.
  EXPECT_EQ(trayStorePath({{"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}), "/x/plimochat/desktop.json");
  EXPECT_EQ(trayStorePath({{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}), "/h/.config/plimochat/desktop.json");
  EXPECT_EQ(trayStorePath({}), "./.config/plimochat/desktop.json");
}

}  // namespace
}  // namespace plimo::desktop
