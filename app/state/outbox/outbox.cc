// Sending texts: the staged copy on screen, the two paths a text leaves by and the chain that keeps
// the sends of one chat in the order they were asked for.
//
// The retry path makes a PendingSend that outlives failures and restarts: it is stored (with its
// client id) before it is queued and marked as possibly arrived before each request, so a text that
// may have reached the server is never sent again under another id. Timeouts and lost connections
// are retried only on servers that proved they answer a repeated client id with the message they
// already have. The once path makes one attempt and hands the failure back.
//
// Every step takes the send's generation and looks again after each wait: a sign-out in between
// ends the step without touching the state.

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/api/messages_api.h"
#include "app/async/microtask.h"
#include "app/kit/log.h"
#include "app/kit/random.h"
#include "app/localisation/localisation.h"
#include "app/localstores/local_store.h"
#include "app/localstores/pending_texts.h"
#include "app/records/chat_id.h"
#include "app/records/instant.h"
#include "app/state/outbox/outbox.h"
#include "app/state/owned_step.h"
#include "app/state/server_sync.h"
#include "app/state/typing/typing_state.h"

namespace plimo {
namespace {

// Learns the type of a stored failure by rethrowing it, and copies it to `out` only on a match, so
// after false the caller's object still holds what it had. `error` must not be null, as
// rethrow_exception requires.
bool isApiFailure(const std::exception_ptr& error, ApiException* out = nullptr) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiException& e) {
    if (out != nullptr) *out = e;
    return true;
  } catch (...) {
    return false;
  }
}

// The handler takes E by reference, so a failure of a class derived from E matches as well.
template <class E>
bool failureIs(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const E&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The server's origin follows this prefix in the key. With another prefix the stored flags are not
// found, and each server has to prove itself again.
constexpr const char* kDedupeKeyPrefix = "plimochat.text_dedupe.";

}  // namespace

Outbox::Outbox(StateLife& life, ChatRouting& routing, OutboxLinks& links, Api& home, TypingState& typing,
               async::Clock& clock, LocalStore& keyValues)
    : _life(life),
      _routing(routing),
      _links(links),
      _api(home),
      _typing(typing),
      _clock(clock),
      _keyValues(keyValues) {}

Outbox::~Outbox() = default;

// The saved-messages chat is the one whose id equals the account's own id. With no account no chat
// counts as saved.
bool Outbox::_isSaved(int64_t chat) const {
  const std::optional<int64_t> account = _links.account();
  return account && *account == chat;
}

std::string Outbox::_originText(const std::string& origin) const {
  return origin.empty() ? _api.origin.toString() : origin;
}

ChatMessage Outbox::stage(int64_t chatId, std::string text, std::optional<ReplyRef> reply) {
  ChatMessage message;
  // The counter is shared with nextLocalId(), so staged ids taken from either do not collide
  // within a run. It starts at 0, which makes the first id here 4503599627370497.
  message.id = kStagedIdBase + ++_localIds;
  message.botId = chatId;
  message.text = std::move(text);
  message.date = *instantFromMs(_clock.wallMs());
  message.reply = std::move(reply);
  message.pending = true;
  _staged[message.id] = message;
  _links.upsert(message, false, std::nullopt);
  _life.owe(_changes);
  return message;
}

// False for the saved-messages chat and for a chat without a row; send() then takes the once path
// even when the caller asked for retries.
bool Outbox::canRetryComposer(int64_t chatId) const {
  if (_isSaved(chatId)) return false;
  return _links.hasRow(chatId);
}

// A text restored from disk reports no problem here while it is still marked `restored`, whatever
// its `problem` holds.
std::optional<std::string> Outbox::sendProblem(const ChatMessage& message) const {
  auto found = _pending.find(message.id);
  if (found == _pending.end() || found->second->restored) return std::nullopt;
  return found->second->problem;
}

