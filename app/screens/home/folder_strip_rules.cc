/*
 * Turns plain numbers and ids into the folder strip's decisions. Nothing here holds state or
 * touches a widget, so a result depends on the arguments and, for menu labels, on the
 * translations. The overflow check builds on the in-view test, and the menu entries come out as
 * values that the strip can compare with the last set before it makes its buttons again.
 */
#include "app/screens/home/folder_strip_rules.h"

#include <algorithm>

#include "app/controls/tile_subtitle.h"
#include "app/localisation/localisation.h"

namespace plimo {

int edgeStepAt(double x, double viewportWidth) {
  // The left zone is tested first, so it wins where a viewport under 80 px makes the zones
  // overlap. Both bounds are strict: in a 300 px viewport x = 39 gives −8, 40 and 260 give 0, and
  // 261 gives +8.
  if (x < kEdgeZone) return -kEdgeStep;
  if (x > viewportWidth - kEdgeZone) return kEdgeStep;
  return 0;
}

bool tabInView(double left, double width, double viewportWidth) {
  return left >= -0.5 && left + width <= viewportWidth + 0.5;
}

bool hiddenUnread(const std::vector<StripTabView>& folders, double viewportWidth) {
  for (const StripTabView& tab : folders) {
    // A tab without a box cannot be called hidden, so it is passed over.
    if (!tab.left || tabInView(*tab.left, tab.width, viewportWidth)) continue;
    if (tab.unread > 0 && !tab.allMuted) return true;
  }
  return false;
}

std::vector<FolderMenuEntry> folderMenuEntries(const FolderMenuInputs& in) {
  using A = FolderMenuAction;
  std::vector<FolderMenuEntry> entries;
  const bool readable = in.unread >= 1;
  entries.push_back({.key = "folder-menu-read",
                     .label = std::string(tr("Đánh dấu đã đọc")),
                     .icon = "done_all",
                     .action = A::read,
                     .enabled = readable,
                     .trailing = readable ? unreadBadgeText(in.unread) : ""});
  if (in.allTab) {
    entries.push_back({.key = "folder-menu-manage", .label = std::string(tr("Sửa thư mục chat")), .icon = "tune",
                       .action = A::manage, .enabled = true});
  } else {
    entries.push_back({.key = "folder-menu-add", .label = std::string(tr("Thêm chat")), .icon = "add",
                       .action = A::add, .enabled = true});
    entries.push_back({.key = "folder-menu-edit", .label = std::string(tr("Sửa thư mục")), .icon = "edit",
                       .action = A::edit, .enabled = true});
    // Both variants share one key; the action tells them apart. Muting needs a chat to act on,
    // unmuting is offered regardless.
    if (in.allMuted) {
      entries.push_back({.key = "folder-menu-mute", .label = std::string(tr("Bật thông báo cả thư mục")),
                         .icon = "notifications_active", .action = A::unmute, .enabled = true});
    } else {
      entries.push_back({.key = "folder-menu-mute", .label = std::string(tr("Tắt thông báo cả thư mục")),
                         .icon = "volume_off", .action = A::mute, .enabled = in.hasChats});
    }
  }
  entries.push_back({.key = "folder-menu-arrange", .label = std::string(tr("Sắp xếp")), .icon = "swap_horiz",
                     .action = A::arrange, .enabled = true});
  if (!in.allTab) {
    entries.push_back({.action = A::divider});
    entries.push_back({.key = "folder-menu-delete", .label = std::string(tr("Xoá thư mục")), .icon = "delete",
                       .action = A::remove, .enabled = true, .danger = true});
  }
  return entries;
}

std::optional<std::vector<int64_t>> orderToSave(const std::vector<int64_t>& shown,
                                                const std::vector<int64_t>& arranged) {
  auto among = [](const std::vector<int64_t>& ids, const std::vector<int64_t>& in) {
    std::vector<int64_t> kept;
    for (int64_t id : ids) {
      if (std::find(in.begin(), in.end(), id) != in.end()) kept.push_back(id);
    }
    return kept;
  };
  // Both sides are cut to the ids they share before they are compared, so a folder made or deleted
  // meanwhile does not count as a move. Shown {1, 2, 3} and arranged {3, 1, 9} give {3, 1} against
  // {1, 3}, so {3, 1} is returned; arranged {1, 9, 3} gives none.
  std::vector<int64_t> still = among(arranged, shown);
  if (still == among(shown, arranged)) return std::nullopt;
  return still;
}

}  // namespace plimo
