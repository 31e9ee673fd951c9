/*
 * Checks how an application environment picks its server origin, keeps its settings and stores to
 * itself, and turns on its first-frame trace. The first test calls the origin parser directly. The
 * others build environments, either from the process variables or from hand-made parts placed
 * under a temporary root. Those parts share one keyring and one virtual clock from the fixture,
 * while folders and key-value store are given to each environment separately.
 */
#include "app/state/app_environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/async/virtual_clock.h"
#include "plimo/version.h"
#include "tests/app/localstores/local_test_support.h"
#include "tests/app/state/memory_keyring.h"

namespace plimo {
namespace {

using testing::MemoryKeyring;

TEST(HomeOrigin, TakesAnAbsoluteHttpUrlAndFallsBackToTheSiteOverHttps) {
  const kit::Origin site{"https", kSiteHost, -1};
  struct Case {
    std::optional<std::string> configured;
    kit::Origin origin;
  } cases[] = {
      {std::nullopt, site},
      {"http://127.0.0.1:8080", {"http", "127.0.0.1", 8080}},
      {"https://chat.example/api/v1", {"https", "chat.example", -1}},
      {"", site},
      {"chat.example", site},
      {"ftp://chat.example", site},
      {"/relative/path", site},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured.value_or("<unset>"));
    // Unset and empty are separate inputs: an unset case stays nullopt, while "" arrives as an
    // empty view. The view points into the case's own string, which outlives the call.
    std::optional<std::string_view> configured;
    if (c.configured) configured = *c.configured;
    EXPECT_EQ(AppEnvironment::homeOrigin(configured), c.origin);
  }
  // With an empty host, the five fallback cases would compare against a meaningless origin and
  // could still pass.
  EXPECT_FALSE(site.host.empty());
}

class AppEnvironmentTest : public testing::LocalTest {
 protected:
  // Parts owns its key-value store through a unique_ptr, so each call makes a new one, and a named
  // Parts has to be moved into the environment.
  AppEnvironment::Parts parts(const std::filesystem::path& root) {
    AppEnvironment::Parts p;
    p.origin = kit::Origin{"http", "127.0.0.1", 9000};
    p.folders = {root / "config", root / "data", root / "cache"};
    p.keyring = keyring;
    p.keyValues = std::make_unique<MemoryStore>();
    return p;
  }

  async::VirtualClock clock;
  std::shared_ptr<MemoryKeyring> keyring = std::make_shared<MemoryKeyring>();
};

// The origin and the folders are what the process said when the environment was made; a later change
// of the variables reaches nothing that was handed the environment.
TEST_F(AppEnvironmentTest, FromProcessReadsTheOriginAndFoldersOnce) {
  testing::EnvScope origin("PLIMOCHAT_ORIGIN", "http://127.0.0.1:4321");
  std::unique_ptr<AppEnvironment> environment = AppEnvironment::fromProcess();
  // Held as a copy, so the last check compares with the folders as they were before the variables
  // change.
  const AppFolders read = environment->folders();
  EXPECT_EQ(environment->origin(), (kit::Origin{"http", "127.0.0.1", 4321}));
  EXPECT_EQ(read.config, home.config() / "plimochat");
  EXPECT_EQ(read.data, home.data() / "plimochat");
  EXPECT_EQ(read.cache, home.cache() / "plimochat");

  testing::EnvScope moved("PLIMOCHAT_ORIGIN", "http://127.0.0.1:5555");
  testing::EnvScope config("XDG_CONFIG_HOME", (home.root() / "other").c_str());
  EXPECT_EQ(environment->origin(), (kit::Origin{"http", "127.0.0.1", 4321}));
  EXPECT_EQ(environment->folders().config, read.config);
}

// Two environments share no store: what one saves never shows in the other, as it did while the
// session store and the key-value store were process-wide.
TEST_F(AppEnvironmentTest, EachEnvironmentOwnsItsStores) {
  AppEnvironment first(clock, parts(home.root() / "first"));
  AppEnvironment second(clock, parts(home.root() / "second"));

  wait(first.session().save("tok-first"));
  wait(first.keyValues().write("plimochat.k", "v"));
  EXPECT_EQ(first.session().cachedToken(), "tok-first");
  EXPECT_EQ(second.session().cachedToken(), "");
  EXPECT_EQ(wait(second.keyValues().read("plimochat.k")), std::nullopt);

  // The session file lies in the environment's configuration folder, whatever the variables say.
  EXPECT_TRUE(std::filesystem::exists(home.root() / "first" / "config" / "session"));
  EXPECT_FALSE(std::filesystem::exists(configFolder() / "session"));
  // Both environments hold the same keyring object, so this also shows that the first one's token
  // is not found through it.
  EXPECT_EQ(wait(second.session().load()), "");
}

TEST_F(AppEnvironmentTest, TheTraceRunsOnTheEnvironmentsClockOnlyWhenSwitchedOn) {
  AppEnvironment off(clock, parts(home.root() / "off"));
  EXPECT_EQ(off.trace(), nullptr);

  AppEnvironment::Parts traced = parts(home.root() / "on");
  traced.variables = [](std::string_view name) -> std::optional<std::string> {
    if (name == "PLIMOCHAT_TRACE_FIRST_FRAME") return "1";
    if (name == "PLIMOCHAT_TRACE_CHAT") return "77";
    return std::nullopt;
  };
  AppEnvironment on(clock, std::move(traced));
  ASSERT_NE(on.trace(), nullptr);
  EXPECT_EQ(on.traceChat(), 77);
  EXPECT_EQ(off.traceChat(), std::nullopt);
  // The virtual clock moves only here after the environment is made, so the trace must report
  // exactly 250 milliseconds.
  clock.advance(async::Millis(250));
  ::testing::internal::CaptureStderr();
  on.trace()->painted();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "first-messages 250\n");
}

}  // namespace
}  // namespace plimo
