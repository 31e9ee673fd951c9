#pragma once

// The folder strip's rules that need no display: how far a dragged tab near an end scrolls the strip,
// which tabs stand out of view and whether the overflow button shows its dot, the entries of a tab's
// menu, and whether an arranged order is worth saving.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plimo {

// Within this many pixels of either end of the strip's viewport a dragged tab scrolls the strip, by
// kEdgeStep pixels every kEdgeTick.
inline constexpr double kEdgeZone = 40;
inline constexpr int kEdgeStep = 8;

// −kEdgeStep near the left end, +kEdgeStep near the right end, else 0; `x` in the viewport's
// coordinates.
int edgeStepAt(double x, double viewportWidth);

// A tab wholly inside the viewport, with half a pixel of tolerance at each end.
bool tabInView(double left, double width, double viewportWidth);

// A folder tab as the overflow check sees it: its box in the viewport's coordinates (none while not
// laid out) and its unread badge.
struct StripTabView {
  std::optional<double> left;
  double width = 0;
  int64_t unread = 0;
  bool allMuted = false;
};
// Whether a folder with unread messages, not all of them muted, stands wholly or partly out of view.
// The "all" tab is never among `folders`.
bool hiddenUnread(const std::vector<StripTabView>& folders, double viewportWidth);

// What a tab menu entry does when chosen.
enum class FolderMenuAction { read, manage, add, edit, mute, unmute, arrange, divider, remove };

struct FolderMenuEntry {
  std::string key;  // the stable identifier; empty for the divider
  std::string label;
  std::string icon;  // a glyph of the icon font; empty for the divider
  FolderMenuAction action = FolderMenuAction::divider;
  bool enabled = false;
  std::string trailing;  // the unread count beside "mark as read" while it is enabled
  bool danger = false;
  friend bool operator==(const FolderMenuEntry&, const FolderMenuEntry&) = default;
};

// What a tab's menu depends on.
struct FolderMenuInputs {
  bool allTab = false;  // the "all" tab: no folder
  int64_t unread = 0;   // the tab's unread count in the section
  bool allMuted = false;
  bool hasChats = false;
};
std::vector<FolderMenuEntry> folderMenuEntries(const FolderMenuInputs& in);

// The order to save when arrange mode ends: none when `arranged` puts the folders shown now in the
// order they are shown. Folders gone meanwhile are left out, and folders made meanwhile (not in
// `arranged`) keep their places.
std::optional<std::vector<int64_t>> orderToSave(const std::vector<int64_t>& shown,
                                                const std::vector<int64_t>& arranged);

}  // namespace plimo
