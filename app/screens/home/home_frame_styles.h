#pragma once

namespace plimo {

// The most the tab bar's text grows with the desktop's text size.
inline constexpr double kTabBarTextCap = 1.3;

// The home screen's own looks, on top of the theme's named colours: the frame, the tab bar, the
// account menu, the update bar and the slots' views. Added once for the whole display; every view of
// the frame calls it before it styles itself.
void installHomeFrameStyles();

}  // namespace plimo
