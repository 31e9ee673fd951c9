// Voice messages sent from the composer: each try of the queue is a whole retry run with a budget of
// 300 s that every step of a stored upload renews, and so is a lookup before a late try. A run that
// gives up records its failure and persists the entry's held mark, so the entry shows as failed for
// good with the server's words, the queue steps over it, and it comes back failed after a restart;
// only the person's retry or discard moves it on.
//
// The run shares the chat's send chain with texts and files. Every request checks, before it leaves,
// that the run was not cut or cancelled, that the entry is still this account's and unfinished, and
// that the budget lasts, so a sign-out, a discard or the queue giving up stops it before its next
// request.

#include <algorithm>

#include "app/api/chats_api.h"
#include "app/async/microtask.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/localstores/incoming_file.h"
#include "app/records/history_window.h"
#include "app/records/voice_unsupported.h"
#include "app/state/app_state.h"
#include "app/state/history/history_state.h"
#include "app/state/app_state_internal.h"
#include "app/voice/sent_voice_match.h"

namespace plimo {

namespace app_state {

struct VoiceRun {
  // Weak: the run's own checks must not keep the policy alive after the run.
  std::weak_ptr<SendRetry> retry;
  // Fired when the run is cut, cancelled or expired: the request in flight stops.
  async::AbortTrigger abort;
  bool cut = false;
  // The server lacks the voice upload: the rest of the run takes the older file route.
  bool unsupported = false;
  // The clip, read once per run.
  std::shared_ptr<IncomingFile> file;
  // Throws SendCancelled or SendRetryExpired when the run may not go on.
  std::function<void()> stillOurs;
};

}  // namespace app_state

namespace {

constexpr Millis kVoiceBudget{300000};
constexpr std::string_view kArea = "voice send";

// How a failure ended a run: the run was cancelled, its budget ran out, or anything else.
enum class RunEnd { other, cancelled, expired };

RunEnd runEnd(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const SendCancelled&) {
    return RunEnd::cancelled;
  } catch (const SendRetryExpired&) {
    return RunEnd::expired;
  } catch (...) {
    return RunEnd::other;
  }
}

}  // namespace

bool AppState::voiceRetryActive(const ChatMessage& message) const {
  VoiceEntry entry = outboxFor(message);
  return entry && _voiceRetry.retries.contains(entry);
}

// ---- The run -------------------------------------------------------------------------------------------

async::Task<ChatMessage> AppState::_sendComposerVoice(VoiceEntry entry, async::AbortTrigger cut) {
  app_state::VoiceRetryArea& area = _voiceRetry;
  auto retry = std::make_shared<SendRetry>(_environment.clock());
  area.retries[entry] = retry;
  area.failures.erase(entry);
  // The message's row offers its discard while the run is on.
  if (!_session.disposed) notifyListeners();
  auto run = std::make_shared<app_state::VoiceRun>();
  run->retry = retry;
  std::weak_ptr<app_state::VoiceRun> weakRun = run;
  run->stillOurs = [this, entry, weakRun] {
    std::shared_ptr<app_state::VoiceRun> r = weakRun.lock();
    if (!r || r->cut || _session.disposed || !_session.user || _session.user->id != entry->account || entry->done) {
      throw SendCancelled();
    }
    _checkGroupFiles(entry->chat);
    std::shared_ptr<SendRetry> policy = r->retry.lock();
    if (!policy || policy->cancelled()) throw SendCancelled();
    if (policy->expired()) throw SendRetryExpired();
  };
  async::AbortSubscription onCut = cut.signal().connect([weakRun] {
    std::shared_ptr<app_state::VoiceRun> r = weakRun.lock();
    if (!r) return;
    r->cut = true;
    if (std::shared_ptr<SendRetry> policy = r->retry.lock()) policy->cancel();
    r->abort.abort();
  });

  auto result = std::make_shared<std::optional<ChatMessage>>();
  std::weak_ptr<int> life = _sends.life;
  std::function<async::Task<void>()> step = [this, entry, run, retry, result, life]() -> async::Task<void> {
    return [](AppState* self, VoiceEntry entry, VoiceRunPtr run, std::shared_ptr<SendRetry> retry,
              std::shared_ptr<std::optional<ChatMessage>> result, std::weak_ptr<int> life) -> async::Task<void> {
      run->stillOurs();
      std::function<async::Task<ChatMessage>()> attempt = [self, entry, run] {
        return self->_composerVoiceAttempt(entry, run);
      };
      SendRetryOptions<ChatMessage> options;
      options.timeLimit = self->_voiceRetryRemaining(entry);
      options.onLateSuccess = [self, entry, life](ChatMessage message) {
        // Not inside the policy's own step: settling the entry releases the policy.
        async::queueMicrotask([self, entry, life, message = std::move(message)] {
          if (life.expired()) return;
          try {
            self->_lateVoice(entry, message);
          } catch (const std::exception& e) {
            logError(kArea, e);
          }
        });
      };
      async::Task<ChatMessage> running = retry->run<ChatMessage>(std::move(attempt), true, std::move(options));
      *result = co_await std::move(running);
    }(this, entry, run, retry, result, life);
  };
  std::exception_ptr failure;
  try {
    co_await _chainSend(entry->chat, std::move(step));
  } catch (...) {
    failure = std::current_exception();
  }
  onCut.reset();
  if (auto registered = area.retries.find(entry); registered != area.retries.end() && registered->second == retry) {
    area.retries.erase(registered);
  }
  area.deadlines.erase(entry);
  if (!failure) co_return std::move(**result);

  try {
    std::rethrow_exception(failure);
  } catch (const app_state::UnsafeFileSend& unsafe) {
    failure = unsafe.wrapped;
  } catch (...) {
  }
  if (runEnd(failure) != RunEnd::other) run->abort.abort();
  co_await _holdFailedVoice(entry, failure);
  std::rethrow_exception(failure);
}

