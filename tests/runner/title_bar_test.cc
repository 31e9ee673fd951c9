// The window's title bar follows the X11 window manager: a header bar under GNOME Shell, a plain
// title under any other window manager and under none. Each case announces its window manager with
// fake_wm on this display (nothing at all for "none"), then runs the runner's application object in a
// fresh process, title_bar_probe, and reads back what the shown window carries.

#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/runner/private_bus.h"

namespace plimo::testing {
namespace {

constexpr const char* kTitle = "PLIMO Chat";

// A process that announces a window manager `name` on the display until it is destroyed.
class FakeWindowManager {
 public:
  explicit FakeWindowManager(const std::string& name) {
    const char* argv[] = {PLIMO_FAKE_WM, name.c_str(), nullptr};
    int out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                  nullptr, &_pid, nullptr, &out, nullptr, &error)) {
      std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error("cannot start fake_wm: " + message);
    }
    // "ready" comes once the X server holds the whole announcement.
    std::string said;
    const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (said.find("ready\n") == std::string::npos && g_get_monotonic_time() < deadline) {
      pollfd fd{out, POLLIN, 0};
      if (poll(&fd, 1, 100) <= 0) continue;
      char buffer[64];
      ssize_t n = read(out, buffer, sizeof buffer);
      if (n <= 0) break;
      said.append(buffer, size_t(n));
    }
    close(out);
    if (said.find("ready\n") == std::string::npos) {
      stop();
      throw std::runtime_error("fake_wm did not get ready");
    }
  }
  ~FakeWindowManager() { stop(); }
  FakeWindowManager(const FakeWindowManager&) = delete;
  FakeWindowManager& operator=(const FakeWindowManager&) = delete;

 private:
  // Waits for the exit, so the announcement is gone before the next case starts.
  void stop() {
    if (_pid <= 0) return;
    kill(_pid, SIGTERM);
    waitpid(_pid, nullptr, 0);
    g_spawn_close_pid(_pid);
    _pid = 0;
  }

  GPid _pid = 0;
};

using Facts = std::map<std::string, std::string>;

// Runs title_bar_probe on a session bus of its own and returns its "key=value" lines.
Facts probeTitleBar() {
  PrivateBus bus;
  gchar** env = g_get_environ();
  env = g_environ_setenv(env, "DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), TRUE);
  const char* argv[] = {PLIMO_TITLE_BAR_PROBE, nullptr};
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const bool ran = g_spawn_sync(nullptr, const_cast<char**>(argv), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                                &status, &error);
  g_strfreev(env);
  Facts facts;
  if (!ran) {
    facts["error"] = error->message;
    g_error_free(error);
    return facts;
  }
  std::istringstream lines(out != nullptr ? out : "");
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
  }
  if (!g_spawn_check_wait_status(status, nullptr)) facts["error"] = err != nullptr ? err : "probe failed";
  g_free(out);
  g_free(err);
  return facts;
}

std::string factsText(const Facts& facts) {
  std::string text;
  for (const auto& [key, value] : facts) text += key + "=" + value + "\n";
  return text;
}

struct TitleBarCase {
  const char* name;
  const char* windowManager;  // the announced name; null: no window manager at all
  bool headerBar;
};

void PrintTo(const TitleBarCase& c, std::ostream* os) {
  *os << (c.windowManager != nullptr ? c.windowManager : "no window manager");
}

class RunnerTitleBarTest : public ::testing::TestWithParam<TitleBarCase> {};

TEST_P(RunnerTitleBarTest, FollowsTheWindowManager) {
  const TitleBarCase& c = GetParam();
  std::optional<FakeWindowManager> windowManager;
  if (c.windowManager != nullptr) windowManager.emplace(c.windowManager);

  Facts facts = probeTitleBar();
  SCOPED_TRACE(factsText(facts));
  ASSERT_EQ(facts.count("error"), 0u);
  // The window manager the window code saw is the one this case announced.
  ASSERT_EQ(facts["wm"], c.windowManager != nullptr ? c.windowManager : "unknown");
  EXPECT_EQ(facts["shown"], "1");

  if (c.headerBar) {
    EXPECT_EQ(facts["titlebar"], "GtkHeaderBar");
    EXPECT_EQ(facts["header-visible"], "1");
    EXPECT_EQ(facts["header-title"], kTitle);
    EXPECT_EQ(facts["header-close-button"], "1");
    // Client-side decorations: the window manager is asked to draw none.
    EXPECT_EQ(facts["decorations"], "0");
  } else {
    EXPECT_EQ(facts["title"], kTitle);
    EXPECT_EQ(facts["titlebar"], "none");
    // The window manager decorates the window as it likes.
    EXPECT_EQ(facts["decorations"], "unset");
  }
}

INSTANTIATE_TEST_SUITE_P(
    WindowManagers, RunnerTitleBarTest,
    ::testing::Values(TitleBarCase{"NoWindowManager", nullptr, false},
                      TitleBarCase{"AnotherWindowManager", "Openbox", false},
                      TitleBarCase{"GnomeShell", "GNOME Shell", true},
                      // Only the exact name counts.
                      TitleBarCase{"GnomeShellInLowerCase", "gnome shell", false},
                      TitleBarCase{"LongerNameStartingWithGnomeShell", "GNOME Shell Classic", false}),
    [](const ::testing::TestParamInfo<TitleBarCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace plimo::testing
