#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/runner/private_bus.h"
#include "tests/support/fake_notifications.h"
#include "tests/support/fake_secret_service.h"
#include "tests/support/fake_sni_watcher.h"
#include "tests/runner/runner_process.h"
#include "tests/support/loop_until.h"
#include "tests/support/temp_home.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTitle = "PLIMO Chat";
constexpr const char* kFirstFrame = "first frame at";  // on the runner's debug line

// Each test gets a home and a session bus of its own, so instances of earlier tests can never
// answer for this one.
class RunnerProcessTest : public ::testing::Test {
 protected:
  std::unique_ptr<RunnerProcess> launch(const std::vector<std::string>& arguments, const std::string& tag,
                                        const std::map<std::string, std::string>& more = {}) {
    std::map<std::string, std::string> env{
        {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
        {"G_MESSAGES_DEBUG", "plimochat"},
        {"GSETTINGS_BACKEND", "memory"},
        {"NO_AT_BRIDGE", "1"},
    };
    env.insert(more.begin(), more.end());
    return std::make_unique<RunnerProcess>(arguments, env, home.root() / (tag + ".stderr"));
  }

  // The list on the library's "arguments" debug line, or null when it wrote none.
  static nlohmann::json argumentsSeen(const RunnerProcess& runner) {
    std::istringstream lines(runner.output());
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find(": arguments [");
      if (line.find("plimochat-DEBUG") != std::string::npos && at != std::string::npos) {
        return nlohmann::json::parse(line.substr(at + 12), nullptr, false);
      }
    }
    return nullptr;
  }

  static bool waitForVisibleWindow(std::chrono::milliseconds timeout) {
    return runUntil([] { return !windowsNamed(kTitle, true).empty(); }, timeout);
  }

  static bool waitForNoVisibleWindow(std::chrono::milliseconds timeout) {
    return runUntil([] { return windowsNamed(kTitle, true).empty(); }, timeout);
  }

  // The window manager gives a window the focus a moment after it shows it.
  static bool waitForWindowInFront(std::chrono::milliseconds timeout) {
    return runUntil(
        [] {
          const std::vector<std::string> shown = windowsNamed(kTitle, true);
          return std::find(shown.begin(), shown.end(), activeWindow()) != shown.end();
        },
        timeout);
  }

  TempHome home;
  PrivateBus bus;
};

TEST_F(RunnerProcessTest, AWindowStartsShownAtTheFirstFrame) {
  auto runner = launch({}, "plain");
  ASSERT_TRUE(runner->waitForOutput(kFirstFrame, 20s)) << runner->output();
  EXPECT_TRUE(waitForVisibleWindow(10s));
  EXPECT_EQ(windowsNamed(kTitle, false).size(), 1u);
}

TEST_F(RunnerProcessTest, HiddenStartDrawsTheFirstFrameButMapsNoWindow) {
  auto runner = launch({"--hidden"}, "hidden");
  ASSERT_TRUE(runner->waitForOutput(kFirstFrame, 20s)) << runner->output();
  // The window exists (it was realised for the first frame) ...
  EXPECT_EQ(windowsNamed(kTitle, false).size(), 1u);
  // ... but nothing shows it, now or a moment later.
  g_usleep(300 * 1000);
  EXPECT_TRUE(windowsNamed(kTitle, true).empty());
  EXPECT_FALSE(runner->waitForExit(0ms).has_value());
}

TEST_F(RunnerProcessTest, OnlyTheExactHiddenArgumentHides) {
  for (const std::string argument : {"--hiddenx", "--Hidden", "--hidden=1", "-hidden"}) {
    SCOPED_TRACE(argument);
    auto runner = launch({argument}, "near-miss");
    ASSERT_TRUE(runner->waitForOutput(kFirstFrame, 20s)) << runner->output();
    EXPECT_TRUE(waitForVisibleWindow(10s));
    runner.reset();
  }
}

TEST_F(RunnerProcessTest, EveryArgumentReachesTheLibraryUnchangedAndInOrder) {
  auto runner = launch({"a", "--hidden", "b", "", "x y", "Đăng nhập", "--hidden"}, "args");
  ASSERT_TRUE(runner->waitForOutput(kFirstFrame, 20s)) << runner->output();
  EXPECT_EQ(argumentsSeen(*runner), nlohmann::json({"a", "--hidden", "b", "", "x y", "Đăng nhập", "--hidden"}));
  EXPECT_TRUE(windowsNamed(kTitle, true).empty());
}