async::Task<ChatMessage> AppState::_composerVoiceAttempt(VoiceEntry entry, VoiceRunPtr run) {
  const int64_t chat = entry->chat;
  if (_historyState->isDetached(chat)) {
    // A chat showing an older window is brought back to its newest messages first.
    co_await _historyState->openChat(chat, true);
  }
  run->stillOurs();
  if (!run->unsupported) {
    bool unsupported = false;
    try {
      if (!_hasFileStore()) {
        async::Task<ChatMessage> direct = _directVoice(entry, run->abort);
        co_return co_await std::move(direct);
      }
      if (!run->file) {
        run->file = _voiceFile(entry);
        run->stillOurs();
      }
      _checkVoiceSize(*run->file);
      std::function<async::Task<ChatMessage>(Api&)> store = [this, entry, run](Api& api) {
        return _sendStoreVoice(api, entry, run->file, run->abort, run->stillOurs, true);
      };
      auto [message, origin] = co_await routedAt<ChatMessage>(chat, std::move(store));
      co_return message;
    } catch (const VoiceUnsupported&) {
      unsupported = true;
    }
    run->unsupported = unsupported;
  }
  async::Task<ChatMessage> file = _composerVoiceFile(entry, run);
  co_return co_await std::move(file);
}

// The older route: the clip as a multipart file. Such an upload cannot be recalled, so the held mark
// is persisted before it leaves, and a failure that may have landed is never repeated by the policy.
async::Task<ChatMessage> AppState::_composerVoiceFile(VoiceEntry entry, VoiceRunPtr run) {
  app_state::VoiceRetryArea& area = _voiceRetry;
  if (!run->file) run->file = _voiceFile(entry);
  run->stillOurs();
  auto token = std::make_shared<int>(0);
  area.fileSendTokens[entry] = token;
  ++area.fileSends[entry];
  if (!_session.disposed) notifyListeners();
  auto endSend = [this, entry] {
    app_state::VoiceRetryArea& a = _voiceRetry;
    auto count = a.fileSends.find(entry);
    if (count != a.fileSends.end() && --count->second <= 0) {
      a.fileSends.erase(count);
      a.fileSendTokens.erase(entry);
    }
    if (!_session.disposed) notifyListeners();
  };

  std::vector<ChatMessage> messages;
  std::exception_ptr failure;
  try {
    co_await _voiceSend.retryStore->hold(*entry);
    run->stillOurs();
    async::Task<std::vector<ChatMessage>> sending = _voiceAsFile(entry, run->file);
    messages = co_await std::move(sending);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    bool refusedBeforeWrite = false;
    try {
      std::rethrow_exception(failure);
    } catch (const ApiException& e) {
      refusedBeforeWrite = e.rejectedBeforeWrite;
    } catch (...) {
    }
    if (refusedBeforeWrite) {
      auto latest = area.fileSendTokens.find(entry);
      auto count = area.fileSends.find(entry);
      const bool onlyThis = latest != area.fileSendTokens.end() && latest->second == token &&
                            count != area.fileSends.end() && count->second == 1;
      const bool ours = !_session.disposed && _session.user && _session.user->id == entry->account;
      // Nothing reached the server: the entry may be sent automatically again.
      if (onlyThis && ours && entry->state == voice::OutboxState::sending) {
        co_await _voiceSend.retryStore->release(*entry);
      }
    } else if (temporarySendFailure(failure)) {
      failure = std::make_exception_ptr(app_state::UnsafeFileSend(failure));
    }
    endSend();
    std::rethrow_exception(failure);
  }
  endSend();
  const ChatMessage first = _voiceOfFileSend(messages);
  if (entry->state != voice::OutboxState::sending || _voiceSend.queue->byClientId(entry->clientId) != entry) {
    _lateVoice(entry, first);
  }
  co_return first;
}

async::Task<void> AppState::_holdFailedVoice(VoiceEntry entry, std::exception_ptr failure) {
  if (runEnd(failure) == RunEnd::cancelled) co_return;
  if (_session.disposed || !_session.user || _session.user->id != entry->account || entry->done) co_return;
  if (!_voiceSend.queue || _voiceSend.queue->byClientId(entry->clientId) != entry) co_return;
  _voiceRetry.failures[entry] = failure;
  try {
    co_await _voiceSend.retryStore->hold(*entry);
  } catch (const std::exception& e) {
    logError(kArea, e);
  }
}

