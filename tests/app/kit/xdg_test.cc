#include "app/kit/xdg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "tests/support/temp_home.h"

namespace plimo::kit {
namespace {

struct Base {
  const char* variable;
  const char* underHome;
  std::function<std::filesystem::path()> read;
};

const std::vector<Base> kBases = {
    {"XDG_CONFIG_HOME", ".config", configHome},
    {"XDG_DATA_HOME", ".local/share", dataHome},
    {"XDG_CACHE_HOME", ".cache", cacheHome},
};

TEST(Xdg, VariableCountsOnlyWhenItIsAnAbsolutePath) {
  testing::TempHome home;
  setenv("HOME", "/home/lan", 1);
  for (const Base& base : kBases) {
    setenv(base.variable, "/srv/xdg", 1);
    EXPECT_EQ(base.read(), "/srv/xdg") << base.variable;

    setenv(base.variable, "relative/xdg", 1);
    EXPECT_EQ(base.read(), std::filesystem::path("/home/lan") / base.underHome) << base.variable;

    setenv(base.variable, "", 1);
    EXPECT_EQ(base.read(), std::filesystem::path("/home/lan") / base.underHome) << base.variable;

    unsetenv(base.variable);
    EXPECT_EQ(base.read(), std::filesystem::path("/home/lan") / base.underHome) << base.variable;
  }
}

TEST(Xdg, ApplicationFoldersSitUnderTheBases) {
  testing::TempHome home;
  EXPECT_EQ(appConfigDir(), home.config() / "plimochat");
  EXPECT_EQ(appDataDir(), home.data() / "plimochat");
  EXPECT_EQ(appCacheDir(), home.cache() / "plimochat");
  EXPECT_EQ(homeDir(), home.root() / "home");
}

TEST(Xdg, EmptyHomeFallsBackToTheAccountEntry) {
  testing::TempHome home;
  setenv("HOME", "", 1);
  EXPECT_FALSE(homeDir().empty());
  EXPECT_TRUE(homeDir().is_absolute());
  EXPECT_FALSE(tempDir().empty());
}

}  // namespace
}  // namespace plimo::kit