TEST_F(RunnerProcessTest, ASecondLaunchShowsTheFirstWindowAndEndsAtOnce) {
  auto first = launch({"--hidden", "first"}, "first");
  ASSERT_TRUE(first->waitForOutput(kFirstFrame, 20s)) << first->output();
  ASSERT_TRUE(windowsNamed(kTitle, true).empty());

  auto second = launch({"second"}, "second");
  auto status = second->waitForExit(2s);
  ASSERT_TRUE(status.has_value()) << "the second launch is still running";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(waitForVisibleWindow(10s));
  EXPECT_EQ(windowsNamed(kTitle, false).size(), 1u) << "the second launch opened no window of its own";
  EXPECT_TRUE(argumentsSeen(*second).is_null()) << "the second launch's arguments reach nobody";
  EXPECT_EQ(argumentsSeen(*first), nlohmann::json({"--hidden", "first"}));
  EXPECT_FALSE(first->waitForExit(0ms).has_value());
}

TEST_F(RunnerProcessTest, AProgramRestartedAfterAnUpdateWaitsForTheEndingOneAndKeepsItsLaunch) {
  auto ending = launch({"--hidden", "ending"}, "ending");
  ASSERT_TRUE(ending->waitForOutput(kFirstFrame, 20s)) << ending->output();

  auto restarted = launch({"restarted"}, "restarted", {{"PLIMOCHAT_RESTARTED", "1"}});
  ASSERT_TRUE(restarted->waitForOutput("restarted: waiting for the application's name", 20s)) << restarted->output();
  EXPECT_FALSE(restarted->waitForExit(0ms).has_value()) << "handed its launch to the ending one";
  // Ended, and gone from the bus.
  ending.reset();
  ASSERT_TRUE(restarted->waitForOutput(kFirstFrame, 20s)) << restarted->output();
  EXPECT_EQ(argumentsSeen(*restarted), nlohmann::json({"restarted"}));
  EXPECT_TRUE(waitForVisibleWindow(10s));
}

TEST_F(RunnerProcessTest, AToastCommandLineMakesAToastWindowAndABadOneAMainWindow) {
  const std::string cards = R"(toast:[{"id":"a","title":"Lan Anh","body":"hi"},{"id":"b","title":"Minh"}])";
  auto toast = launch({"multi_window", "1", cards}, "toast");
  ASSERT_TRUE(toast->waitForOutput(kFirstFrame, 20s)) << toast->output();
  EXPECT_NE(toast->output().find("toast window with 2 cards"), std::string::npos) << toast->output();
  EXPECT_TRUE(waitForVisibleWindow(10s));
  toast.reset();

  auto main = launch({"multi_window", "1", R"(toast:[{"id":"a","title":5}])"}, "bad-toast");
  ASSERT_TRUE(main->waitForOutput(kFirstFrame, 20s)) << main->output();
  EXPECT_EQ(main->output().find("toast window with"), std::string::npos) << main->output();
}

// The real binary with a tray host on its session bus: the fake watcher answers "a host is there",
// and the test plays the host, calling the item and its menu as a panel would.
class RunnerTrayTest : public RunnerProcessTest {
 protected:
  // The bus name of the item the runner registered, once the tray has started (its menu is sent last).
  std::string itemName() {
    auto started = [&] {
      for (const std::string& signal : watcher.signals()) {
        if (signal.starts_with("LayoutUpdated")) return !watcher.registrations().empty();
      }
      return false;
    };
    EXPECT_TRUE(runUntil(started, 20s)) << "no tray started";
    return watcher.registrations().empty() ? std::string() : watcher.registrations().front();
  }

  void callItem(const std::string& name, const char* path, const char* interface, const char* method,
                GVariant* args) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(watcher.connection(), name.c_str(), path, interface, method, args,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    EXPECT_EQ(error, nullptr) << method << ": " << (error != nullptr ? error->message : "");
    if (reply != nullptr) g_variant_unref(reply);
    g_clear_error(&error);
  }

  void activate(const std::string& name) {
    callItem(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0));
  }

  FakeSniWatcher watcher{bus.address()};
};

TEST_F(RunnerTrayTest, AHiddenStartStaysHiddenAndTheItemTogglesTheWindow) {
  auto runner = launch({"--hidden"}, "tray-hidden");
  const std::string item = itemName();
  ASSERT_FALSE(item.empty()) << runner->output();
  ASSERT_TRUE(runner->waitForOutput(kFirstFrame, 20s)) << runner->output();
  runUntil([] { return false; }, 300ms);
  EXPECT_TRUE(windowsNamed(kTitle, true).empty()) << "the tray started, so nothing shows the window";

  activate(item);
  EXPECT_TRUE(waitForVisibleWindow(10s)) << runner->output();
  // Only a window in front is hidden: one that shows but has no focus yet is brought to the front.
  EXPECT_TRUE(waitForWindowInFront(10s)) << "the shown window never came to the front";
  activate(item);
  EXPECT_TRUE(waitForNoVisibleWindow(10s)) << "a window in front is hidden by the item";
  activate(item);
  EXPECT_TRUE(waitForVisibleWindow(10s)) << runner->output();
  EXPECT_FALSE(runner->waitForExit(0ms).has_value());
}

