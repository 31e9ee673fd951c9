/*
 * Sends voice clips from the in-memory list _entries, one at a time per chat. add() and restore()
 * fill the list, and kick() starts a _run for each chat, which hands its first sendable entry to
 * _try. An answer, a late answer and an echo all end in _delivered, which takes the entry off the
 * list and lets its record and clip go; a temporary failure arms _retryTimer, which calls
 * kick(true). Entries can be settled or removed while a try waits, so _try checks `done` and _live
 * before it acts on a lookup result or a failure.
 */
#include "app/voice/voice_upload_queue.h"

#include <algorithm>
#include <utility>

#include "app/api/api_exception.h"
#include "app/api/send_retry.h"
#include "app/async/deferred.h"
#include "app/kit/log.h"
#include "app/kit/random.h"
#include "app/localisation/localisation.h"
#include "app/voice/time_limit.h"

namespace plimo::voice {
namespace {

constexpr std::string_view kArea = "voice queue";
constexpr int64_t kUploadBytesPerSecond = 2000;
constexpr int64_t kBytesPerMsWithoutSize = 8;
constexpr Millis kPatienceMargin{60000};

// Statuses after which the same upload may well succeed later: no connection, a session to renew,
// a time-out, a misdirected or early request, too many requests, a server fault.
bool temporaryStatus(int status) {
  // A 503 gives true and is tried again; a 404 gives false, and _try then marks the entry
  // permanent so that the chat moves on.
  return status == 0 || status == 401 || status == 408 || status == 421 || status == 425 || status == 429 ||
         status >= 500;
}

int64_t nowMicros(async::Clock& clock) { return clock.wallMs() * 1000; }

}  // namespace

std::string newVoiceClientId() { return kit::randomHex(32); }

std::string voiceOutboxProblem(const OutboxEntry& entry) {
  if (entry.permanent && !entry.errorText.empty()) return entry.errorText;
  return std::string(tr("Chưa gửi được"));
}

VoiceQueue::VoiceQueue(async::Clock& clock, VoiceRetryStore& store, VoiceClipFiles& clips, Callbacks callbacks)
    : _clock(clock), _store(store), _clips(clips), _callbacks(std::move(callbacks)), _retryTimer(clock) {}

VoiceQueue::~VoiceQueue() = default;

Millis VoiceQueue::uploadPatience(const OutboxEntry& entry) {
  // A 10,000 ms clip of unknown size counts as 80,000 bytes, which take 40,000 ms, so the limit is
  // 100,000 ms. With a size of 6,000 bytes the upload takes 3,000 ms, the clip's length wins, and
  // the limit is 70,000 ms.
  const int64_t size = entry.size > 0 ? entry.size : entry.durationMs * kBytesPerMsWithoutSize;
  const int64_t uploadMs = size * 1000 / kUploadBytesPerSecond;
  return Millis(std::max(uploadMs, entry.durationMs)) + kPatienceMargin;
}

async::Task<VoiceQueue::Entry> VoiceQueue::add(int64_t account, int64_t chat, const ClipToSend& clip,
                                               VoiceAddOptions options) {
  if (!_account) _account = account;
  int64_t seq = nowMicros(_clock);
  // Leaves seq above that of every listed entry, even when the clock stood still or went back:
  // with 5000 and 5001 listed and a clock value of 5000, it rises to 5001 and then 5002.
  for (const Entry& other : _entries) {
    if (other->seq >= seq) seq = other->seq + 1;
  }
  auto entry = std::make_shared<OutboxEntry>();
  entry->clientId = newVoiceClientId();
  entry->account = account;
  entry->chat = chat;
  entry->seq = seq;
  entry->durationMs = clip.durationMs;
  entry->waveform = clip.waveform;
  entry->mime = clip.mime;
  entry->ext = clip.ext;
  entry->at = _clock.wallMs();
  entry->clipPath = clip.path;
  entry->voiceMode = options.voiceMode;
  entry->replyTo = options.replyTo;
  entry->person = options.person;
  // The entry is live from here on: a kick() from elsewhere during the save below may already
  // start its upload.
  _entries.push_back(entry);
  if (_callbacks.stage) _callbacks.stage(entry);
  // Saved before the first try, so that a crash during the upload leaves the entry in the outbox.
  co_await _saveQuietly(entry);
  kick();
  co_return entry;
}

void VoiceQueue::kick(bool again) {
  if (_closed || !_account) return;
  if (again) {
    for (const Entry& entry : _entries) {
      if (entry->state == OutboxState::failed && !entry->permanent) entry->state = OutboxState::waiting;
    }
  }
  // The chats are gathered before any run is added, because a run can change _entries. Calling
  // kick() often does no harm to the order, as _run ends at once for a chat that is already
  // running.
  std::vector<int64_t> chats;
  for (const Entry& entry : _entries) {
    if (std::find(chats.begin(), chats.end(), entry->chat) == chats.end()) chats.push_back(entry->chat);
  }
  for (int64_t chat : chats) _tasks.add(_run(chat));
}

async::Task<void> VoiceQueue::_run(int64_t chat) {
  // Membership in _running is the chat's lock: a second run would send two entries of the chat
  // side by side. Each way out below must erase it, or the chat would never run again.
  if (!_running.insert(chat).second) co_return;
  try {
    while (!_closed && _account) {
      Entry next;
      for (const Entry& entry : _entries) {
        if (entry->chat != chat || (entry->state == OutboxState::failed && entry->permanent)) continue;
        next = entry;
        break;
      }
      // The first entry not failed for good heads the line. If it failed temporarily, the run ends
      // even with waiting entries behind it, since sending those would break the order.
      if (!next || next->state != OutboxState::waiting) break;
      if (!co_await _try(next)) break;
    }
  } catch (...) {
    _running.erase(chat);
    throw;
  }
  _running.erase(chat);
}

// Returns true when the run may go on to the chat's next entry, and false when the chat has to
// wait for the retry timer.
async::Task<bool> VoiceQueue::_try(Entry entry) {
  entry->state = OutboxState::sending;
  entry->errorText.clear();
  entry->errorCode.clear();
  _changed();
  async::AbortTrigger cancel;
  _cancels[entry.get()] = cancel;
  auto forgetCancel = [this, &entry, &cancel] {
    auto it = _cancels.find(entry.get());
    // Erases only the trigger of this try, so that one registered by another try of the same entry
    // stays.
    if (it != _cancels.end() && it->second == cancel) _cancels.erase(it);
  };

  std::exception_ptr failure;
  try {
    const int64_t now = _clock.wallMs();
    if (!entry->firstTry) {
      entry->firstTry = now;
      _keep(entry);
    } else if (now - *entry->firstTry >= kFindAfter.count() && _callbacks.find) {
      async::Task<std::optional<ChatMessage>> find =
          withinLimit(_clock, _callbacks.find(entry), _callbacks.findPatience, "voice lookup");
      // A lookup that throws counts as a failed try rather than as "not found", so nothing is
      // uploaded while it is unknown whether a copy arrived.
      std::optional<ChatMessage> found = co_await std::move(find);
      // The entry may have been echoed, erased or signed out during the lookup; uploading it now
      // would send a message that is already settled or no longer wanted.
      if (entry->done || !_live(entry)) {
        forgetCancel();
        co_return true;
      }
      if (found) {
        _failureStreak = 0;
        _delivered(entry, found);
        forgetCancel();
        co_return true;
      }
    }
    const Millis limit = _callbacks.patience ? _callbacks.patience(*entry) : uploadPatience(*entry);
    ChatMessage message = co_await _sendWithin(entry, cancel, limit);
    _failureStreak = 0;
    _delivered(entry, message);
    forgetCancel();
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }
  forgetCancel();
  // Settling or removing an entry aborts its send, so a failure seen afterwards must neither mark
  // the entry nor arm the timer.
  if (entry->done || !_live(entry)) co_return true;

  // Stays true for a failure that is not an ApiException, so such a try is repeated.
  bool temporary = true;
  try {
    std::rethrow_exception(failure);
  } catch (const ApiException& e) {
    // The message is finished on the server's side, so the entry ends as delivered without a
    // message. As a plain 410 it would be shown as failed for good.
    if (e.status == 410 && e.code == "message_deleted") {
      _failureStreak = 0;
      _delivered(entry, std::nullopt);
      co_return true;
    }
    temporary = temporaryStatus(e.status);
    entry->errorText = temporary ? "" : e.error;
    entry->errorCode = e.code;
  } catch (const std::exception& e) {
    logLine(kArea, std::string("try failed: ") + e.what());
  } catch (...) {
  }
  entry->state = OutboxState::failed;
  entry->permanent = !temporary;
  if (entry->errorCode == "reply_not_found") {
    // The next try goes without the reply target that the server no longer has.
    entry->replyTo.reset();
    _keep(entry);
  }
  _changed();
  // The change callback may have held the entry for good (a retry run of its own gave up): the
  // chat's next entry goes at once.
  if (temporary && !entry->permanent) {
    _wait();
    co_return false;
  }
  co_return true;
}

namespace {

// Runs `work` to its end on its own; its outcome settles `result` unless the time limit did first, in
// which case a success goes to `late`.
template <class T>
async::Task<void> settleFrom(async::Task<T> work, async::Deferred<T> result, std::shared_ptr<bool> timedOut,
                             std::function<void(T)> late) {
  try {
    T value = co_await std::move(work);
    if (*timedOut) {
      if (late) late(std::move(value));
    } else {
      result.resolve(std::move(value));
    }
  } catch (...) {
    // After the time limit an error is dropped: `result` already holds the time-out, and the abort
    // may itself have caused the error.
    if (!*timedOut) result.reject(std::current_exception());
  }
}

}  // namespace

async::Task<ChatMessage> VoiceQueue::_sendWithin(Entry entry, async::AbortTrigger cancel, Millis limit) {
  async::Deferred<ChatMessage> result;
  auto timedOut = std::make_shared<bool>(false);
  std::function<void(ChatMessage)> late = [this, entry](ChatMessage message) { _late(entry, message); };
  // The send runs as a task of its own, so the limit ends the wait but not necessarily the upload.
  // One that succeeds all the same reaches _late.
  _tasks.add(settleFrom<ChatMessage>(_callbacks.send(entry, cancel), result, timedOut, late));
  async::Timer limitTimer(_clock);
  limitTimer.start(limit, [result, timedOut, cancel]() mutable {
    if (result.settled()) return;
    *timedOut = true;
    // timedOut is set before the abort, because the abort may end the send at once; settleFrom
    // must then see the time-out and leave `result` alone.
    cancel.abort();
    result.reject(std::make_exception_ptr(TimeoutError("voice upload")));
  });
  co_return co_await result.wait();
}

void VoiceQueue::_wait() {
  // One timer serves all chats. Failures that come while it runs do not raise the streak, so three
  // chats failing together count once. Streaks of 0, 1, 2 and 3 wait 3, 10, 30 and 60 s, and
  // higher ones stay at 60 s.
  if (_closed || _retryTimer.running()) return;
  const Millis delay = kBackoff[std::min(_failureStreak, 3)];
  ++_failureStreak;
  _retryTimer.start(delay, [this] { kick(true); });
}

void VoiceQueue::_delivered(const Entry& entry, const std::optional<ChatMessage>& message) {
  const bool wasLive = !entry->done;
  // Set before anything else can call back, so that the record and clip are let go once even if
  // the entry is settled a second time.
  entry->done = true;
  if (auto it = _cancels.find(entry.get()); it != _cancels.end()) {
    async::AbortTrigger cancel = it->second;
    // Taken out of the map before the abort, since whatever the abort sets off may change _cancels
    // and spoil the iterator.
    _cancels.erase(it);
    cancel.abort();
  }
  const auto at = std::find(_entries.begin(), _entries.end(), entry);
  const bool removed = at != _entries.end();
  if (removed) _entries.erase(at);
  if (wasLive) _letGo(entry);
  // An entry no longer listed, such as one discarded after a time-out whose upload then succeeded,
  // is reported only with a message and for the signed-in account.
  if ((removed || (message && _account && entry->account == *_account)) && _callbacks.delivered) {
    _callbacks.delivered(entry, message);
  }
  if (removed) _changed();
}

void VoiceQueue::_late(const Entry& entry, const ChatMessage& message) {
  if (entry->done) return;
  // The message has arrived, so the undo window closes with it; undo() could otherwise queue the
  // same clip again. After signedOut() there is no record here, yet _delivered still removes the
  // saved entry, so a later restore does not send it twice.
  if (auto it = _discarded.find(entry->clientId); it != _discarded.end() && it->second.entry == entry) {
    _discarded.erase(it);
  }
  _delivered(entry, message);
}

void VoiceQueue::_keep(const Entry& entry) { _tasks.add(_saveQuietly(entry)); }

// Takes the pointer by value, which keeps the entry alive in the coroutine across the wait.
async::Task<void> VoiceQueue::_saveQuietly(Entry entry) {
  try {
    co_await _store.put(entry);
  } catch (const std::exception& e) {
    // The outbox marked the entry as not saved; the queue still tries to send it.
    logError(kArea, e);
  }
}

void VoiceQueue::_letGo(const Entry& entry) { _tasks.add(_letGoNow(entry)); }

async::Task<void> VoiceQueue::_letGoNow(Entry entry) {
  try {
    co_await _store.remove(*entry);
  } catch (const std::exception& e) {
    logError(kArea, e);
  }
  // Runs even when removing the record failed. The path is read only now because a put() queued
  // earlier may have moved the clip, and remove() waits its turn behind that put().
  if (entry->clipPath) co_await _clips.remove(*entry->clipPath);
}

void VoiceQueue::discard(const Entry& entry, Millis undoFor) {
  if (entry->state == OutboxState::sending || !_live(entry)) return;
  _entries.erase(std::find(_entries.begin(), _entries.end(), entry));
  if (_callbacks.unstage) _callbacks.unstage(entry);
  // The saved record and the clip stay until the timer fires, so undo() only has to list the entry
  // again.
  Discarded record{entry, std::make_unique<async::Timer>(_clock)};
  const std::string clientId = entry->clientId;
  record.timer->start(undoFor, [this, clientId] { _forget(clientId); });
  _discarded[clientId] = std::move(record);
  _changed();
}

// The id comes by value because the timer's closure, which holds the original, is destroyed with
// the record below.
void VoiceQueue::_forget(std::string clientId) {
  auto it = _discarded.find(clientId);
  if (it == _discarded.end()) return;
  Entry entry = it->second.entry;
  // The timer that is calling here is destroyed with the record: nothing of it is used after.
  _discarded.erase(it);
  _letGo(entry);
}

void VoiceQueue::undo(const Entry& entry) {
  auto it = _discarded.find(entry->clientId);
  if (it == _discarded.end() || it->second.entry != entry) return;
  _discarded.erase(it);
  // After a sign-out or a change of account the entry is not listed again. Its saved record is
  // left in the outbox, where the next restore() of its account finds it.
  if (!_account || entry->account != *_account) return;
  entry->state = OutboxState::waiting;
  entry->permanent = false;
  entry->errorText.clear();
  _entries.push_back(entry);
  // The entry kept its old seq, so it returns to its former place rather than to the end of the
  // line.
  _sortBySeq();
  if (_callbacks.stage) _callbacks.stage(entry);
  kick();
}

void VoiceQueue::retry(const Entry& entry) {
  if (!_live(entry) || entry->state == OutboxState::sending) return;
  // Set here because kick(true) passes over permanent failures; this is how the person gets such
  // an entry going again.
  entry->state = OutboxState::waiting;
  entry->permanent = false;
  _changed();
  kick(true);
}

void VoiceQueue::dropChat(int64_t chat) {
  // Collected first, because the loop below erases from _entries.
  std::vector<Entry> dropped;
  for (const Entry& entry : _entries) {
    if (entry->chat == chat && entry->state != OutboxState::sending) dropped.push_back(entry);
  }
  if (dropped.empty()) return;
  for (const Entry& entry : dropped) {
    _entries.erase(std::find(_entries.begin(), _entries.end(), entry));
    if (_callbacks.unstage) _callbacks.unstage(entry);
    _letGo(entry);
  }
  _changed();
}

void VoiceQueue::close() {
  // Set first, so that from here on kick() and _wait() do nothing; a run in progress stops after
  // its current try.
  _closed = true;
  _retryTimer.stop();
  std::map<std::string, Discarded> discarded = std::move(_discarded);
  _discarded.clear();
  for (auto& [clientId, record] : discarded) {
    record.timer->stop();
    _letGo(record.entry);
  }
}

async::Task<void> VoiceQueue::restore(int64_t account) {
  _account = account;
  std::vector<OutboxEntry> loaded;
  try {
    loaded = co_await _store.load();
  } catch (const std::exception& e) {
    logError(kArea, e);
  }
  // The account was set before the wait, so a sign-out or a switch during the load shows here and
  // the loaded entries are left alone.
  if (_account != account || _closed) co_return;
  for (OutboxEntry& saved : loaded) {
    // Skips what is already in memory: a clip added during the load may also be in the loaded
    // list, and a discarded one must not come back while its undo window lasts.
    if (saved.account != account || _discarded.contains(saved.clientId) || byClientId(saved.clientId)) continue;
    _entries.push_back(std::make_shared<OutboxEntry>(std::move(saved)));
  }
  _sortBySeq();
  if (_callbacks.stage) {
    // Walks a copy, as the callback may change _entries. Entries that add() staged earlier are
    // staged again here.
    for (const Entry& entry : std::vector<Entry>(_entries)) _callbacks.stage(entry);
  }
  kick();
}

bool VoiceQueue::echoed(const ChatMessage& message) {
  if (message.fromBot || !message.file || !message.file->isVoice()) return false;
  if (!message.file->voice) return false;
  const VoiceInfo& voice = *message.file->voice;
  const std::string echoId = message.clientId.value_or("");
  for (const Entry& entry : _entries) {
    if (entry->chat != message.botId) continue;
    // An echo that names its client id is the echo of that entry only: another clip of the same
    // length and levels in the same chat must not be settled by it.
    if (!echoId.empty() && echoId != entry->clientId) continue;
    // A waiting entry that was never tried cannot be the source of an echo, so it is not a
    // candidate.
    const bool tried = entry->firstTry.has_value();
    const bool candidate = entry->state == OutboxState::sending ||
                           (entry->state == OutboxState::failed && !entry->permanent && tried) ||
                           (entry->state == OutboxState::waiting && tried);
    // Length and levels must match even when the echo names this entry's client id. An entry
    // without levels is matched by length alone.
    if (!candidate || entry->durationMs != voice.durationMs) continue;
    if (!entry->waveform.empty() && entry->waveform != voice.waveform) continue;
    // `entry` refers to an element of _entries that _delivered erases, so a copy of the pointer is
    // passed.
    Entry settled = entry;
    _delivered(settled, std::nullopt);
    return true;
  }
  return false;
}

void VoiceQueue::signedOut() {
  _account.reset();
  // Moved out before aborting, since an abort may lead back into _cancels. The entries keep `done`
  // false and their saved records, so restore() can bring them back.
  std::map<const OutboxEntry*, async::AbortTrigger> cancels = std::move(_cancels);
  _cancels.clear();
  for (auto& [entry, cancel] : cancels) cancel.abort();
  _entries.clear();
  _retryTimer.stop();
  _failureStreak = 0;
}

async::Task<void> VoiceQueue::eraseAccount(int64_t account) {
  std::vector<Entry> collected;
  for (const Entry& entry : std::vector<Entry>(_entries)) {
    if (entry->account != account) continue;
    _entries.erase(std::find(_entries.begin(), _entries.end(), entry));
    // Makes _late ignore an upload that still succeeds, so an erased entry is not reported as
    // delivered.
    entry->done = true;
    if (auto it = _cancels.find(entry.get()); it != _cancels.end()) {
      async::AbortTrigger cancel = it->second;
      _cancels.erase(it);
      cancel.abort();
    }
    collected.push_back(entry);
  }
  for (auto it = _discarded.begin(); it != _discarded.end();) {
    if (it->second.entry->account != account) {
      ++it;
      continue;
    }
    collected.push_back(it->second.entry);
    it = _discarded.erase(it);
  }
  if (_account == account) {
    _account.reset();
    _retryTimer.stop();
    _failureStreak = 0;
  }
  std::vector<OutboxEntry> saved;
  try {
    // Finds entries that exist only in the outbox, as when the account is not the signed-in one.
    // If the load fails, those collected from memory are still deleted.
    saved = co_await _store.load();
  } catch (const std::exception& e) {
    logError(kArea, e);
  }
  for (OutboxEntry& entry : saved) {
    if (entry.account != account) continue;
    // Matching by client id keeps the in-memory object, whose clip path is the current one, and
    // avoids removing the same entry twice.
    const bool known = std::any_of(collected.begin(), collected.end(),
                                   [&](const Entry& e) { return e->clientId == entry.clientId; });
    if (!known) collected.push_back(std::make_shared<OutboxEntry>(std::move(entry)));
  }
  for (const Entry& entry : collected) co_await _letGoNow(entry);
  _changed();
}

VoiceQueue::Entry VoiceQueue::byClientId(const std::string& clientId) const {
  for (const Entry& entry : _entries) {
    if (entry->clientId == clientId) return entry;
  }
  return nullptr;
}

bool VoiceQueue::_live(const Entry& entry) const {
  // Compares pointers, not client ids: a copy restored from the outbox does not make an older
  // object live again.
  return std::find(_entries.begin(), _entries.end(), entry) != _entries.end();
}

void VoiceQueue::_sortBySeq() {
  // _run takes the first fitting entry, so the sending order depends on this sort; entries of
  // equal seq keep their present order.
  std::stable_sort(_entries.begin(), _entries.end(), [](const Entry& a, const Entry& b) { return a->seq < b->seq; });
}

void VoiceQueue::_changed() {
  if (_callbacks.changed) _callbacks.changed();
}

}  // namespace plimo::voice
