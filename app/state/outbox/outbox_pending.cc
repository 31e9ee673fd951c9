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
#include "app/api/api.h"
#include "app/localstores/pending_texts.h"
#include "app/records/instant.h"
#include "app/state/outbox/outbox.h"
#include "app/state/owned_step.h"
#include "app/state/server_sync.h"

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

async::Task<void> Outbox::_keepPendingTexts() {
  if (!_links.account()) co_return;
  const int64_t account = *_links.account();
  // The list is written whole: what an earlier run left is read in first, so that no save drops a
  // text this run has not seen.
  if (_shownAccount != account || !_shownLoad || !_shownLoad->settled()) {
    co_await showPendingTexts(account);
    if (_links.account() != account) co_return;
  }
  std::vector<PendingText> list;
  for (const SendPtr& send : distinctSends(_pending)) {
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
    text.person = !_isSaved(send->chatId) && _api.isPerson(send->chatId);
    list.push_back(std::move(text));
  }
  try {
    co_await _texts().save(account, std::move(list));
  } catch (const std::exception&) {
    // The next change saves the list again.
  }
}

async::Task<void> Outbox::showPendingTexts(std::optional<int64_t> accountId) {
  std::optional<int64_t> account = accountId;
  if (!account) account = _links.account();
  if (!account) co_return;
  if (_shownAccount != account || !_shownLoad) {
    _shownAccount = account;
    async::Deferred<void> load;
    _shownLoad = load;
    _life.tasks().add(app_state::forwardInto(_readPendingTexts(*account), load));
  }
  async::Deferred<void> load = *_shownLoad;
  try {
    co_await load.wait();
  } catch (const std::exception&) {
    // An unreadable list counts as empty.
  }
}

async::Task<void> Outbox::_readPendingTexts(int64_t accountId) {
  const uint64_t g = _life.generation();
  std::vector<PendingText> list = co_await _texts().load(accountId);
  // While the stored session waits for the server, its account counts as the signed-in one.
  const std::optional<int64_t> account = _links.account();
  const std::optional<int64_t> holder = account ? account : _links.awaitingAccount();
  if (!_life.current(g) || holder != accountId) co_return;
  std::set<std::string> known;
  for (const SendPtr& send : distinctSends(_pending)) {
    if (send->clientId) known.insert(*send->clientId);
  }
  bool shown = false;
  for (const PendingText& text : list) {
    if (known.contains(text.clientId)) continue;
    known.insert(text.clientId);
    if (text.person) _api.session().people.insert(text.chat);
    ChatMessage message;
    message.id = kStagedIdBase + ++_localIds;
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
    _pending[message.id] = send;
    _links.upsert(message, false, std::nullopt);
    // Kept fresh like an opened chat: a full reload of its server reads the page that may hold it.
    _links.keepFresh(text.chat);
    shown = true;
  }
  if (shown) _changed();
}

async::Task<void> Outbox::confirmPendingTexts() {
  if (!_links.account()) co_return;
  const int64_t account = *_links.account();
  const uint64_t g = _life.generation();
  auto current = [this, g, account] { return _life.current(g) && _links.account() == account; };
  std::vector<SendPtr> restored;
  for (const SendPtr& send : distinctSends(_pending)) {
    if (send->restored) restored.push_back(send);
  }
  if (restored.empty()) co_return;

  // Per home origin, the lowest mark any restored text was sent at; a text of an older epoch
  // replays the whole of the new one.
  std::vector<std::string> origins;
  std::map<std::string, SyncMark> marks;
  for (const SendPtr& send : restored) {
    const std::string origin = _links.homeOf(send->chatId);
    if (std::find(origins.begin(), origins.end(), origin) == origins.end()) origins.push_back(origin);
    const std::optional<SyncMark>& now = _links.syncFor(origin).mark();
    std::optional<SyncMark> from = send->savedMark;
    if (now && (!from || from->epoch != now->epoch)) from = SyncMark{now->epoch, 0};
    if (!from) continue;
    auto held = marks.find(origin);
    if (held == marks.end() || from->pts < held->second.pts) marks[origin] = *from;
  }
  for (const std::string& origin : origins) {
    ServerSync& sync = _links.syncFor(origin);
    if (auto mark = marks.find(origin); mark != marks.end() && !sync.disposed()) sync.replayFrom(mark->second);
    async::Task<void> catchUp = sync.catchUp();
    co_await std::move(catchUp);
    if (!current()) co_return;
  }
  for (const SendPtr& send : distinctSends(_pending)) {
    if (!send->restored) continue;
    send->restored = false;
    send->problem = std::string(tr("Chưa gửi được"));
    for (const ChatMessage& message : send->staged) _links.upsert(message, false, std::nullopt);
  }
  co_await _keepPendingTexts();
  if (current()) _changed();
}

bool Outbox::restoredText(const ChatMessage& message) const {
  auto found = _pending.find(message.id);
  return message.pending && found != _pending.end() && found->second->restored;
}