TEST_F(RunnerTrayTest, AFirstStartKeepsTheDesktopChoicesAndQuitFromTheMenuEndsTheProcess) {
  auto runner = launch({}, "tray-quit");
  const std::string item = itemName();
  ASSERT_FALSE(item.empty()) << runner->output();
  ASSERT_TRUE(waitForVisibleWindow(20s));
  // The first start turns autostart on and records it, in this test's home.
  const std::filesystem::path choices = home.config() / "plimochat" / "desktop.json";
  const std::filesystem::path entry = home.config() / "autostart" / "plimochat.desktop";
  EXPECT_TRUE(runUntil([&] { return std::filesystem::exists(choices) && std::filesystem::exists(entry); }, 10s))
      << runner->output();

  // The last menu entry is "quit". The process may end before it answers the click, so only the
  // process's end counts.
  g_dbus_connection_call(watcher.connection(), item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", 5, "clicked", g_variant_new_int32(0), 0u), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
  std::optional<int> status;
  runUntil([&] { return (status = runner->waitForExit(0ms)).has_value(); }, 20s);
  ASSERT_TRUE(status.has_value()) << "the quit left the process running\n" << runner->output();
  EXPECT_EQ(*status, 0);
}

// An earlier version kept its choices in the desktop keyring: the first start brings them over into
// "desktop.json" once, beside the autostart the first start turns on.
TEST_F(RunnerTrayTest, AFirstStartBringsOverTheChoicesTheKeyringKept) {
  FakeSecretService keyring(bus.address(), {{"desktop.closeToTray", "false"}, {"unrelated", "x"}});
  auto runner = launch({}, "tray-earlier");
  ASSERT_FALSE(itemName().empty()) << runner->output();
  const std::filesystem::path choices = home.config() / "plimochat" / "desktop.json";
  const std::string expected = R"({"desktop.closeToTray":"false","earlier":"done","desktop.autostart":"true"})";
  std::string text;
  EXPECT_TRUE(runUntil(
      [&] {
        std::ifstream in(choices);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return text == expected;
      },
      10s))
      << text << "\n" << runner->output();
}

// The window manager's close on the sign-in screen ends the application through the tray (which takes
// its icon off the bus first) instead of hiding a window nobody is signed in to.
TEST_F(RunnerTrayTest, ClosingTheSignInWindowQuits) {
  auto runner = launch({}, "tray-close");
  const std::string item = itemName();
  ASSERT_FALSE(item.empty()) << runner->output();
  ASSERT_TRUE(waitForVisibleWindow(20s));
  // While the state still boots, a close hides the window like any other.
  ASSERT_TRUE(runner->waitForOutput("sign-in shown", 20s)) << runner->output();
  const std::vector<std::string> windows = windowsNamed(kTitle, true);
  ASSERT_EQ(windows.size(), 1u);
  // Openbox closes the active window on Alt+F4 by asking it to close, as a title bar button does. On a
  // busy machine the key can reach the server before the window is active and be lost: while the
  // window still shows, the close is sent again, each time to the window made active first. A close
  // that arrives during the quit changes nothing.
  const char* activate[] = {"timeout", "5", "xdotool", "windowactivate", "--sync", windows[0].c_str(), nullptr};
  const char* close[] = {"xdotool", "key", "--clearmodifiers", "alt+F4", nullptr};
  std::optional<int> status;
  int closes = 0;
  // Within about 20 s in all.
  for (int round = 0; round < 7 && !status; ++round) {
    if (!windowsNamed(kTitle, true).empty()) {
      for (const char** argv : {activate, close}) {
        ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr));
      }
      ++closes;
    }
    runUntil([&] { return (status = runner->waitForExit(0ms)).has_value(); }, 3s);
  }
  ASSERT_TRUE(status.has_value()) << "the close left the process running after " << closes << " closes\n"
                                  << runner->output();
  EXPECT_EQ(*status, 0);
}

// The desktop notifications are set up on the session bus as the application starts, before the tray:
// the notification service is asked what it can do while no tray host is there at all.
TEST_F(RunnerProcessTest, TheNotificationServiceIsAskedAtStart) {
  FakeNotifications notices(bus.address(), {"actions", "body"});
  auto runner = launch({}, "notices");
  EXPECT_TRUE(runUntil([&] { return notices.capabilityQueries() > 0; }, 20s)) << runner->output();
}

// No tray host: a hidden window could never be brought back, so the start shows it once the wait for
// a host (20 s on a hidden start) is over.
TEST_F(RunnerProcessTest, AHiddenStartWithoutATrayHostShowsTheWindow) {
  auto runner = launch({"--hidden"}, "no-tray");
  ASSERT_TRUE(runner->waitForOutput(kFirstFrame, 20s)) << runner->output();
  EXPECT_TRUE(windowsNamed(kTitle, true).empty());
  EXPECT_TRUE(waitForVisibleWindow(40s)) << runner->output();
  EXPECT_FALSE(std::filesystem::exists(home.config() / "plimochat" / "desktop.json"))
      << "without a tray no desktop choice is written";
}

}  // namespace
}  // namespace plimo::testing
