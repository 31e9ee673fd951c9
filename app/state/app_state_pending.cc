// Pending texts: texts of the retry path kept on disk until the server confirms them, shown again
// after a restart and confirmed by replaying the server's events from the position saved with each.
//
// Acknowledgement is strict about identity: an arriving message with a client id settles only the
// send with that very id; the text is compared only when one side has none. Two equal texts sent from
// two devices are two messages, and neither takes the other's place.
//
// The replay is a catch-up from an older mark. It goes through the difference apply, which takes the
// server's unread counts as they are and raises no notification, so replaying a stretch already seen
// counts nothing twice.

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/localisation/localisation.h"
#include "app/state/app_state.h"
#include "app/state/history/history_state.h"
#include "app/state/app_state_internal.h"

namespace plimo {
namespace {

// Each send once, in the order of its first staged message.
std::vector<std::shared_ptr<app_state::PendingSend>> distinctSends(
    const std::map<int64_t, std::shared_ptr<app_state::PendingSend>>& pending) {
  std::vector<std::shared_ptr<app_state::PendingSend>> out;
  std::set<const app_state::PendingSend*> seen;
  for (const auto& [id, send] : pending) {
    if (seen.insert(send.get()).second) out.push_back(send);
  }
  return out;
}

}  // namespace

async::Task<void> AppState::_keepPendingTexts() {
  if (!_session.user) co_return;
  const int64_t account = _session.user->id;
  // The list is written whole: what an earlier run left is read in first, so that no save drops a
  // text this run has not seen.
  if (_sends.shownAccount != account || !_sends.shownLoad || !_sends.shownLoad->settled()) {
    co_await _showPendingTexts(account);
    if (!_session.user || _session.user->id != account) co_return;
  }
  std::vector<PendingText> list;
  for (const SendPtr& send : distinctSends(_sends.pending)) {
    if (!send->clientId || send->settled || send->staged.empty()) continue;
    PendingText text;
    text.chat = send->chatId;
    text.clientId = *send->clientId;
    text.text = send->text;
    text.date = localFromInstant(send->staged.front().date);
    text.replyTo = send->replyTo;
    if (send->savedMark) {
      text.epoch = send->savedMark->epoch;
      text.pts = send->savedMark->pts;
    }
    text.mayHaveArrived = send->attempted;
    text.person = !isSaved(send->chatId) && _api->isPerson(send->chatId);
    list.push_back(std::move(text));
  }
  if (!_sends.texts) _sends.texts = std::make_unique<PendingTexts>(_environment.keyValues(), _api->origin.toString());
  try {
    co_await _sends.texts->save(account, std::move(list));
  } catch (const std::exception&) {
    // The next change saves the list again.
  }
}

async::Task<void> AppState::_showPendingTexts(std::optional<int64_t> accountId) {
  std::optional<int64_t> account = accountId;
  if (!account && _session.user) account = _session.user->id;
  if (!account) co_return;
  if (_sends.shownAccount != account || !_sends.shownLoad) {
    _sends.shownAccount = account;
    async::Deferred<void> load;
    _sends.shownLoad = load;
    _tasks.add(app_state::forwardInto(_readPendingTexts(*account), load));
  }
  async::Deferred<void> load = *_sends.shownLoad;
  try {
    co_await load.wait();
  } catch (const std::exception&) {
    // An unreadable list counts as empty.
  }
}

async::Task<void> AppState::_readPendingTexts(int64_t accountId) {
  const uint64_t g = _session.generation;
  if (!_sends.texts) _sends.texts = std::make_unique<PendingTexts>(_environment.keyValues(), _api->origin.toString());
  std::vector<PendingText> list = co_await _sends.texts->load(accountId);
  // While the stored session waits for the server, its account counts as the signed-in one.
  const std::optional<int64_t> holder =
      _session.user ? std::optional<int64_t>(_session.user->id) : _session.awaitingAccountId;
  if (!_current(g) || holder != accountId) co_return;
  std::set<std::string> known;
  for (const SendPtr& send : distinctSends(_sends.pending)) {
    if (send->clientId) known.insert(*send->clientId);
  }
  bool shown = false;
  for (const PendingText& text : list) {
    if (known.contains(text.clientId)) continue;
    known.insert(text.clientId);
    if (text.person) _api->session().people.insert(text.chat);
    ChatMessage message;
    message.id = kStagedIdBase + ++_sends.localIds;
    message.botId = text.chat;
    message.text = text.text;
    message.date = instantFromLocal(text.date);
    if (text.replyTo) message.reply = ReplyRef::idOnlyRef(*text.replyTo);
    message.pending = true;
    auto send = std::make_shared<app_state::PendingSend>();
    send->chatId = text.chat;
    send->generation = g;
    send->text = text.text;
    send->staged = {message};
    send->replyTo = text.replyTo;
    send->clientId = text.clientId;
    if (text.pts && !text.epoch.empty()) send->savedMark = SyncMark{text.epoch, *text.pts};
    send->active = false;
    send->attempted = text.mayHaveArrived;
    send->restored = true;
    _sends.pending[message.id] = send;
    _upsert(message);
    // Kept fresh like an opened chat: a full reload of its server reads the page that may hold it.
    _historyState->markOpened(text.chat);
    shown = true;
  }
  if (shown) notifyListeners();
}

async::Task<void> AppState::_confirmPendingTexts() {
  if (!_session.user) co_return;
  const int64_t account = _session.user->id;
  const uint64_t g = _session.generation;
  auto current = [this, g, account] { return _current(g) && _session.user && _session.user->id == account; };
  std::vector<SendPtr> restored;
  for (const SendPtr& send : distinctSends(_sends.pending)) {
    if (send->restored) restored.push_back(send);
  }
  if (restored.empty()) co_return;

  // Per home origin, the lowest mark any restored text was sent at; a text of an older epoch
  // replays the whole of the new one.
  std::vector<std::string> origins;
  std::map<std::string, SyncMark> marks;
  for (const SendPtr& send : restored) {
    const std::string origin = homeOf(send->chatId);
    if (std::find(origins.begin(), origins.end(), origin) == origins.end()) origins.push_back(origin);
    const std::optional<SyncMark>& now = _syncFor(origin).mark();
    std::optional<SyncMark> from = send->savedMark;
    if (now && (!from || from->epoch != now->epoch)) from = SyncMark{now->epoch, 0};
    if (!from) continue;
    auto held = marks.find(origin);
    if (held == marks.end() || from->pts < held->second.pts) marks[origin] = *from;
  }
  for (const std::string& origin : origins) {
    ServerSync& sync = _syncFor(origin);
    if (auto mark = marks.find(origin); mark != marks.end() && !sync.disposed()) sync.replayFrom(mark->second);
    async::Task<void> catchUp = sync.catchUp();
    co_await std::move(catchUp);
    if (!current()) co_return;
  }
  for (const SendPtr& send : distinctSends(_sends.pending)) {
    if (!send->restored) continue;
    send->restored = false;
    send->problem = std::string(tr("Chưa gửi được"));
    for (const ChatMessage& message : send->staged) _upsert(message);
  }
  co_await _keepPendingTexts();
  if (current()) notifyListeners();
}

bool AppState::_restoredText(const ChatMessage& message) const {
  auto found = _sends.pending.find(message.id);
  return message.pending && found != _sends.pending.end() && found->second->restored;
}

void AppState::_acknowledgePendingText(const ChatMessage& message) {
  if (message.fromBot || message.file) return;
  // Whether a staged copy with `clientId` (the form sent on the wire) is this message's.
  auto matches = [&message](const ChatMessage& candidate, const std::optional<std::string>& clientId) {
    if (candidate.botId != message.botId || !candidate.pending || candidate.file) return false;
    if (message.clientId && clientId) return *message.clientId == *clientId;
    return candidate.text == message.text;
  };
  for (auto it = _sends.pending.begin(); it != _sends.pending.end(); ++it) {
    SendPtr send = it->second;
    auto staged = std::find_if(send->staged.begin(), send->staged.end(),
                               [&](const ChatMessage& m) { return m.id == it->first; });
    if (staged == send->staged.end() || !send->attempted) continue;
    std::optional<std::string> wire = send->clientId ? std::optional(Api::wireClientId(*send->clientId)) : std::nullopt;
    if (!matches(*staged, wire)) continue;
    const ChatMessage copy = *staged;
    _sends.pending.erase(it);
    send->settled = true;
    if (send->retry) send->retry->cancel();
    _sends.sendingNow.erase(copy.id);
    _drop(copy);
    _tasks.add(_keepPendingTexts());
    return;
  }
  for (auto it = _sends.sendingNow.begin(); it != _sends.sendingNow.end(); ++it) {
    if (!matches(it->second, it->second.clientId)) continue;
    const ChatMessage copy = it->second;
    _sends.sendingNow.erase(it);
    _drop(copy);
    _tasks.add(_keepPendingTexts());
    return;
  }
}

void AppState::_acknowledgePage(int64_t chat, const std::vector<ChatMessage>& page) {
  std::set<int64_t> known;
  if (auto window = _chats.history.find(chat); window != _chats.history.end()) {
    for (const ChatMessage& message : window->second) {
      if (!message.pending) known.insert(message.id);
    }
  }
  for (const ChatMessage& message : page) {
    if (!known.contains(message.id)) _acknowledgePendingText(message);
  }
}

void AppState::_recoverTextSends(const std::string& origin, const std::optional<async::AbortTrigger>& completing) {
  const std::string text = _originText(origin);
  // Only a server that answers a repeated client id with the message it has may get a text twice.
  if (!textDedupeKnown(text)) return;
  const int64_t now = _environment.clock().monotonicMs();
  for (const SendPtr& send : distinctSends(_sends.pending)) {
    if (!send->active || send->settled || send->attemptOrigin != text) continue;
    if (!send->attempt || !send->attemptStart || send->attempt->aborted() || send->attemptInterrupted) continue;
    if (completing && *send->attempt == *completing) continue;
    if (now - *send->attemptStart <= kStuckTextRequest.count()) continue;
    send->attemptInterrupted = true;
    send->attempt->abort();
  }
}

void AppState::_wakePendingRetries() {
  for (const SendPtr& send : distinctSends(_sends.pending)) {
    if (send->retry) send->retry->wakeOnConnection();
  }
}

void AppState::_wakeAndRecoverSends(const std::string& origin, const std::optional<async::AbortTrigger>& completing) {
  if (_session.disposed) return;
  _wakePendingRetries();
  _recoverTextSends(origin, completing);
}

void AppState::_cancelPendingSends(bool ending) {
  for (const SendPtr& send : distinctSends(_sends.pending)) {
    if (send->retry) send->retry->cancel();
    if (!send->done.aborted()) send->done.abort();
  }
  if (ending) {
    // A try still in flight holds its send (settled ones too), and nothing else may: dropping the
    // policy ends the try now, while its client still exists. Locked first, so no send goes while
    // its own policy is being dropped.
    std::vector<SendPtr> live;
    for (const std::weak_ptr<app_state::PendingSend>& weak : _sends.policies) {
      if (SendPtr send = weak.lock()) live.push_back(std::move(send));
    }
    for (const SendPtr& send : live) send->retry.reset();
    _sends.policies.clear();
  }
  _sends.pending.clear();
  _sends.sendingNow.clear();
  _sends.staged.clear();
  _endFileSends();
  _sends.chains.clear();
  _sends.shownAccount.reset();
  _sends.shownLoad.reset();
}

// ---- The chat screen's actions on a staged message -------------------------------------------------

void AppState::retrySend(const ChatMessage& message) {
  auto found = _sends.pending.find(message.id);
  if (found == _sends.pending.end()) return;
  SendPtr send = found->second;
  if (send->active || send->generation != _session.generation) return;
  send->problem.reset();
  send->restored = false;
  send->userRetried = true;
  send->active = true;
  notifyListeners();
  std::function<async::Task<void>()> step = [this, send] { return _deliverPending(send); };
  auto swallow = [](async::Task<void> run) -> async::Task<void> {
    try {
      co_await std::move(run);
    } catch (const std::exception&) {
      // The kept message shows the problem.
    }
  };
  _tasks.add(swallow(_chainSend(send->chatId, std::move(step))));
}

void AppState::discardSend(const ChatMessage& message) {
  auto found = _sends.pending.find(message.id);
  if (found == _sends.pending.end()) {
    std::vector<ChatMessage> gone;
    for (const auto& [id, staged] : _sends.staged) {
      const bool sameAlbum = message.album && staged.album == message.album && staged.botId == message.botId;
      if (id == message.id || sameAlbum) gone.push_back(staged);
    }
    for (const ChatMessage& staged : gone) discardStaged(staged);
    return;
  }
  SendPtr send = found->second;
  send->settled = true;
  if (send->retry) send->retry->cancel();
  if (!send->done.aborted()) send->done.abort();
  _releaseStaged(send);
  _tasks.add(_keepPendingTexts());
}

void AppState::discardStaged(const ChatMessage& message) {
  if (!message.pending || _sends.pending.contains(message.id)) return;
  auto found = _sends.staged.find(message.id);
  if (found == _sends.staged.end()) return;
  const ChatMessage staged = found->second;
  _sends.staged.erase(found);
  _files.staged.erase(staged.id);
  _drop(staged);
}

}  // namespace plimo
