// Chat folders: the snapshot of the home server shown in the user's order, the folders and badges of
// each section, and the one queue of folder writes. Writes need the home socket, never overlap, end
// after kFolderWriteLimit without cancelling their request, and try once more on top of the newer
// snapshot when another device changed the folders in between.

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "app/state/folders/folders_state.h"

#include "app/api/api_exception.h"
#include "app/api/folders_api.h"
#include "app/kit/log.h"
#include "app/records/folder_gone.h"
#include "app/state/time_limit.h"
#include "app/state/owned_step.h"

namespace plimo {
namespace {

constexpr const char* kNeedNetwork = "Cần mạng để lưu thư mục";
constexpr const char* kChangedTwice = "Thư mục vừa đổi ở thiết bị khác, thử lại";

// The limit of a write's step passed first.
struct WriteTimedOut {};

std::vector<int64_t> idsOf(const std::vector<ChatFolder>& folders) {
  std::vector<int64_t> ids;
  ids.reserve(folders.size());
  for (const ChatFolder& folder : folders) ids.push_back(folder.id);
  return ids;
}

async::Task<FolderSnapshot> keepCreatedId(async::Task<FolderCreated> call, std::shared_ptr<std::optional<int64_t>> id) {
  FolderCreated created = co_await std::move(call);
  *id = created.createdId;
  co_return std::move(created.snapshot);
}

}  // namespace

FoldersState::FoldersState(StateLife& life, Api& homeApi, async::Clock& clock, FoldersLinks& links)
    : _life(life), _api(homeApi), _clock(clock), _links(links) {}

// ---- Sections and badges -----------------------------------------------------------------------------

std::vector<ChatFolder> FoldersState::foldersShownIn(HomeTab tab) {
  std::any shown = _links.memoised({"shown", std::string(homeTabName(tab))}, [&]() -> std::any {
    std::vector<ChatFolder> shown;
    if (tab == HomeTab::calls) return shown;
    std::set<int64_t> inTab;
    for (const ChatSummary* row : _links.chatsInTab(tab, std::nullopt)) inTab.insert(row->info.id);
    std::set<int64_t> listed = inTab;
    for (const ChatSummary& row : _links.chatRows()) listed.insert(row.info.id);
    for (const ChatFolder& folder : folders()) {
      bool holdsTab = false;
      bool holdsListed = false;
      for (int64_t chat : folder.chats) {
        holdsTab = holdsTab || inTab.contains(chat);
        holdsListed = holdsListed || listed.contains(chat);
      }
      // A folder whose known chats all sit in other sections belongs there.
      if (holdsTab || !holdsListed) shown.push_back(folder);
    }
    return shown;
  });
  return std::any_cast<std::vector<ChatFolder>>(shown);
}

TabBadge FoldersState::folderUnreadIn(HomeTab tab, int64_t folderId) {
  std::any badge = _links.memoised({"unreadIn", std::string(homeTabName(tab)), folderId}, [&]() -> std::any {
    TabBadge badge;
    bool everyMuted = true;
    const std::map<int64_t, int64_t>& unread = _links.unreadCounts();
    for (const ChatSummary* row : _links.chatsInTab(tab, folderId)) {
      auto count = unread.find(row->info.id);
      if (count == unread.end() || count->second < 1) continue;
      badge.count += count->second;
      // Unlike the section badge, a "night" mute counts at any hour.
      if (_links.muteOf(row->info.id).empty()) everyMuted = false;
    }
    badge.muted = badge.count >= 1 && everyMuted;
    return badge;
  });
  return std::any_cast<TabBadge>(badge);
}

void FoldersState::selectFolder(std::optional<int64_t> folderId) {
  if (folderId && !folderById(*folderId)) return;
  _links.selectInTab(folderId);
  _life.changed(_changes);
}

bool FoldersState::folderAllMuted(int64_t folderId) const {
  const RowList rows = _links.chatsIn(folderId);
  if (rows.empty()) return false;
  for (const ChatSummary* row : rows) {
    if (_links.muteOf(row->info.id) != "always") return false;
  }
  return true;
}

// ---- Snapshots ---------------------------------------------------------------------------------------

async::Task<void> FoldersState::loadFolders() {
  const uint64_t fg = _generation;
  try {
    FolderSnapshot snapshot = co_await FoldersApi::folders(_api);
    if (_current(fg)) _tookFolders(std::move(snapshot));
  } catch (const std::exception& e) {
    logLine("folders", std::string("load failed (") + typeid(e).name() + ")");
  }
}

void FoldersState::_tookFolders(FolderSnapshot snapshot) {
  // An equal version is taken: a load or a write's answer may carry the same list in another order.
  if (snapshot.version < _links.shownFolders().version) return;
  _loaded = true;
  _serverFolders = snapshot;
  // A reorder still being written keeps showing its order over every newer snapshot.
  _links.showFolders(_localOrder ? snapshot.reordered(*_localOrder) : std::move(snapshot));
  _links.dropGoneSelections();
  _life.changed(_changes);
}

void FoldersState::onFoldersFrame(const Json& frame) {
  try {
    FolderSnapshot snapshot = FolderSnapshot::fromJson(frame);
    // A frame of the version shown is the echo of a write whose answer was already taken.
    if (snapshot.version > _links.shownFolders().version) _tookFolders(std::move(snapshot));
  } catch (const std::exception& e) {
    logLine("folders", std::string("frame dropped (") + typeid(e).name() + ")");
  }
}

// ---- The write queue ---------------------------------------------------------------------------------

async::Task<bool> FoldersState::_folderWrite(FolderBuild build) {
  if (_life.disposed()) co_return false;
  if (!_links.homeSocketUp()) {
    _links.warn(kNeedNetwork);
    co_return false;
  }
  const uint64_t fg = _generation;
  async::Deferred<void> previous = _queue;
  async::Deferred<void> turnDone;
  _queue = turnDone;
  async::Deferred<bool> flag;
  // The step belongs to the state: a caller that stops waiting neither cancels it nor stalls the queue.
  _life.tasks().add(_folderStep(fg, previous, std::move(build), flag, turnDone));
  co_return co_await flag.wait();
}

async::Task<void> FoldersState::_folderStep(uint64_t fg, async::Deferred<void> previous, FolderBuild build,
                                            async::Deferred<bool> flag, async::Deferred<void> turnDone) {
  co_await previous.wait();
  if (!_current(fg)) {
    flag.resolve(false);
    turnDone.resolve();
    co_return;
  }
  auto timedOut = std::make_shared<bool>(false);
  async::Deferred<bool> sent;
  // Not raced itself: past the limit the request goes on, and a late success is still taken.
  _life.tasks().add(app_state::forwardInto(_folderSend(fg, timedOut, std::move(build)), sent));
  try {
    const bool ok = co_await app_state::within(_clock, kFolderWriteLimit, sent.wait(),
                                               std::make_exception_ptr(WriteTimedOut{}));
    flag.resolve(ok);
  } catch (const WriteTimedOut&) {
    *timedOut = true;
    if (_current(fg)) _links.warn(kNeedNetwork);
    flag.resolve(false);
  } catch (...) {
    flag.reject(std::current_exception());
  }
  turnDone.resolve();
}

async::Task<bool> FoldersState::_folderSend(uint64_t fg, std::shared_ptr<bool> timedOut, FolderBuild build) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::optional<ApiException> refused;
    try {
      std::optional<async::Task<FolderSnapshot>> call = build(_links.shownFolders());
      if (!call) co_return true;
      FolderSnapshot answer = co_await std::move(*call);
      if (!_current(fg)) co_return false;
      _tookFolders(std::move(answer));
      co_return true;
    } catch (const FolderGone& gone) {
      _links.warn(gone.what());
      co_return false;
    } catch (const ApiException& e) {
      refused = e;
    }
    if (!_current(fg) || *timedOut) co_return false;
    if (refused->status == 409 && refused->code == "folders_changed") {
      // The refusal carries the server's list: the next attempt is built on it.
      _tookFolders(FolderSnapshot::fromJson(refused->body));
      continue;
    }
    _links.warn(refused->status == 0 ? std::string(kNeedNetwork) : refused->error);
    co_return false;
  }
  _links.warn(kChangedTwice);
  co_return false;
}

