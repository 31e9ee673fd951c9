/*
 * Checks three small functions for the main window: the size it asks for on a given screen, its
 * title with the unread count, and the trimming of punctuation from the end of a link. Each test
 * is a table of inputs and exact results.
 */
#include "app/desktop/window_measures.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace plimo::desktop {
namespace {

TEST(DesktopWindowTest, TheWindowAsksForTheDefaultSizeNarrowedToTheScreen) {
  struct Case {
    std::optional<WindowSize> screen;
    WindowSize expected;
  };
  // The height gives up 110 to the screen, so 720 leaves 610 and 600 leaves 490; the width of 1024
  // gives 962.56, floored to 962. A missing screen, or one with a zero or negative side, gets the
  // default size.
  const Case cases[] = {
      {WindowSize{1920, 1080}, {1180, 780}},
      {WindowSize{1280, 720}, {1180, 610}},
      {WindowSize{1024, 600}, {962, 490}},
      // 1255 × 0.94 = 1179.7: the width is floored, never rounded up past the screen's share.
      {WindowSize{1255, 890}, {1179, 780}},
      {std::nullopt, {1180, 780}},
      {WindowSize{0, 1080}, {1180, 780}},
      {WindowSize{1920, -1}, {1180, 780}},
  };
  for (const Case& c : cases) {
    const WindowSize got = fitWindowSize(c.screen);
    EXPECT_EQ(got, c.expected) << (c.screen ? std::to_string(c.screen->width) + "x" + std::to_string(c.screen->height)
                                            : std::string("no screen"))
                               << " gave " << got.width << "x" << got.height;
  }
}

TEST(DesktopWindowTest, TheTitleCarriesTheUnreadCountUpToNinetyNine) {
  // Zero and negative counts show the plain title, and from 100 on the number stays at "99+".
  const std::pair<long long, std::string> cases[] = {
      {-3, "PLIMO Chat"}, {0, "PLIMO Chat"},        {1, "(1) PLIMO Chat"},          {7, "(7) PLIMO Chat"},
      {99, "(99) PLIMO Chat"}, {100, "(99+) PLIMO Chat"}, {250000, "(99+) PLIMO Chat"},
  };
  for (const auto& [count, title] : cases) EXPECT_EQ(unreadTitle(count), title) << count;
}

TEST(DesktopWindowTest, ALinkLosesItsTrailingPunctuationButNotItsClosingParenthesis) {
  // Only the end is trimmed, so the question mark before a query stays. A text of nothing but
  // punctuation becomes empty.
  const std::pair<std::string, std::string> cases[] = {
      {"https://a.example/x?!.", "https://a.example/x"},
      {"https://a.example/x,;:", "https://a.example/x"},
      {"https://a.example/(x)", "https://a.example/(x)"},
      {"https://a.example/?q=1", "https://a.example/?q=1"},
      {"?!.", ""},
      {"", ""},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trimLinkEnd(text), trimmed) << text;
}

}  // namespace
}  // namespace plimo::desktop
