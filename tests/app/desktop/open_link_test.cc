/*
 * Checks that linkOpenable accepts web and mail addresses only, and that openLink itself refuses a
 * file address.
 */
#include "app/desktop/open_link.h"

#include <gtest/gtest.h>

#include <string>

namespace plimo::desktop {
namespace {

TEST(OpenLinkTest, OnlyWebAndMailAddressesAreHandedToTheDesktop) {
  const std::pair<std::string, bool> cases[] = {
      {"https://plimo.example/a?b=1#c", true},
      {"HTTP://plimo.example/", true},
      {"mailto:anna@plimo.example", true},
      {"file:///etc/passwd", false},
      {"file://host/share", false},
      {"javascript:alert(1)", false},
      {"smb://server/share", false},
      {"apt:plimochat", false},
      {"https:///no-host", false},
      {"plimo.example/no-scheme", false},
      {"", false},
  };
  for (const auto& [url, openable] : cases) EXPECT_EQ(linkOpenable(url), openable) << url;
  // The refusal shows in the return value, so a caller need not ask linkOpenable first.
  EXPECT_FALSE(openLink("file:///etc/passwd"));
}

}  // namespace
}  // namespace plimo::desktop