// ---- Writes --------------------------------------------------------------------------------------------

async::Task<std::optional<int64_t>> FoldersState::createFolder(std::string title, std::string emoji,
                                                              std::vector<int64_t> chosen) {
  auto created = std::make_shared<std::optional<int64_t>>();
  FolderBuild build = [this, created, title, emoji, chosen](const FolderSnapshot& s) {
    return std::optional(keepCreatedId(FoldersApi::createFolder(_api, s.version, title, emoji, chosen), created));
  };
  const bool ok = co_await _folderWrite(std::move(build));
  if (!ok) co_return std::nullopt;
  co_return *created;
}

async::Task<bool> FoldersState::saveFolder(int64_t id, std::vector<int64_t> chosen, std::string emoji,
                                           std::set<int64_t> opened, std::string title) {
  FolderBuild build = [this, id, chosen, emoji, opened, title](const FolderSnapshot& s) {
    const ChatFolder* folder = s.byId(id);
    if (!folder) throw FolderGone();
    const std::set<int64_t> picked(chosen.begin(), chosen.end());
    std::vector<int64_t> chats;
    std::set<int64_t> kept;
    // The server's order first: a chat another device added stays, one the user dropped goes, and
    // one another device removed is not brought back.
    for (int64_t chat : folder->chats) {
      if ((!opened.contains(chat) || picked.contains(chat)) && kept.insert(chat).second) chats.push_back(chat);
    }
    for (int64_t chat : chosen) {
      if (!opened.contains(chat) && kept.insert(chat).second) chats.push_back(chat);
    }
    return std::optional(FoldersApi::updateFolder(_api, s.version, id, std::move(chats), emoji, title));
  };
  co_return co_await _folderWrite(std::move(build));
}

