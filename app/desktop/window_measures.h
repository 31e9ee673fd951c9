#pragma once

// The main window's measures and texts: the size it asks for on a given screen, the title that carries
// the unread count, and the end of a link taken out of running text. Pure, so the tables hold without a
// display.

#include <optional>
#include <string>
#include <string_view>

namespace plimo::desktop {

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

inline constexpr WindowSize kDefaultWindowSize{1180, 780};
// The window's own limit; fitWindowSize never applies it, so a small screen asks for less and the
// window manager holds the window at this.
inline constexpr WindowSize kMinimumWindowSize{720, 520};
// The window's icon: the application id, the name the package's icon has in the icon theme.
inline constexpr const char* kApplicationIcon = "com.brastell.plimochat";
inline constexpr std::string_view kWindowTitle = "PLIMO Chat";

// The size asked for on a screen of `screen` logical pixels (none when the display list cannot be
// read): the default size, narrowed to 94% of the screen's width and to its height less 110.
WindowSize fitWindowSize(std::optional<WindowSize> screen);

// "PLIMO Chat" below 1, "(n) PLIMO Chat" up to 99, "(99+) PLIMO Chat" above.
std::string unreadTitle(long long count);

// `text` without its trailing ".,;:!?" characters, however many there are.
std::string trimLinkEnd(std::string_view text);

}  // namespace plimo::desktop
