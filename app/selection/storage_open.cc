/*
 * Opens a storage item by probing it and asking for its link on its home server, then downloading
 * it under the chat's per-file download guard and launching the result.
 */
#include "app/selection/storage_open.h"

#include "app/api/media_api.h"
#include "app/selection/download_actions.h"
#include "app/state/app_state.h"
#include "app/state/storage/storage_state.h"

namespace plimo {
namespace {

async::Task<void> downloadAndOpen(AppState& state, ChatFile file, std::string home, UriLauncher launcher) {
  // The fetch runs as the state's own step, so it ends with the state even though the lambda only
  // borrows it.
  co_await openFileLink([&state, file, home] { return state.owned(state.storage().fetchStorageFile(file, home)); },
                        std::move(launcher));
}

}  // namespace

async::Task<void> openStorageFile(AppState& state, StorageItem item, UriLauncher launcher) {
  Api& api = state.storage().storageClient(item.home);
  // Both answers are dropped; a failure here ends the run before any download starts.
  co_await MediaApi::checkFile(api, item.fileId);
  // Asked as a chat file's link is; the download below takes the file from its server itself.
  co_await MediaApi::fileLink(api, item.fileId);
  ChatFile file;
  file.botId = item.chatId;
  file.id = item.fileId;
  file.kind = item.category;
  file.name = item.name;
  file.size = item.size;
  co_await selection::withChatDownload<void>(state, file.id, [&state, file, home = item.home, launcher] {
    return downloadAndOpen(state, file, home, launcher);
  });
}

}  // namespace plimo
