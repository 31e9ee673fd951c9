#pragma once

// One press of the mouse's Back button acts in one layer only: the root and each host (voice chat,
// calls) claim it; the first claim of a press wins and later claims of the same press are refused.

#include <gdk/gdk.h>

namespace plimo {

// Claims the press `event`; false when another layer already claimed this very press.
bool claimOverlayMouseBack(const GdkEventButton& event);

}  // namespace plimo