// ---- Lookup before a late try ------------------------------------------------------------------------

async::Task<std::optional<ChatMessage>> AppState::_findComposerVoice(VoiceEntry entry) {
  app_state::VoiceRetryArea& area = _voiceRetry;
  auto retry = std::make_shared<SendRetry>(_environment.clock());
  area.retries[entry] = retry;
  std::function<async::Task<HistoryPage>()> lookup = [this, entry]() -> async::Task<HistoryPage> {
    return [](AppState* self, VoiceEntry entry) -> async::Task<HistoryPage> {
      if (self->_session.disposed || !self->_session.user || self->_session.user->id != entry->account ||
          entry->done) {
        throw SendCancelled();
      }
      const int64_t chat = entry->chat;
      std::function<async::Task<HistoryPage>(Api&)> newest = [chat](Api& api) { return ChatsApi::history(api, chat); };
      auto answered = co_await self->routedAt<HistoryPage>(chat, std::move(newest));
      co_return std::move(answered.first);
    }(this, entry);
  };
  SendRetryOptions<HistoryPage> options;
  options.timeLimit = _voiceRetryRemaining(entry);
  HistoryPage page;
  std::exception_ptr failure;
  try {
    async::Task<HistoryPage> running = retry->run<HistoryPage>(std::move(lookup), true, std::move(options));
    page = co_await std::move(running);
  } catch (...) {
    failure = std::current_exception();
  }
  if (auto registered = area.retries.find(entry); registered != area.retries.end() && registered->second == retry) {
    area.retries.erase(registered);
  }
  if (failure) {
    area.deadlines.erase(entry);
    co_await _holdFailedVoice(entry, failure);
    std::rethrow_exception(failure);
  }
  // The deadline stays: the lookup and the send that follows share one budget.
  co_return voice::matchSentVoice(*entry, page.messages);
}

// ---- Budget, late answers, waking ----------------------------------------------------------------------

void AppState::_voiceStoreProgress(const VoiceEntry& entry) {
  app_state::VoiceRetryArea& area = _voiceRetry;
  if (auto retry = area.retries.find(entry); retry != area.retries.end()) {
    try {
      retry->second->madeProgress();
    } catch (const std::exception&) {
      // The run already ended; its next check says how.
      return;
    }
  }
  area.deadlines[entry] = _environment.clock().monotonicMs() + kVoiceBudget.count();
}

Millis AppState::_voiceRetryRemaining(const VoiceEntry& entry) {
  const int64_t now = _environment.clock().monotonicMs();
  auto [deadline, added] = _voiceRetry.deadlines.try_emplace(entry, now + kVoiceBudget.count());
  return Millis(deadline->second - now);
}

void AppState::_lateVoice(const VoiceEntry& entry, const ChatMessage& message) {
  if (_session.disposed || !_session.user || _session.user->id != entry->account || entry->done) return;
  voice::VoiceQueue& queue = voiceQueue();
  if (queue.byClientId(entry->clientId) == entry) {
    const bool voiceAnswer = message.file && message.file->isVoice();
    if (entry->state != voice::OutboxState::sending || !voiceAnswer) {
      // The try had ended: the answer settles the entry at once, with no undo window.
      entry->done = true;
      entry->state = voice::OutboxState::failed;
      queue.discard(entry, Millis(0));
      _voiceDelivered(entry, message);
      return;
    }
    entry->permanent = false;
    if (!queue.echoed(message)) return;
  } else {
    entry->done = true;
    _voiceRetry.held.erase(entry);
  }
  _sent(message);
}

void AppState::_wakeVoiceRetries() {
  std::vector<std::shared_ptr<SendRetry>> running;
  for (const auto& [entry, retry] : _voiceRetry.retries) running.push_back(retry);
  for (const std::shared_ptr<SendRetry>& retry : running) retry->wakeOnConnection();
}

void AppState::_cancelVoiceRetries() {
  app_state::VoiceRetryArea& area = _voiceRetry;
  std::map<VoiceEntry, std::shared_ptr<SendRetry>> running = std::move(area.retries);
  area.retries.clear();
  for (const auto& [entry, retry] : running) retry->cancel();
  area.failures.clear();
  area.deadlines.clear();
  area.fileSends.clear();
  area.fileSendTokens.clear();
  area.held.clear();
}

// ---- The person's retry and undo -----------------------------------------------------------------------

async::Task<void> AppState::_releaseVoice(VoiceEntry entry, bool undo, bool released) {
  if (!released) {
    try {
      co_await _voiceSend.retryStore->release(*entry);
    } catch (const std::exception& e) {
      logError(kArea, e);
    }
  }
  // A sign-out, another account or a settlement during the wait wins.
  if (_session.disposed || !_session.user || _session.user->id != entry->account || entry->done) co_return;
  if (!_voiceSend.queue) co_return;
  if (undo) {
    _voiceSend.queue->undo(entry);
  } else {
    _voiceSend.queue->retry(entry);
  }
}

}  // namespace plimo