async::Task<void> Outbox::send(int64_t chatId, std::string text, SendOptions options) {
  // The next typing notice of this chat is not held back by the one before the send.
  _typing.messageSent(chatId);
  if (!options.retryTemporary || !canRetryComposer(chatId)) {
    // Both values are read when the send is asked for, not when its turn comes. A step that waited
    // in the chain across a sign-out therefore finds them stale in _sendNow and leaves without a
    // request.
    const uint64_t generation = _life.generation();
    const int64_t account = _links.account().value_or(0);
    std::function<async::Task<void>()> step = [this, chatId, text = std::move(text), options, generation, account] {
      return _sendNow(chatId, text, options.staged, options.replyTo, generation, account, options.clientId);
    };
    co_await chainSend(chatId, std::move(step));
    co_return;
  }
  // A copy the caller has already staged is used again, so the text does not appear twice. A copy
  // made here knows only the id of the message it replies to.
  ChatMessage staged = options.staged
                           ? *options.staged
                           : stage(chatId, text,
                                   options.replyTo ? std::optional(ReplyRef::idOnlyRef(*options.replyTo)) : std::nullopt);
  auto send = std::make_shared<app_state::PendingSend>();
  send->chatId = chatId;
  send->generation = _life.generation();
  send->text = std::move(text);
  send->staged = {staged};
  send->replyTo = options.replyTo;
  // The staged id alone would not do, as its counter starts over with each run; the random part
  // keeps a stored send apart from one of a later run. The same id goes with each try of this
  // send.
  send->clientId = kit::randomHex(32) + ":" + std::to_string(staged.id);
  // Taken before the text can leave, so a replay from this mark covers whatever the server makes
  // of it.
  send->savedMark = _links.syncFor(_links.homeOf(chatId)).mark();
  for (const ChatMessage& message : send->staged) {
    adopt(message, send);
    _links.upsert(message, false, std::nullopt);
  }
  // The text is on disk before it can leave.
  async::Deferred<void> saved;
  // Saving starts now and not at the send's turn, so a text queued behind a slow one need not wait
  // for it to be stored. The step below waits for the same `saved`.
  _life.tasks().add(app_state::forwardInto(_keepPendingTexts(), saved));
  std::function<async::Task<void>()> step = [this, send, saved]() -> async::Task<void> {
    try {
      co_await saved.wait();
    } catch (...) {
      // A failed save never holds a send back.
    }
    co_await deliverPending(send);
  };
  co_await chainSend(chatId, std::move(step));
}

// Moves ownership from `_staged` to `_pending`, so that the message is not listed as both unowned
// and owned. An earlier owner is replaced.
void Outbox::adopt(const ChatMessage& message, const SendPtr& send) {
  _staged.erase(message.id);
  _pending[message.id] = send;
}

// The owner is compared first: a send that ends late must not remove the entry of another send
// that has taken the message over since.
void Outbox::release(int64_t stagedId, const SendPtr& send) {
  if (auto owner = _pending.find(stagedId); owner != _pending.end() && owner->second == send) _pending.erase(owner);
}

// Each call waits for the tail it finds and leaves its own for the next. If A fails with B queued,
// A's `result` carries the failure to A's caller, A's `tail` resolves all the same, and B runs.
async::Task<void> Outbox::chainSend(int64_t chatId, std::function<async::Task<void>()> step) {
  auto found = _chains.find(chatId);
  async::Deferred<void> previous = found == _chains.end() ? app_state::settledStep() : found->second;
  async::Deferred<void> tail;
  async::Deferred<void> result;
  // Set before anything here waits, so a second call for the chat queues behind this one instead
  // of beside it.
  _chains[chatId] = tail;
  // Everything comes in as a parameter, not as a capture: parameters live in the coroutine's
  // frame, while the closure would be gone once chainSend ends. This also keeps `step` alive while
  // its work runs, which the retry path needs because its step is a coroutine that reads its own
  // captures after waiting.
  auto run = [](async::Deferred<void> previous, std::function<async::Task<void>()> step, async::Deferred<void> tail,
                async::Deferred<void> result) -> async::Task<void> {
    try {
      co_await previous.wait();
    } catch (...) {
      // One failure never blocks the next send.
    }
    try {
      async::Task<void> work = step();
      co_await std::move(work);
      result.resolve();
    } catch (...) {
      result.reject(std::current_exception());
    }
    tail.resolve();
  };
  _life.tasks().add(run(std::move(previous), std::move(step), tail, result));
  co_await result.wait();
}

