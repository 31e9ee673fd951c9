#pragma once

// The chat view's side of share links: which messages of a group can be shared, opening the
// share-link sheet for one of them, whether a group already has a shared file, and the jump from a
// link to the message it shares. Every step re-checks after each wait that the same account and
// session are still signed in, share links are still on and the view is still the current page;
// otherwise it ends without a word.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/async/task.h"
#include "app/selection/file_action_context.h"
#include "app/state/app_state.h"

namespace plimo::selection {

// Messages that are not pending, carry a file with an id and whose file is not marked gone.
std::vector<ChatMessage> shareableMessages(AppState& state, const std::vector<ChatMessage>& messages);

// The text told for a failed share-link step (429 first, then by the server's code).
std::string shareWarning(const std::exception_ptr& error);
// The text of a share error code; none for a code the table does not know.
std::optional<std::string> shareCodeText(const std::string& code);

// Opens the share-link sheet for a file of the group: the album's first file with `album`, the one
// the user picks when several could be meant, the one already shared with `existingOnly`.
async::Task<void> showMessageShare(FileActionContext context, AppState& state, std::vector<ChatMessage> messages,
                                   bool album = false, bool existingOnly = false);
// The first message of the group whose file already has a share link; none when share links are off.
std::optional<ChatMessage> sharedMessage(AppState& state, const std::vector<ChatMessage>& messages);
// Opens the chat at the message a link shares (asking the server for the link when it is none or
// not active). `onLocated` runs just before.
async::Task<void> openShareChat(FileActionContext context, AppState& state, bool album, std::optional<ShareLink> link,
                                ChatFile file, std::function<void()> onLocated = nullptr);

}  // namespace plimo::selection
