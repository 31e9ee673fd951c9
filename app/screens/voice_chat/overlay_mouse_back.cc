#include "app/screens/voice_chat/overlay_mouse_back.h"

#include <cstdint>
#include <optional>
#include <tuple>

namespace plimo {

namespace {
// A press is told by its time, button and position on the screen; all layers see the same values.
using Press = std::tuple<uint32_t, guint, double, double>;
std::optional<Press>& lastClaimed() {
  static std::optional<Press> claimed;
  return claimed;
}
}  // namespace

bool claimOverlayMouseBack(const GdkEventButton& event) {
  const Press press{event.time, event.button, event.x_root, event.y_root};
  if (lastClaimed() == press) return false;
  lastClaimed() = press;
  return true;
}

}  // namespace plimo