// ---- The once path -------------------------------------------------------------------------------

async::Task<void> Outbox::_sendNow(int64_t chatId, std::string text, std::optional<ChatMessage> staged,
                                   std::optional<int64_t> replyTo, uint64_t generation, int64_t accountId,
                                   std::optional<std::string> clientId) {
  auto current = [this, generation, accountId] {
    return _life.current(generation) && _links.account().value_or(0) == accountId;
  };
  // The step may have waited long in the chain, so the session is tested before anything is
  // touched.
  if (!current()) co_return;
  if (staged) {
    _staged.erase(staged->id);
    // The copy carries the client id the server will echo, for the acknowledgement.
    ChatMessage sending = *staged;
    sending.clientId = clientId;
    // From here until the request has ended the copy is found in `_sendingNow` instead of
    // `_staged`.
    _sendingNow[staged->id] = sending;
  }
  std::exception_ptr failure;
  try {
    if (_links.detached(chatId)) {
      try {
        co_await _links.openChat(chatId, true);
      } catch (...) {
        // The send goes on from the window it has.
      }
      if (!current()) throw SendCancelled();
      // The reload may have replaced the window with one that lacks the staged copy. It is put
      // back only when absent.
      if (staged) {
        const std::vector<ChatMessage>& window = _links.window(chatId);
        const bool shown = std::any_of(window.begin(), window.end(),
                                       [&](const ChatMessage& m) { return m.pending && m.id == staged->id; });
        if (!shown) _links.upsert(*staged, false, std::nullopt);
      }
    }
    std::function<async::Task<ChatMessage>(Api&)> request = [current, chatId, text, clientId,
                                                              replyTo](Api& api) -> async::Task<ChatMessage> {
      // Tested on both sides of the wait: the first keeps a request from leaving after a sign-out,
      // the second turns an answer that comes after one into a cancellation.
      if (!current()) throw SendCancelled();
      ChatMessage answer = co_await MessagesApi::sendText(api, chatId, text, clientId, replyTo);
      if (!current()) throw SendCancelled();
      co_return answer;
    };
    std::pair<ChatMessage, std::string> answered = co_await _routing.routedValue<ChatMessage>(chatId, request);
    if (current()) {
      // The staged copy goes before the server's message comes in, so the text is not shown twice.
      if (staged) _links.drop(*staged);
      _links.sent(answered.first, answered.second);
      _maskNotice(chatId, text, answered.first);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (current() && staged) _sendingNow.erase(staged->id);
  if (!failure) co_return;
  // A cancelled send completes without an error, so the caller cannot tell it from a delivered
  // one.
  if (!current() || failureIs<SendCancelled>(failure)) co_return;
  if (staged) _links.drop(*staged);
  std::rethrow_exception(failure);
}

// Tells the user that the server masked words, in group chats only. Sent "a b" and answered "a •"
// gives the notice; a text that came back unchanged gives none, even if it holds a dot of its own.
void Outbox::_maskNotice(int64_t chatId, const std::string& sent, const ChatMessage& answer) {
  if (!isGroupChat(chatId) || answer.text == sent) return;
  if (answer.text.find("•") == std::string::npos) return;
  _links.showError(std::string(tr("Một số từ không phù hợp đã được che bằng dấu •.")));
}

// ---- The retry path ------------------------------------------------------------------------------

bool Outbox::sendOurs(const app_state::PendingSend& send) const {
  return !_life.disposed() && send.generation == _life.generation();
}

// Cancellation is tested before the limit, so a send that is both cancelled and expired ends
// quietly instead of showing a failure. `retry` is null until the first delivery run.
void Outbox::checkSend(const app_state::PendingSend& send, bool expiry) const {
  if (!sendOurs(send) || send.settled) throw SendCancelled();
  if (send.retry && send.retry->cancelled()) throw SendCancelled();
  if (expiry && send.retry && send.retry->expired()) throw SendRetryExpired();
}

async::Task<void> Outbox::deliverPending(SendPtr send) {
  // The send may have been settled while it waited for its turn in the chain.
  if (send->settled) {
    send->active = false;
    co_return;
  }
  // A retried stored upload starts again from what the server confirmed, with a fresh ticket.
  if (send->userRetried && !send->files.empty()) _links.resetFileUploads(*send);
  // Each run needs a new policy and a new trigger: the last failed run aborted `done`, and keeping
  // it would abort the new requests as they start.
  send->retry = std::make_unique<SendRetry>(_clock);
  send->done = async::AbortTrigger();
  std::erase_if(_policies, [](const auto& weak) { return weak.expired(); });
  _policies.push_back(send);
  // The send owns the policy, and the policy is given these callbacks. Strong pointers in them
  // could form a cycle that keeps the send alive, so each callback locks a weak one when it runs.
  std::weak_ptr<app_state::PendingSend> weak = send;
  std::weak_ptr<int> life = _alive;
  SendRetryOptions<std::vector<ChatMessage>> options;
  const bool files = !send->files.empty();
  if (!files) {
    // Asked when the policy needs it, not now, because the server is known only once an attempt
    // has set `attemptOrigin`. Before that the answer is no.
    options.idempotentWhen = [this, weak] {
      auto s = weak.lock();
      return s && s->attemptOrigin && textDedupeKnown(*s->attemptOrigin);
    };
  }
  options.onLateSuccess = [this, weak, life](std::vector<ChatMessage> messages) {
    // Not inside the policy's own step: settling may release the policy.
    async::queueMicrotask([this, weak, life, messages = std::move(messages)] {
      auto s = weak.lock();
      // `life` is tested first, because sendOurs() reads the service, which may be gone by the
      // time the microtask runs.
      if (life.expired() || !s || !sendOurs(*s)) return;
      try {
        _pendingDelivered(s, messages);
        _changed();
      } catch (const std::exception& e) {
        logLine("send", e.what());
      }
    });
  };
  std::function<async::Task<std::vector<ChatMessage>>()> attempt = [this, weak] {
    auto s = weak.lock();
    if (!s) throw SendCancelled();
    return _pendingAttempt(s);
  };

  std::exception_ptr failure;
  std::vector<ChatMessage> messages;
  try {
    async::Task<std::vector<ChatMessage>> run =
        send->retry->run(attempt, files && _links.fileSendIdempotent(*send), options);
    messages = co_await std::move(run);
  } catch (const app_state::UnsafeFileSend& unsafe) {
    // Unwrapped so that the tests below see the failure itself and not its wrapper.
    failure = unsafe.wrapped;
  } catch (...) {
    failure = std::current_exception();
  }
  // Stops requests still in flight once the run is over. A delivered send is already settled at
  // this point, so its trigger is left alone.
  auto finish = [&send] {
    send->active = false;
    if (!send->done.aborted() && !send->settled) send->done.abort();
  };

  if (!failure) {
    if (sendOurs(*send)) {
      _pendingDelivered(send, messages);
      if (!messages.empty()) _maskNotice(send->chatId, send->text, messages.front());
      _changed();
    }
    finish();
    co_return;
  }
  finish();
  if (!sendOurs(*send) || failureIs<SendCancelled>(failure)) co_return;
  ApiException refused;
  const bool api = isApiFailure(failure, &refused);
  // The message was made and has since been deleted, so sending again would be wrong. The send is
  // settled, its staged copy removed, and the caller sees no error.
  if (api && refused.status == 410 && refused.code == "message_deleted") {
    send->settled = true;
    send->retry->cancel();
    _releaseStaged(send);
    _life.tasks().add(_keepPendingTexts());
    _changed();
    co_return;
  }
  const bool temporary = temporarySendFailure(failure);
  // Files whose composer has gone would be lost with their staged messages.
  const bool filesOrphaned = files && !(send->composerMounted && send->composerMounted());
  // Decides who keeps the text. A kept send stays on screen with its `problem`; otherwise the
  // staged copy goes and the failure thrown below hands the text back to the caller. A refusal on
  // a first try of a plain text is handed back, the same refusal after a user's retry is kept.
  if (temporary || send->userRetried || filesOrphaned) {
    send->problem = !api || temporary ? std::string(tr("Chưa gửi được")) : refused.error;
    if (api && refused.code == "reply_not_found") {
      // The next retry goes without the reply.
      send->replyTo.reset();
      for (ChatMessage& message : send->staged) {
        message.reply.reset();
        _links.upsert(message, false, std::nullopt);
      }
      _life.tasks().add(_keepPendingTexts());
    }
    _changed();
  } else {
    _releaseStaged(send);
    _life.tasks().add(_keepPendingTexts());
  }
  // The limit's own exception stays inside the outbox; callers get an ApiException with status 0
  // and a text fit to show.
  if (failureIs<SendRetryExpired>(failure)) {
    throw ApiException(0, std::string(tr("Chưa gửi được")));
  }
  std::rethrow_exception(failure);
}

async::Task<std::vector<ChatMessage>> Outbox::_pendingAttempt(SendPtr send) {
  checkSend(*send);
  const int64_t chat = send->chatId;
  if (_links.detached(chat)) {
    try {
      co_await _links.openChat(chat, true);
    } catch (...) {
      // The send goes on from the window it has.
    }
    if (sendOurs(*send)) {
      const std::vector<ChatMessage>& window = _links.window(chat);
      for (const ChatMessage& message : send->staged) {
        // The message may have been released during the wait, and one this send no longer owns
        // must not come back on screen.
        auto owner = _pending.find(message.id);
        if (owner == _pending.end() || owner->second != send) continue;
        const bool shown = std::any_of(window.begin(), window.end(),
                                       [&](const ChatMessage& m) { return m.pending && m.id == message.id; });
        if (!shown) _links.upsert(message, false, std::nullopt);
      }
    }
  }
  checkSend(*send);
  // Remembered so that a refusal can undo this try's mark without wiping an earlier one. If try 1
  // timed out and try 2 is refused before the write, `attempted` stays true; if the refused try
  // was the first, it goes back to false.
  const bool attemptedBefore = send->attempted;
  send->attempted = true;
  // The may-have-arrived mark is on disk before the request leaves.
  if (send->clientId) co_await _keepPendingTexts();
  checkSend(*send);
  std::exception_ptr failure;
  try {
    if (!send->files.empty()) co_return co_await _links.fileAttempt(send);
    ChatMessage answer = co_await _sendPendingText(send);
    co_return std::vector<ChatMessage>{answer};
  } catch (...) {
    // Carried out of the handler because C++ allows no co_await inside a catch block, and the save
    // below has to wait.
    failure = std::current_exception();
  }
  ApiException refused;
  if (isApiFailure(failure, &refused) && refused.rejectedBeforeWrite) {
    send->attempted = attemptedBefore;
    if (send->clientId && sendOurs(*send)) co_await _keepPendingTexts();
  }
  std::rethrow_exception(failure);
}

async::Task<ChatMessage> Outbox::_sendPendingText(SendPtr send) {
  const std::optional<std::string> wire =
      send->clientId ? std::optional(Api::wireClientId(*send->clientId)) : std::nullopt;
  while (true) {
    // Tested on each round, so a send that was settled, cancelled or ran out of time between two
    // requests does not go again.
    checkSend(*send);
    std::function<async::Task<std::optional<ChatMessage>>(Api&)> request = [this, send, wire](Api& api) {
      return _textRequest(send, api, wire);
    };
    std::pair<std::optional<ChatMessage>, std::string> answered =
        co_await _routing.routedValue<std::optional<ChatMessage>>(send->chatId, request);
    if (answered.first) co_return *answered.first;
    // An interrupted request goes again at once, with the same client id.
  }
}

async::Task<std::optional<ChatMessage>> Outbox::_textRequest(SendPtr send, Api& api,
                                                             std::optional<std::string> wireId) {
  const std::string origin = api.origin.toString();
  // Loaded before the request, since the policy's question about repeated ids is answered from
  // memory, without a wait.
  co_await _loadTextDedupe(origin);
  checkSend(*send);
  async::AbortTrigger attempt;
  // Published on the send so that recovery can find the request in flight, see its age and server,
  // and abort it.
  send->attempt = attempt;
  send->attemptOrigin = origin;
  send->attemptStart = _clock.monotonicMs();
  send->attemptInterrupted = false;
  // `done` may have fired while the flag was loading, before the subscription below existed, so it
  // is tested here too.
  if (send->done.aborted()) attempt.abort();
  async::AbortSubscription ended = send->done.signal().connect([attempt]() mutable { attempt.abort(); });
  auto clearAttempt = [&send, &attempt] {
    // Another attempt may have taken the place by now, and its fields must stay.
    if (!send->attempt || !(*send->attempt == attempt)) return;
    send->attempt.reset();
    send->attemptStart.reset();
    send->attemptInterrupted = false;
  };

  std::exception_ptr failure;
  try {
    ChatMessage answer = co_await MessagesApi::sendText(api, send->chatId, send->text, wireId, send->replyTo, attempt);
    // Only an echo of the very id that was sent counts as proof. It is recorded before the check
    // below, so it is kept even when the send was cancelled meanwhile.
    if (wireId && answer.clientId == wireId) _rememberTextDedupe(origin);
    // A late answer still settles the send, so the limit is not tested here.
    checkSend(*send, false);
    clearAttempt();
    co_return answer;
  } catch (...) {
    failure = std::current_exception();
  }
  // Read before clearAttempt() resets the flag.
  const bool current = send->attempt && *send->attempt == attempt;
  const bool interrupted = current && send->attemptInterrupted;
  clearAttempt();
  checkSend(*send);
  ApiException refused;
  // With a retry delay from the server the failure goes to the policy even after an interruption;
  // an empty answer here would repeat the request at once.
  const bool paced = isApiFailure(failure, &refused) && refused.retryAfter.has_value();
  if (interrupted && temporarySendFailure(failure) && !paced) co_return std::nullopt;
  std::rethrow_exception(failure);
}

void Outbox::_releaseStaged(const SendPtr& send) {
  for (const ChatMessage& message : send->staged) {
    release(message.id, send);
    _links.drop(message);
  }
  _links.forgetStoreSend(*send);
}

void Outbox::_pendingDelivered(const SendPtr& send, const std::vector<ChatMessage>& messages) {
  // Delivery can be reported more than once, for example by a late answer after the run's own, and
  // only the first report may act.
  if (send->settled) return;
  send->settled = true;
  if (send->retry) send->retry->cancel();
  // Staged copies leave before the server's messages are added at the end, and ownership is given
  // up before the pending texts are saved again.
  _releaseStaged(send);
  _links.releaseFiles(send->files);
  _life.tasks().add(_keepPendingTexts());
  for (const ChatMessage& message : messages) _links.sent(message, std::nullopt);
}

// ---- The text dedupe flag ------------------------------------------------------------------------

async::Task<void> Outbox::_loadTextDedupe(std::string origin) {
  auto found = _textDedupeLoads.find(origin);
  if (found == _textDedupeLoads.end()) {
    async::Deferred<void> load;
    // Entered before the read starts, so calls that come meanwhile wait for the same load instead
    // of reading again. The entry stays, so a failed read is not repeated in this run.
    _textDedupeLoads.emplace(origin, load);
    auto read = [](Outbox& state, std::string origin, async::Deferred<void> load) -> async::Task<void> {
      std::optional<std::string> value;
      try {
        value = co_await state._keyValues.read(kDedupeKeyPrefix + origin);
      } catch (const std::exception&) {
        // An unread flag counts as unset.
      }
      // The flag is set before `load` resolves, so whoever waited sees it at once. Any stored
      // value other than "true" counts as unset.
      if (value == "true") state._textDedupe.insert(origin);
      load.resolve();
    };
    _life.tasks().add(read(*this, origin, load));
    found = _textDedupeLoads.find(origin);
  }
  async::Deferred<void> load = found->second;
  co_await load.wait();
}

void Outbox::_rememberTextDedupe(const std::string& origin) {
  // Nothing is written when the origin was already known, so repeated echoes cost no further
  // writes.
  if (!_textDedupe.insert(origin).second) return;
  auto write = [](LocalStore& values, std::string key) -> async::Task<void> {
    try {
      co_await values.write(std::move(key), "true");
    } catch (const std::exception&) {
      // The flag is learnt again from the next echo.
    }
  };
  _life.tasks().add(write(_keyValues, kDedupeKeyPrefix + origin));
}

}  // namespace plimo