void Outbox::acknowledgePendingText(const ChatMessage& message) {
  if (message.fromBot || message.file) return;
  // Whether a staged copy with `clientId` (the form sent on the wire) is this message's.
  auto matches = [&message](const ChatMessage& candidate, const std::optional<std::string>& clientId) {
    if (candidate.botId != message.botId || !candidate.pending || candidate.file) return false;
    if (message.clientId && clientId) return *message.clientId == *clientId;
    return candidate.text == message.text;
  };
  for (auto it = _pending.begin(); it != _pending.end(); ++it) {
    SendPtr send = it->second;
    auto staged = std::find_if(send->staged.begin(), send->staged.end(),
                               [&](const ChatMessage& m) { return m.id == it->first; });
    if (staged == send->staged.end() || !send->attempted) continue;
    std::optional<std::string> wire = send->clientId ? std::optional(Api::wireClientId(*send->clientId)) : std::nullopt;
    if (!matches(*staged, wire)) continue;
    const ChatMessage copy = *staged;
    _pending.erase(it);
    send->settled = true;
    if (send->retry) send->retry->cancel();
    _sendingNow.erase(copy.id);
    _links.drop(copy);
    _life.tasks().add(_keepPendingTexts());
    return;
  }
  for (auto it = _sendingNow.begin(); it != _sendingNow.end(); ++it) {
    if (!matches(it->second, it->second.clientId)) continue;
    const ChatMessage copy = it->second;
    _sendingNow.erase(it);
    _links.drop(copy);
    _life.tasks().add(_keepPendingTexts());
    return;
  }
}

void Outbox::acknowledgePage(int64_t chat, const std::vector<ChatMessage>& page) {
  std::set<int64_t> known;
  if (const std::vector<ChatMessage>* window = _links.windowIfHeld(chat)) {
    for (const ChatMessage& message : *window) {
      if (!message.pending) known.insert(message.id);
    }
  }
  for (const ChatMessage& message : page) {
    if (!known.contains(message.id)) acknowledgePendingText(message);
  }
}

void Outbox::recoverTextSends(const std::string& origin, const std::optional<async::AbortTrigger>& completing) {
  const std::string text = _originText(origin);
  // Only a server that answers a repeated client id with the message it has may get a text twice.
  if (!textDedupeKnown(text)) return;
  const int64_t now = _clock.monotonicMs();
  for (const SendPtr& send : distinctSends(_pending)) {
    if (!send->active || send->settled || send->attemptOrigin != text) continue;
    if (!send->attempt || !send->attemptStart || send->attempt->aborted() || send->attemptInterrupted) continue;
    if (completing && *send->attempt == *completing) continue;
    if (now - *send->attemptStart <= kStuckTextRequest.count()) continue;
    send->attemptInterrupted = true;
    send->attempt->abort();
  }
}

PendingTexts& Outbox::_texts() {
  if (!_pendingTexts) _pendingTexts = std::make_unique<PendingTexts>(_keyValues, _api.origin.toString());
  return *_pendingTexts;
}

void Outbox::_wakePendingRetries() {
  for (const SendPtr& send : distinctSends(_pending)) {
    if (send->retry) send->retry->wakeOnConnection();
  }
}

void Outbox::wakeAndRecoverSends(const std::string& origin, const std::optional<async::AbortTrigger>& completing) {
  if (_life.disposed()) return;
  _wakePendingRetries();
  recoverTextSends(origin, completing);
}

void Outbox::cancelPendingSends(bool ending) {
  for (const SendPtr& send : distinctSends(_pending)) {
    if (send->retry) send->retry->cancel();
    if (!send->done.aborted()) send->done.abort();
  }
  if (ending) {
    // A try still in flight holds its send (settled ones too), and nothing else may: dropping the
    // policy ends the try now, while its client still exists. Locked first, so no send goes while
    // its own policy is being dropped.
    std::vector<SendPtr> live;
    for (const std::weak_ptr<app_state::PendingSend>& weak : _policies) {
      if (SendPtr send = weak.lock()) live.push_back(std::move(send));
    }
    for (const SendPtr& send : live) send->retry.reset();
    _policies.clear();
  }
  _pending.clear();
  _sendingNow.clear();
  _staged.clear();
  _links.endFileSends();
  _chains.clear();
  _shownAccount.reset();
  _shownLoad.reset();
  // Told with the state's notification at the end of the sign-out.
  _life.owe(_changes);
}

// ---- The chat screen's actions on a staged message -------------------------------------------------

void Outbox::retrySend(const ChatMessage& message) {
  auto found = _pending.find(message.id);
  if (found == _pending.end()) return;
  SendPtr send = found->second;
  if (send->active || send->generation != _life.generation()) return;
  send->problem.reset();
  send->restored = false;
  send->userRetried = true;
  send->active = true;
  _changed();
  std::function<async::Task<void>()> step = [this, send] { return deliverPending(send); };
  auto swallow = [](async::Task<void> run) -> async::Task<void> {
    try {
      co_await std::move(run);
    } catch (const std::exception&) {
      // The kept message shows the problem.
    }
  };
  _life.tasks().add(swallow(chainSend(send->chatId, std::move(step))));
}

void Outbox::discardSend(const ChatMessage& message) {
  auto found = _pending.find(message.id);
  if (found == _pending.end()) {
    std::vector<ChatMessage> gone;
    for (const auto& [id, staged] : _staged) {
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
  _life.tasks().add(_keepPendingTexts());
}

void Outbox::discardStaged(const ChatMessage& message) {
  if (!message.pending || _pending.contains(message.id)) return;
  auto found = _staged.find(message.id);
  if (found == _staged.end()) return;
  const ChatMessage staged = found->second;
  _staged.erase(found);
  _links.forgetStagedFile(staged.id);
  _links.drop(staged);
}

}  // namespace plimo
