/*
 * Saves chat files to the user's disk and answers the menu's download and share choices. A save
 * runs inside withChatDownload, so operations on one file id of a state follow one another, while
 * different ids do not wait for each other. A save without a result means the file was gone or no
 * place was chosen; failures travel as exceptions up to downloadChatFile and downloadAll, which
 * decide on the notice. The registries of ChatDownloadsArea carry knowledge between calls: an id
 * that a save puts in foundGone is left out by later menus and group saves.
 */
#include "app/selection/download_actions.h"

#include <glib.h>

#include "app/localisation/localisation.h"
#include "app/selection/share_actions.h"
#include "app/state/chats/chats_state.h"
#include "app/state/file_origin.h"
#include "app/state/files/file_outbox.h"
#include "app/state/search/share_links_state.h"
#include "app/state/storage/storage_state.h"
#include "app/transfers/downloads.h"

namespace plimo::selection {

namespace {

bool activePhase(DownloadPhase phase) { return phase == DownloadPhase::waiting || phase == DownloadPhase::running; }

// The save of one file: the server must still have it, the user picks the place unless `target` is
// given, a download already running for the file (for viewing) is waited for, then the file is
// downloaded again into the place. None when the file is gone or the user cancels.
async::Task<std::optional<SaveOutcome>> save(FileActionContext context, AppState& state, ChatFile file,
                                             std::optional<std::filesystem::path> target) {
  if (!co_await state.owned(state.fileOutbox().checkChatFile(file))) {
    // Remembering the id lets fileMarkedGone answer true later even when no loaded message carries
    // the mark. downloadAll depends on this to tell a gone file from a saved one, since both end
    // without an exception.
    state.attached<ChatDownloadsArea>().foundGone.insert(file.id);
    co_return std::nullopt;
  }
  if (!target) {
    if (!context.saver) co_return std::nullopt;
    std::optional<std::string> chosen = co_await context.saver->askSavePath(safeFileName(file.name));
    if (!chosen) co_return std::nullopt;
    target = std::filesystem::path(*chosen);
  }
  Downloads& downloads = state.storage().downloads();
  const std::string origin = chatFileOrigin(state.storage(), file.botId);
  if (std::shared_ptr<DownloadProgressNotifier> running = downloads.watch(file.id, origin);
      running && activePhase(running->value().phase)) {
    co_await startChatDownload(state.storage(), file)->result();
  }
  std::shared_ptr<DownloadJob> job = startChatDownload(state.storage(), file, *target);
  // The watch comes after the start, because watchChatDownload binds to a job it can find at that
  // moment; asked earlier, it could miss this download and keep the last value.
  watchChatDownload(state, file);
  std::filesystem::path path = co_await job->result();
  co_return SaveOutcome{std::move(path), SaveResult::desktop};
}

void savedToast(const FileActionContext& context, const SaveOutcome& outcome) {
  if (outcome.result != SaveResult::desktop) return;
  std::shared_ptr<DeviceSaver> saver = context.saver;
  const std::filesystem::path path = outcome.path;
  NoticeAction open{std::string(tr("Mở thư mục")), [saver, path] {
                      if (!saver) return;
                      // The coroutine takes saver and path as parameters because parameters are
                      // copied into its frame. Captures would live in the closure, which is gone
                      // once the handler returns, possibly while openFolderOf is still pending.
                      auto run = [](std::shared_ptr<DeviceSaver> saver, std::filesystem::path path) -> async::Task<void> {
                        try {
                          co_await saver->openFolderOf(path);
                        } catch (const std::exception& e) {
                          g_warning("plimochat: downloads: the folder did not open: %s", e.what());
                        }
                      };
                      async::spawn(run(saver, path), "downloads");
                    }};
  context.tell(trf("Đã lưu: {name}", {{"name", path.filename().string()}}), false, std::move(open));
}

async::Task<std::optional<SaveOutcome>> saveInChain(FileActionContext context, AppState& state, ChatFile file,
                                                    std::optional<std::filesystem::path> target) {
  // The lambda copies context, file and target since it may wait behind earlier operations on this
  // id. The save dialog, too, appears only once those have settled.
  co_return co_await withChatDownload<std::optional<SaveOutcome>>(
      state, file.id, [context, &state, file, target] { return save(context, state, file, target); });
}

}  // namespace

void ChatProgress::bind(std::shared_ptr<DownloadProgressNotifier> source) {
  if (source == _source) return;
  _listening.disconnect();
  _source = std::move(source);
  if (!_source) return;
  _listening = _source->changed().connect([this](const DownloadProgress&) { _update(); });
  // Reads the value at once instead of waiting for the next change; a source that has already
  // ended is copied and dropped again right here.
  _update();
}

void ChatProgress::_update() {
  if (!_source) return;
  const DownloadProgress now = _source->value();
  // An ended job is let go before set runs, so listeners told of the final value already see
  // following() as false. The value was copied beforehand and no longer needs the source.
  if (!activePhase(now.phase)) {
    _listening.disconnect();
    _source.reset();
  }
  set(now);
}


bool fileMarkedGone(AppState& state, const ChatFile& file) {
  if (file.gone) return true;
  if (state.attached<ChatDownloadsArea>().foundGone.contains(file.id)) return true;
  for (const auto& [chat, window] : state.chatsState().history()) {
    for (const ChatMessage& message : window) {
      if (message.file && message.file->id == file.id && message.file->gone) return true;
    }
  }
  return false;
}

std::vector<ChatFile> liveFiles(AppState& state, const std::vector<ChatMessage>& messages) {
  std::vector<ChatFile> files;
  for (const ChatMessage& m : messages) {
    if (!m.pending && m.file && !fileMarkedGone(state, *m.file)) files.push_back(*m.file);
  }
  return files;
}

void fileMenuFacts(AppState& state, const std::vector<ChatMessage>& messages, message_list::MenuFacts& facts) {
  facts.liveFiles = static_cast<int>(liveFiles(state, messages).size());
  const std::vector<ChatMessage> shareable = shareableMessages(state, messages);
  facts.liveFileWithId = !shareable.empty();
  facts.inAlbum = std::any_of(shareable.begin(), shareable.end(), [](const ChatMessage& m) { return m.album && !m.album->empty(); });
  ShareLinksState& shares = state.shares();
  facts.shareLinksOn = shares.enabled();
  facts.shareBanned = shares.banned();
}

namespace detail {

std::pair<std::optional<async::Deferred<void>>, uint64_t> enterChain(AppState& state, const std::string& fileId,
                                                                     async::Deferred<void> tail) {
  ChatDownloadsArea& area = state.attached<ChatDownloadsArea>();
  std::optional<async::Deferred<void>> previous;
  // The previous tail must be read before the entry is replaced. On a fresh area, operation A gets
  // none and number 1; if B enters while A runs, B gets A's tail to wait for and number 2.
  if (auto found = area.chains.find(fileId); found != area.chains.end()) previous = found->second.settled;
  const uint64_t number = ++area.nextTail;
  area.chains.insert_or_assign(fileId, ChatDownloadsArea::Tail{number, std::move(tail)});
  return {std::move(previous), number};
}

void leaveChain(AppState& state, const std::string& fileId, async::Deferred<void> tail, uint64_t number) {
  // Resolved whether the operation succeeded or failed, or whatever is queued behind it would wait
  // forever. With A as 1 and B as 2, A leaving keeps B's entry, and B leaving erases it if nothing
  // came later.
  tail.resolve();
  auto& chains = state.attached<ChatDownloadsArea>().chains;
  // A later operation may have become the tail meanwhile; its entry stays.
  if (auto found = chains.find(fileId); found != chains.end() && found->second.number == number) chains.erase(found);
}

}  // namespace detail

std::shared_ptr<ChatProgress> watchChatDownload(AppState& state, const ChatFile& file) {
  std::shared_ptr<ChatProgress>& progress = state.attached<ChatDownloadsArea>().watches[file.id];
  if (!progress) progress = std::make_shared<ChatProgress>();
  StorageState& storage = state.storage();
  if (std::shared_ptr<DownloadProgressNotifier> running = storage.downloads().watch(file.id, chatFileOrigin(storage, file.botId))) {
    progress->bind(running);
  }
  return progress;
}

void cancelChatDownload(AppState& state, const ChatFile& file) {
  state.storage().downloads().cancel(file.id, chatFileOrigin(state.storage(), file.botId));
}

async::Task<void> downloadChatFile(FileActionContext context, AppState& state, ChatFile file, bool saveAs) {
  // On the desktop every save goes to a path the user chooses, save-as or not.
  (void)saveRouteFor(file.kind, file.mime, file.name, saveAs);
  std::set<std::string>& saving = state.attached<ChatDownloadsArea>().saving;
  if (!saving.insert(file.id).second) co_return;  // this file's save is running: one dialog only
  std::optional<SaveOutcome> outcome;
  std::exception_ptr failure;
  try {
    outcome = co_await saveInChain(context, state, file, std::nullopt);
  } catch (...) {
    // The failure is kept for later so that the id leaves the saving set on both paths; left in,
    // it would block each later save of this file.
    failure = std::current_exception();
  }
  state.attached<ChatDownloadsArea>().saving.erase(file.id);
  if (outcome) {
    if (context.isShown()) savedToast(context, *outcome);
  } else if (failure) {
    if (isDownloadCancelled(failure)) {
      if (context.isShown()) context.tell(std::string(tr("Đã huỷ tải")));
    } else if (!state.fileOutbox().fileGoneError(file, failure) && context.isShown()) {
      context.tell(std::string(tr("Không tải được tệp.")), true);
    }
  }
}

async::Task<void> downloadAll(FileActionContext context, AppState& state, std::vector<ChatFile> files) {
  std::vector<ChatFile> kept;
  for (ChatFile& file : files) {
    if (!fileMarkedGone(state, file)) kept.push_back(std::move(file));
  }
  if (kept.empty() || !context.saver) co_return;
  std::optional<std::string> folder;
  try {
    folder = co_await context.saver->askFolder();
  } catch (const std::exception& e) {
    g_warning("plimochat: downloads: the folder chooser failed: %s", e.what());
    if (context.isShown()) context.tell(std::string(tr("Không tải được tệp.")), true);
    co_return;
  }
  if (!folder) co_return;
  int saved = 0;
  for (const ChatFile& file : kept) {
    const std::filesystem::path target = std::filesystem::path(*folder) / safeFileName(file.name);
    std::exception_ptr failure;
    std::optional<SaveOutcome> outcome;
    try {
      // Passing a target skips the save dialog, so an empty outcome without a failure can only
      // mean a gone file.
      outcome = co_await saveInChain(context, state, file, target);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) {
      // A file found gone ends the run: its bubble shows it, a summary would only confuse.
      if (fileMarkedGone(state, file)) co_return;
      if (outcome) ++saved;
      continue;
    }
    // A cancel stops the run but still reaches the summary: with three files, the first saved and
    // the second cancelled, the notice says 1/3. Another failure moves on to the next file, unless
    // the file proved gone, which ends the run without a summary.
    if (isDownloadCancelled(failure)) break;
    if (state.fileOutbox().fileGoneError(file, failure)) co_return;
  }
  if (!context.isShown()) co_return;
  // Counts the files left after the first filter, so ones already marked gone do not make the run
  // look incomplete.
  const int n = static_cast<int>(kept.size());
  if (saved == n) {
    context.tell(trf("Đã lưu {n} tệp", {{"n", saved}}));
  } else {
    context.tell(trf("Đã lưu {done}/{n} tệp", {{"done", saved}, {"n", n}}), true);
  }
}

async::Task<bool> handleDownloadChoice(FileActionContext context, AppState& state, std::vector<ChatMessage> messages,
                                       std::string choice) {
  if (choice == "share" || choice == "share-album") {
    ShareLinksState& shares = state.shares();
    // The choice counts as handled even when share links are off or banned, so the caller gets
    // true and nothing opens.
    if (shares.enabled() && !shares.banned()) {
      co_await showMessageShare(context, state, std::move(messages), choice == "share-album");
    }
    co_return true;
  }
  if (choice != "download" && choice != "download-all" && choice != "save-as") co_return false;
  std::vector<ChatFile> files = liveFiles(state, messages);
  if (files.empty()) co_return true;
  if (choice == "download-all") {
    co_await downloadAll(context, state, std::move(files));
  } else {
    co_await downloadChatFile(context, state, files.front(), choice == "save-as");
  }
  co_return true;
}

}  // namespace plimo::selection
