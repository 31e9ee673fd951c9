#pragma once

// The look of the home chat list, its tiles, folder strip, rail and empty-folder view: sizes and
// shapes in one set of screen rules; the colours are the theme's (@plimo_*), so a theme change
// repaints them without a rebuild.

namespace plimo {

// Adds the rules to the screen once.
void useHomeListStyle();

}  // namespace plimo
