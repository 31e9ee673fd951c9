#include "app/desktop/open_link.h"

#include <gtest/gtest.h>

#include "tests/support/loop_until.h"

namespace plimo::desktop {
namespace {

using testing::runTask;

TEST(OpenLinkTest, OnlyWebAndMailLinksReachTheLauncher) {
  struct Case {
    std::string url;
    bool opened;
  } cases[] = {
      {"https://plimo.example/a?b=c", true},
      {"HTTP://plimo.example/", true},
      {"mailto:lan@plimo.example", true},
      {"file:///etc/passwd", false},
      {"file://host/share", false},
      {"https:///no-host", false},
      {"javascript:alert(1)", false},
      {"ssh://plimo.example", false},
      {"smb://plimo.example/share", false},
      {"apt:sl", false},
      {"x-scheme-handler://run", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> launched;
    UriLauncher launcher = [&](std::string uri) -> async::Task<void> {
      launched.push_back(uri);
      co_return;
    };
    EXPECT_EQ(runTask(openLink(c.url, launcher)), c.opened) << c.url;
    // The answer alone would not reveal a refused link that was launched anyway: "apt:sl" must
    // give false and leave 0 entries, the mailto link true and exactly 1.
    EXPECT_EQ(launched.size(), c.opened ? 1u : 0u) << c.url;
  }
}

TEST(OpenLinkTest, AnUnparsableLinkFailsAndALauncherFailureAnswersFalse) {
  UriLauncher failing = [](std::string) -> async::Task<void> {
    throw LaunchFailed("no browser");
    // Never reached, but it makes the lambda a coroutine; without it the exception would leave the
    // call itself, not the returned task.
    co_return;
  };
  EXPECT_THROW(runTask(openLink("not a link", failing)), BadLink);
  EXPECT_FALSE(runTask(openLink("https://plimo.example", failing)));
}

}  // namespace
}  // namespace plimo::desktop