async::Task<bool> FoldersState::setFolderMember(int64_t folderId, int64_t chatId, bool member) {
  FolderBuild build = [this, folderId, chatId, member](const FolderSnapshot& s) {
    const ChatFolder* folder = s.byId(folderId);
    if (!folder) throw FolderGone();
    const bool holds = std::find(folder->chats.begin(), folder->chats.end(), chatId) != folder->chats.end();
    std::optional<async::Task<FolderSnapshot>> call;
    if (holds != member) call = FoldersApi::setFolderChat(_api, s.version, folderId, chatId, member);
    return call;
  };
  co_return co_await _folderWrite(std::move(build));
}

async::Task<bool> FoldersState::deleteFolder(int64_t folderId) {
  FolderBuild build = [this, folderId](const FolderSnapshot& s) {
    std::optional<async::Task<FolderSnapshot>> call;
    // Deleted already, here or on another device: nothing is left to write.
    if (s.byId(folderId)) call = FoldersApi::deleteFolder(_api, s.version, folderId);
    return call;
  };
  co_return co_await _folderWrite(std::move(build));
}

async::Task<bool> FoldersState::orderFolders(std::vector<int64_t> ids) {
  if (ids == idsOf(folders())) co_return true;
  const int64_t call = ++_orderCalls;
  const uint64_t fg = _generation;
  _localOrder = ids;
  _links.showFolders(_serverFolders.reordered(ids));
  _life.changed(_changes);
  FolderBuild build = [this, ids](const FolderSnapshot& s) {
    std::vector<int64_t> order = idsOf(s.reordered(ids).folders);
    return std::optional(FoldersApi::orderFolders(_api, s.version, std::move(order)));
  };
  const bool ok = co_await _folderWrite(std::move(build));
  // Only the latest reorder gives the order back to the server; an earlier one's end would undo it.
  if (_current(fg) && call == _orderCalls && _localOrder) {
    _localOrder.reset();
    if (!(_links.shownFolders() == _serverFolders)) {
      _links.showFolders(_serverFolders);
      _life.changed(_changes);
    }
  }
  co_return ok;
}

