#pragma once

// What a chat view does to put a chat file on the user's disk: save one file where the user picks,
// save every file of a message group into a folder, cancel a running download, follow a download's
// progress from any number of views, keep all operations on one file in order, and the menu's
// download and share choices. The transfer itself is the download manager's (app/transfers).
//
// Registries (the running saves, the chains of operations, the progress watches) are attached to the
// application state, so every screen of one state shares them.

#include <sigc++/connection.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/async/deferred.h"
#include "app/async/observable_value.h"
#include "app/async/task.h"
#include "app/message_list/message_menu.h"
#include "app/selection/file_action_context.h"
#include "app/state/app_state.h"
#include "app/transfers/download_progress.h"

namespace plimo::selection {

struct SaveOutcome {
  std::filesystem::path path;
  SaveResult result = SaveResult::desktop;
};

// A file's download progress as views follow it: the progress of the file's current download job,
// kept at its last value once the job ends. Its first value (cancelled, 0, 0) shows as idle.
class ChatProgress : public async::ObservableValue<DownloadProgress> {
 public:
  ChatProgress() : async::ObservableValue<DownloadProgress>(DownloadProgress{DownloadPhase::cancelled, 0, 0, ""}) {}
  ~ChatProgress() { _listening.disconnect(); }

  // Follows `source` (nothing when it is already followed).
  void bind(std::shared_ptr<DownloadProgressNotifier> source);
  bool following() const { return _source != nullptr; }

 private:
  void _update();

  std::shared_ptr<DownloadProgressNotifier> _source;
  sigc::connection _listening;
};

// The registries, one per application state.
struct ChatDownloadsArea {
  std::set<std::string> saving;
  struct Tail {
    uint64_t number = 0;
    async::Deferred<void> settled;
  };
  std::map<std::string, Tail> chains;  // file id -> the last of its operations
  uint64_t nextTail = 0;
  std::map<std::string, std::shared_ptr<ChatProgress>> watches;
  // Files a save found gone on the server, whether or not a window holds their messages.
  std::set<std::string> foundGone;
};

// The files of the messages that are not pending and not marked gone, in order.
std::vector<ChatFile> liveFiles(AppState& state, const std::vector<ChatMessage>& messages);
// The state's windows mark this file gone (or the copy itself says so).
bool fileMarkedGone(AppState& state, const ChatFile& file);

// The menu's facts about the group's files: how many are live, whether one can be shared and
// belongs to an album, and whether share links are on and allowed for the account.
void fileMenuFacts(AppState& state, const std::vector<ChatMessage>& messages, message_list::MenuFacts& facts);

// Saves the file where the user picks. A second call while the first runs returns at once. Tells
// the outcome by notices; never fails.
async::Task<void> downloadChatFile(FileActionContext context, AppState& state, ChatFile file, bool saveAs = false);
// Saves the files that are not gone into a folder the user picks, one after another. Never fails.
async::Task<void> downloadAll(FileActionContext context, AppState& state, std::vector<ChatFile> files);
// Cancels the file's running download; nothing when none runs.
void cancelChatDownload(AppState& state, const ChatFile& file);
// The file's progress, following its running job when there is one. Lives as long as the state.
std::shared_ptr<ChatProgress> watchChatDownload(AppState& state, const ChatFile& file);

namespace detail {
// Puts `tail` at the end of the file's chain; gives the previous tail (none when idle) and the number
// of the new one.
std::pair<std::optional<async::Deferred<void>>, uint64_t> enterChain(AppState& state, const std::string& fileId,
                                                                     async::Deferred<void> tail);
// Settles `tail` and drops the chain's entry while it is still tail number `number`.
void leaveChain(AppState& state, const std::string& fileId, async::Deferred<void> tail, uint64_t number);
}  // namespace detail

// Runs `operation` after every earlier operation on the same file id (on this state) has settled,
// whatever their outcome; gives the operation's result or failure. `state` must outlive the run.
template <class T>
async::Task<T> withChatDownload(AppState& state, std::string fileId, std::function<async::Task<T>()> operation) {
  async::Deferred<void> tail;
  auto [previous, number] = detail::enterChain(state, fileId, tail);
  if (previous) {
    try {
      co_await previous->wait();
    } catch (...) {  // an earlier failure does not stop this one
    }
  }
  std::exception_ptr failure;
  if constexpr (std::is_void_v<T>) {
    try {
      co_await operation();
    } catch (...) {
      failure = std::current_exception();
    }
    detail::leaveChain(state, fileId, tail, number);
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<T> value;
    try {
      value.emplace(co_await operation());
    } catch (...) {
      failure = std::current_exception();
    }
    detail::leaveChain(state, fileId, tail, number);
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*value);
  }
}

// The menu's file choices: "download", "save-as", "download-all", "share" and "share-album" are
// carried out here (true); any other value is the caller's (false).
async::Task<bool> handleDownloadChoice(FileActionContext context, AppState& state, std::vector<ChatMessage> messages,
                                       std::string choice);

}  // namespace plimo::selection
