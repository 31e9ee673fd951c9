#pragma once

// What the file actions of a chat view (saving, downloading, share links) need from that view: where
// their notices go and whether it is still shown, the desktop's save dialogs, and the two views they
// open (the menu that picks one file to share and the share-link sheet). Free of the toolkit: the
// chat screen fills it from its widgets.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/records/chat_file.h"
#include "app/records/chat_message.h"
#include "app/records/share_link.h"
#include "app/selection/message_actions.h"
#include "app/transfers/save_files.h"

namespace plimo::selection {

// One row of the menu that asks which file of a group to share.
struct ShareFileChoice {
  int64_t messageId = 0;
  int position = 0;  // counted from 1
  std::string name;
};

// What the share-link sheet is opened with.
struct ShareSheetRequest {
  bool album = false;
  std::optional<ShareLink> link;  // none: the sheet offers to make one
  ChatFile file;
  // Jumps to the shared message's chat (while the action is still current).
  std::function<void()> locate;
  int64_t albumCount = 0;
  int64_t albumBytes = 0;
  std::optional<ChatMessage> albumMessage;
};

struct FileActionContext {
  // A top notice over the view's page; `warning` picks the warning style.
  std::function<void(const std::string& text, bool warning, std::optional<NoticeAction> action)> notice;
  // The view is still shown. None: always.
  std::function<bool()> shown;
  // The view's page is the current page (true when it is on no page). None: always.
  std::function<bool()> onCurrentPage;
  // The save dialog and folder chooser; shared with the view that made them.
  std::shared_ptr<DeviceSaver> saver;
  // Asks which file to share; the chosen message id, none when dismissed. None: nothing is chosen.
  std::function<async::Task<std::optional<int64_t>>(std::vector<ShareFileChoice> choices)> pickFile;
  // Opens the share-link sheet and waits until it closes. None: no sheet can be opened here.
  std::function<async::Task<void>(ShareSheetRequest request)> shareSheet;

  bool isShown() const { return !shown || shown(); }
  bool isOnCurrentPage() const { return !onCurrentPage || onCurrentPage(); }
  void tell(const std::string& text, bool warning = false, std::optional<NoticeAction> action = std::nullopt) const {
    if (notice) notice(text, warning, std::move(action));
  }
};

}  // namespace plimo::selection