async::Task<bool> FoldersState::orderShownFolders(std::vector<int64_t> ids) {
  const std::set<int64_t> shown(ids.begin(), ids.end());
  std::vector<int64_t> all;
  size_t next = 0;
  for (const ChatFolder& folder : folders()) {
    all.push_back(shown.contains(folder.id) && next < ids.size() ? ids[next++] : folder.id);
  }
  co_return co_await orderFolders(std::move(all));
}

// ---- Mute and read a whole folder ----------------------------------------------------------------------

async::Task<void> FoldersState::muteFolder(int64_t folderId, bool mute) {
  std::optional<async::Deferred<void>> previous;
  auto running = _mutes.find(folderId);
  if (running != _mutes.end()) previous = running->second.second;
  const uint64_t serial = ++_muteSerial;
  async::Deferred<void> done;
  _mutes.insert_or_assign(folderId, std::make_pair(serial, done));
  // The run belongs to the state: a caller that stops waiting must not stall the folder's chain.
  _life.tasks().add(_muteFolderRun(folderId, mute, std::move(previous), serial, done));
  co_await done.wait();
}

async::Task<void> FoldersState::_muteFolderRun(int64_t folderId, bool mute,
                                               std::optional<async::Deferred<void>> previous, uint64_t serial,
                                               async::Deferred<void> done) {
  const uint64_t fg = _generation;
  if (previous) co_await previous->wait();
  std::vector<int64_t> chats;
  for (const ChatSummary* row : _links.chatsIn(folderId)) chats.push_back(row->info.id);
  try {
    for (int64_t chat : chats) {
      if (!_current(fg)) break;
      const std::string now = _links.muteOf(chat);
      if (mute ? now == "always" : now.empty()) continue;
      co_await _links.setMute(chat, mute ? "always" : "");
    }
  } catch (const std::exception& e) {
    logLine("folders", std::string("mute failed (") + typeid(e).name() + ")");
  }
  done.resolve();
  // After a sign-out the chains are the next session's: serials start again there.
  if (!_current(fg)) co_return;
  auto entry = _mutes.find(folderId);
  if (entry != _mutes.end() && entry->second.first == serial) _mutes.erase(entry);
}

async::Task<void> FoldersState::readFolder(std::optional<int64_t> folderId, HomeTab tab) {
  std::vector<async::Task<void>> reads;
  const std::map<int64_t, int64_t>& unread = _links.unreadCounts();
  for (const ChatSummary* row : _links.chatsInTab(tab, folderId)) {
    auto count = unread.find(row->info.id);
    if (count != unread.end() && count->second > 0) reads.push_back(_links.readAll(row->info.id));
  }
  // Every read started above already runs; this only waits for them all.
  for (async::Task<void>& read : reads) co_await std::move(read);
}

// ---- Entry, connection and sign-out --------------------------------------------------------------------

void FoldersState::loadAtEntry() {
  async::Deferred<void> load;
  _entryLoad = load;
  _life.tasks().add(app_state::forwardInto(loadFolders(), load));
}

void FoldersState::homeConnected() {
  std::optional<async::Deferred<void>> entry = std::exchange(_entryLoad, std::nullopt);
  if (!entry) {
    // A reconnection may have missed changes.
    _life.tasks().add(loadFolders());
    return;
  }
  // The first connection waits for the entry's load and loads again only when that took nothing
  // (the server was out of reach at sign-in).
  _life.tasks().add([](FoldersState* self, async::Deferred<void> entry, uint64_t g, uint64_t fg) -> async::Task<void> {
    try {
      co_await entry.wait();
    } catch (const std::exception&) {
    }
    if (!self->_life.current(g) || fg != self->_generation || self->_loaded) co_return;
    co_await self->loadFolders();
  }(this, *entry, _life.generation(), _generation));
}

void FoldersState::forgetAll() {
  // The shown snapshot and the selections are the sections', emptied with them.
  _life.owe(_changes);
  _serverFolders = {};
  _localOrder.reset();
  _orderCalls = 0;
  _loaded = false;
  _entryLoad.reset();
  _queue = app_state::settledStep();
  ++_generation;
  _mutes.clear();
  _muteSerial = 0;
}

}  // namespace plimo
