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
#include "app/records/chat_id.h"
#include "app/state/app_state.h"
#include "app/state/history/history_state.h"
#include "app/state/app_state_internal.h"
#include "app/state/typing/typing_state.h"

namespace plimo {
namespace {

// An exception_ptr can be examined only by throwing it again. The out value is written on a match
// and otherwise keeps what the caller gave it.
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

// Classes derived from E match too, because the handler catches by reference. The pointer must not
// be null, since rethrowing a null one is undefined; the callers here pass failures they have just
// caught.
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

// The server's origin is appended to this, so what is learnt about one server is never applied to
// another.
constexpr const char* kDedupeKeyPrefix = "plimochat.text_dedupe.";

}  // namespace

// An empty origin stands for the home server, so it is replaced by the home client's origin before
// it is shown or compared as text.
std::string AppState::_originText(const std::string& origin) const {
  return origin.empty() ? _api->origin.toString() : origin;
}

// Makes the copy that stands on screen until the send ends. Its id is kStagedIdBase plus a counter
// raised before use, so the first copy gets the base plus 1 and the next the base plus 2. The copy
// stays in _sends.staged until one of the two paths takes it over.
ChatMessage AppState::stage(int64_t chatId, std::string text, std::optional<ReplyRef> reply) {
  ChatMessage message;
  message.id = kStagedIdBase + ++_sends.localIds;
  message.botId = chatId;
  message.text = std::move(text);
  message.date = *instantFromMs(_environment.clock().wallMs());
  message.reply = std::move(reply);
  message.pending = true;
  _sends.staged[message.id] = message;
  _upsert(message);
  return message;
}

// When this is false, send takes the once path even if the caller asked for retries.
bool AppState::canRetryComposer(int64_t chatId) const {
  if (isSaved(chatId)) return false;
  return _rowOf(chatId) != nullptr;
}

// There is nothing to report for an id without a pending send, nor for a send marked as restored,
// even if that one carries a problem.
std::optional<std::string> AppState::sendProblem(const ChatMessage& message) const {
  auto found = _sends.pending.find(message.id);
  if (found == _sends.pending.end() || found->second->restored) return std::nullopt;
  return found->second->problem;
}

// Chooses the path, then queues the work on the chat's chain. Both paths use the same chain, so a
// text on the once path still waits for an earlier one on the retry path. A failure of the step
// reaches the caller through _chainSend.
async::Task<void> AppState::send(int64_t chatId, std::string text, SendOptions options) {
  // The next typing notice of this chat is not held back by the one before the send.
  _typingState->messageSent(chatId);
  if (!options.retryTemporary || !canRetryComposer(chatId)) {
    // Taken now and not when the step runs, because the step may wait behind other sends. If the
    // account changes during that wait, _sendNow finds the difference and does nothing.
    const uint64_t generation = _session.generation;
    const int64_t account = _session.user ? _session.user->id : 0;
    std::function<async::Task<void>()> step = [this, chatId, text = std::move(text), options, generation, account] {
      return _sendNow(chatId, text, options.staged, options.replyTo, generation, account, options.clientId);
    };
    co_await _chainSend(chatId, std::move(step));
    co_return;
  }
  ChatMessage staged = options.staged
                           ? *options.staged
                           : stage(chatId, text,
                                   options.replyTo ? std::optional(ReplyRef::idOnlyRef(*options.replyTo)) : std::nullopt);
  auto send = std::make_shared<app_state::PendingSend>();
  send->chatId = chatId;
  send->generation = _session.generation;
  send->text = std::move(text);
  send->staged = {staged};
  send->replyTo = options.replyTo;
  // The id is made once per send and kept with it, so later attempts repeat it. A staged id of
  // 9001 gives the random hex text followed by ":9001".
  send->clientId = kit::randomHex(32) + ":" + std::to_string(staged.id);
  send->savedMark = _syncFor(homeOf(chatId)).mark();
  // Ownership of the copies moves from the staged map to the pending map. From here sendProblem
  // can find the send by the copy's id.
  for (const ChatMessage& message : send->staged) {
    _sends.staged.erase(message.id);
    _sends.pending[message.id] = send;
    _upsert(message);
  }
  // The text is on disk before it can leave.
  async::Deferred<void> saved;
  // The save starts at once, even if earlier sends of the chat are still running. The step waits
  // on the deferred, so the save and the queue can finish in either order.
  _tasks.add(app_state::forwardInto(_keepPendingTexts(), saved));
  std::function<async::Task<void>()> step = [this, send, saved]() -> async::Task<void> {
    try {
      co_await saved.wait();
    } catch (...) {
      // A failed save never holds a send back.
    }
    co_await _deliverPending(send);
  };
  co_await _chainSend(chatId, std::move(step));
}

// Orders the sends of one chat by letting each wait for the tail of the one before it. With A
// running, B waits for A's tail and C for B's, while sends to other chats run on their own chains.
// The caller waits for its own result and gets its failure.
async::Task<void> AppState::_chainSend(int64_t chatId, std::function<async::Task<void>()> step) {
  auto found = _sends.chains.find(chatId);
  async::Deferred<void> previous = found == _sends.chains.end() ? app_state::settledStep() : found->second;
  async::Deferred<void> tail;
  async::Deferred<void> result;
  // The new tail is in the map before the work starts, so a send asked for in the meantime queues
  // behind this one and not beside it.
  _sends.chains[chatId] = tail;
  // Everything is passed as a parameter, because a coroutine keeps its parameters in its own
  // frame, whereas captures would live in the lambda object, which is gone when this function's
  // frame ends. The step is kept there too, so its captures last while it runs.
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
    // The tail resolves after success and after failure alike. If it were left open after a
    // failure, all later sends of the chat would wait for ever.
    tail.resolve();
  };
  _tasks.add(run(std::move(previous), std::move(step), tail, result));
  co_await result.wait();
}

// ---- The once path -------------------------------------------------------------------------------

async::Task<void> AppState::_sendNow(int64_t chatId, std::string text, std::optional<ChatMessage> staged,
                                     std::optional<int64_t> replyTo, uint64_t generation, int64_t accountId,
                                     std::optional<std::string> clientId) {
  // Both the generation and the account must match. Account 0 stands for nobody signed in, as it
  // does where send takes the value.
  auto current = [this, generation, accountId] {
    return _current(generation) && (_session.user ? _session.user->id : 0) == accountId;
  };
  if (!current()) co_return;
  if (staged) {
    _sends.staged.erase(staged->id);
    // The copy carries the client id the server will echo, for the acknowledgement.
    ChatMessage sending = *staged;
    sending.clientId = clientId;
    _sends.sendingNow[staged->id] = sending;
  }
  std::exception_ptr failure;
  try {
    // A detached window is opened again before the request. The fresh window may lack the staged
    // copy, so the copy is looked for by id and put back if it is absent.
    if (_historyState->isDetached(chatId)) {
      try {
        co_await _historyState->openChat(chatId, true);
      } catch (...) {
        // The send goes on from the window it has.
      }
      if (!current()) throw SendCancelled();
      if (staged) {
        const auto& window = _chats.history[chatId];
        const bool shown = std::any_of(window.begin(), window.end(),
                                       [&](const ChatMessage& m) { return m.pending && m.id == staged->id; });
        if (!shown) _upsert(*staged);
      }
    }
    // The session is tested on both sides of the request. An answer that arrives after a sign-out
    // therefore turns into SendCancelled and never reaches the state of the next session.
    std::function<async::Task<ChatMessage>(Api&)> request = [current, chatId, text, clientId,
                                                              replyTo](Api& api) -> async::Task<ChatMessage> {
      if (!current()) throw SendCancelled();
      ChatMessage answer = co_await MessagesApi::sendText(api, chatId, text, clientId, replyTo);
      if (!current()) throw SendCancelled();
      co_return answer;
    };
    std::pair<ChatMessage, std::string> answered = co_await routedAt<ChatMessage>(chatId, request);
    if (current()) {
      if (staged) _drop(*staged);
      _sent(answered.first, answered.second);
      _maskNotice(chatId, text, answered.first);
    }
  } catch (...) {
    // The failure is kept and handled below, so that the entry in sendingNow is removed after
    // success and failure alike.
    failure = std::current_exception();
  }
  if (current() && staged) _sends.sendingNow.erase(staged->id);
  if (!failure) co_return;
  // A cancelled send or one from an ended session finishes quietly. Any other failure takes the
  // copy off the screen and goes to the caller, who still has the text.
  if (!current() || failureIs<SendCancelled>(failure)) co_return;
  if (staged) _drop(*staged);
  std::rethrow_exception(failure);
}

// Tells the user when a group's server changed the text and the answer contains the mask sign. A
// sent "abc" that comes back as "•••" gives the notice; an unchanged text gives none, even if it
// contains that sign.
void AppState::_maskNotice(int64_t chatId, const std::string& sent, const ChatMessage& answer) {
  if (!isGroupChat(chatId) || answer.text == sent) return;
  if (answer.text.find("•") == std::string::npos) return;
  _errors.emit(std::string(tr("Một số từ không phù hợp đã được che bằng dấu •.")));
}

// ---- The retry path ------------------------------------------------------------------------------

bool AppState::_sendOurs(const app_state::PendingSend& send) const {
  return !_session.disposed && send.generation == _session.generation;
}

// The tests run from the strongest reason to the weakest: a send that is cancelled and also past
// its limit is reported as cancelled. With expiry false the time limit is ignored, which lets a
// late answer through.
void AppState::_checkSend(const app_state::PendingSend& send, bool expiry) const {
  if (!_sendOurs(send) || send.settled) throw SendCancelled();
  if (send.retry && send.retry->cancelled()) throw SendCancelled();
  if (expiry && send.retry && send.retry->expired()) throw SendRetryExpired();
}

// Runs one send under a retry policy until it is delivered, refused or stopped. A delivered send
// is settled and its copies are released. A failed one either stays on screen with a problem text
// or is released and handed back to the caller.
async::Task<void> AppState::_deliverPending(SendPtr send) {
  // The send may have been settled while it waited in the chain, and sending it now would repeat a
  // finished text.
  if (send->settled) {
    send->active = false;
    co_return;
  }
  // A retried stored upload starts again from what the server confirmed, with a fresh ticket.
  if (send->userRetried && !send->files.empty()) _resetFileUploads(*send);
  // Each delivery gets a new policy and a new trigger, so an earlier run that was cancelled or had
  // expired does not stop this one.
  send->retry = std::make_unique<SendRetry>(_environment.clock());
  send->done = async::AbortTrigger();
  std::erase_if(_sends.policies, [](const auto& weak) { return weak.expired(); });
  _sends.policies.push_back(send);
  // The send owns the policy, and the policy is given these callbacks. Strong pointers in them
  // could keep the send and its policy alive through each other, so they hold weak ones and lock
  // them when called.
  std::weak_ptr<app_state::PendingSend> weak = send;
  std::weak_ptr<int> life = _sends.life;
  SendRetryOptions<std::vector<ChatMessage>> options;
  const bool files = !send->files.empty();
  if (!files) {
    // Asked when the policy needs to know whether a repeat is harmless. The answer is no until an
    // attempt has recorded its origin and that server is known to recognise repeated ids. File
    // sends pass their own answer to run instead.
    options.idempotentWhen = [this, weak] {
      auto s = weak.lock();
      return s && s->attemptOrigin && textDedupeKnown(*s->attemptOrigin);
    };
  }
  options.onLateSuccess = [this, weak, life](std::vector<ChatMessage> messages) {
    // Not inside the policy's own step: settling may release the policy.
    async::queueMicrotask([this, weak, life, messages = std::move(messages)] {
      auto s = weak.lock();
      // The life test comes first, because the state behind this may be gone by the time the
      // microtask runs.
      if (life.expired() || !s || !_sendOurs(*s)) return;
      try {
        _pendingDelivered(s, messages);
        notifyListeners();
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
        send->retry->run(attempt, files && _fileSendIdempotent(*send), options);
    messages = co_await std::move(run);
  } catch (const app_state::UnsafeFileSend& unsafe) {
    // The wrapper is taken off, so the tests below see the failure that it carries.
    failure = unsafe.wrapped;
  } catch (...) {
    failure = std::current_exception();
  }
  // Aborting the trigger ends a request that is still in flight, because _textRequest ties its
  // attempt to it. After a delivery the send is settled and the abort is skipped.
  auto finish = [&send] {
    send->active = false;
    if (!send->done.aborted() && !send->settled) send->done.abort();
  };

  if (!failure) {
    if (_sendOurs(*send)) {
      _pendingDelivered(send, messages);
      if (!messages.empty()) _maskNotice(send->chatId, send->text, messages.front());
      notifyListeners();
    }
    finish();
    co_return;
  }
  finish();
  if (!_sendOurs(*send) || failureIs<SendCancelled>(failure)) co_return;
  ApiException refused;
  const bool api = isApiFailure(failure, &refused);
  // The server says that the message with this id was already deleted. The send ends as settled
  // and without an error, so the text is not offered again and a late success cannot bring it
  // back.
  if (api && refused.status == 410 && refused.code == "message_deleted") {
    send->settled = true;
    send->retry->cancel();
    _releaseStaged(send);
    _tasks.add(_keepPendingTexts());
    notifyListeners();
    co_return;
  }
  const bool temporary = temporarySendFailure(failure);
  // Files whose composer has gone would be lost with their staged messages.
  const bool filesOrphaned = files && !(send->composerMounted && send->composerMounted());
  // Decides whether the failed send stays on screen. A first text refused for good is released and
  // its error thrown to the caller; the same refusal after the user pressed retry stays, with the
  // server's words as its problem.
  if (temporary || send->userRetried || filesOrphaned) {
    send->problem = !api || temporary ? std::string(tr("Chưa gửi được")) : refused.error;
    if (api && refused.code == "reply_not_found") {
      // The next retry goes without the reply.
      send->replyTo.reset();
      for (ChatMessage& message : send->staged) {
        message.reply.reset();
        _upsert(message);
      }
      _tasks.add(_keepPendingTexts());
    }
    notifyListeners();
  } else {
    _releaseStaged(send);
    _tasks.add(_keepPendingTexts());
  }
  // The expiry of the policy is turned into an ApiException with status 0, so the caller gets the
  // same kind of error as for a failed request.
  if (failureIs<SendRetryExpired>(failure)) {
    throw ApiException(0, std::string(tr("Chưa gửi được")));
  }
  std::rethrow_exception(failure);
}

// Makes one attempt for the policy: it restores the window, stores the may-have-arrived mark, then
// sends files or text. The send is tested again after the waits, since a sign-out or a cancel may
// have come in between.
async::Task<std::vector<ChatMessage>> AppState::_pendingAttempt(SendPtr send) {
  _checkSend(*send);
  const int64_t chat = send->chatId;
  if (_historyState->isDetached(chat)) {
    try {
      co_await _historyState->openChat(chat, true);
    } catch (...) {
      // The send goes on from the window it has.
    }
    if (_sendOurs(*send)) {
      const auto& window = _chats.history[chat];
      for (const ChatMessage& message : send->staged) {
        // A copy is put back only while this send still owns its id; one that was released during
        // the wait must not appear again.
        auto owner = _sends.pending.find(message.id);
        if (owner == _sends.pending.end() || owner->second != send) continue;
        const bool shown = std::any_of(window.begin(), window.end(),
                                       [&](const ChatMessage& m) { return m.pending && m.id == message.id; });
        if (!shown) _upsert(message);
      }
    }
  }
  _checkSend(*send);
  const bool attemptedBefore = send->attempted;
  send->attempted = true;
  // The may-have-arrived mark is on disk before the request leaves.
  if (send->clientId) co_await _keepPendingTexts();
  _checkSend(*send);
  std::exception_ptr failure;
  try {
    if (!send->files.empty()) co_return co_await _fileAttempt(send);
    ChatMessage answer = co_await _sendPendingText(send);
    co_return std::vector<ChatMessage>{answer};
  } catch (...) {
    failure = std::current_exception();
  }
  ApiException refused;
  // Such a refusal proves that this attempt stored nothing, so the mark returns to its earlier
  // value and not simply to false. After a timeout and then a refusal it stays true, since the
  // first attempt may have arrived; after a refused first attempt it is false again.
  if (isApiFailure(failure, &refused) && refused.rejectedBeforeWrite) {
    send->attempted = attemptedBefore;
    if (send->clientId && _sendOurs(*send)) co_await _keepPendingTexts();
  }
  std::rethrow_exception(failure);
}

// Repeats the request for as long as _textRequest returns no message, which means that the attempt
// was interrupted. Other failures leave the loop as exceptions and go to the retry policy.
async::Task<ChatMessage> AppState::_sendPendingText(SendPtr send) {
  const std::optional<std::string> wire =
      send->clientId ? std::optional(Api::wireClientId(*send->clientId)) : std::nullopt;
  while (true) {
    _checkSend(*send);
    std::function<async::Task<std::optional<ChatMessage>>(Api&)> request = [this, send, wire](Api& api) {
      return _textRequest(send, api, wire);
    };
    std::pair<std::optional<ChatMessage>, std::string> answered =
        co_await routedAt<std::optional<ChatMessage>>(send->chatId, request);
    if (answered.first) co_return *answered.first;
    // An interrupted request goes again at once, with the same client id.
  }
}

// Makes one request and records its trigger, origin and start time on the send while it runs. No
// value in the result asks for an immediate repeat.
async::Task<std::optional<ChatMessage>> AppState::_textRequest(SendPtr send, Api& api,
                                                               std::optional<std::string> wireId) {
  const std::string origin = api.origin.toString();
  // Loaded before the request, so that the answer about repeated ids is ready if the request
  // fails.
  co_await _loadTextDedupe(origin);
  _checkSend(*send);
  async::AbortTrigger attempt;
  send->attempt = attempt;
  send->attemptOrigin = origin;
  send->attemptStart = _environment.clock().monotonicMs();
  send->attemptInterrupted = false;
  // The trigger may have been aborted already, before the subscription below exists, so its
  // present state is tested as well.
  if (send->done.aborted()) attempt.abort();
  async::AbortSubscription ended = send->done.signal().connect([attempt]() mutable { attempt.abort(); });
  // The fields are cleared only if they still belong to this attempt, so a newer attempt's record
  // is left alone.
  auto clearAttempt = [&send, &attempt] {
    if (!send->attempt || !(*send->attempt == attempt)) return;
    send->attempt.reset();
    send->attemptStart.reset();
    send->attemptInterrupted = false;
  };

  std::exception_ptr failure;
  try {
    ChatMessage answer = co_await MessagesApi::sendText(api, send->chatId, send->text, wireId, send->replyTo, attempt);
    // A server that returns the id it was sent has shown that it keeps client ids, and this is
    // remembered for its origin.
    if (wireId && answer.clientId == wireId) _rememberTextDedupe(origin);
    // A late answer still settles the send, so the limit is not tested here.
    _checkSend(*send, false);
    clearAttempt();
    co_return answer;
  } catch (...) {
    failure = std::current_exception();
  }
  // Read before clearAttempt, which resets the interrupted mark.
  const bool current = send->attempt && *send->attempt == attempt;
  const bool interrupted = current && send->attemptInterrupted;
  clearAttempt();
  _checkSend(*send);
  ApiException refused;
  const bool paced = isApiFailure(failure, &refused) && refused.retryAfter.has_value();
  // An interrupted attempt is repeated at once only if its failure is temporary and names no
  // waiting time. With a retryAfter value the failure goes to the policy instead.
  if (interrupted && temporarySendFailure(failure) && !paced) co_return std::nullopt;
  std::rethrow_exception(failure);
}

// Takes the copies off the screen and out of the pending map. An entry is erased only if it still
// points to this send.
void AppState::_releaseStaged(const SendPtr& send) {
  for (const ChatMessage& message : send->staged) {
    auto owner = _sends.pending.find(message.id);
    if (owner != _sends.pending.end() && owner->second == send) _sends.pending.erase(owner);
    _drop(message);
  }
  _forgetStoreSend(*send);
}

// The normal answer and the late success can both arrive here. The settled mark lets the first one
// through and makes the second do nothing, so a message is not handed to _sent twice.
void AppState::_pendingDelivered(const SendPtr& send, const std::vector<ChatMessage>& messages) {
  if (send->settled) return;
  send->settled = true;
  if (send->retry) send->retry->cancel();
  _releaseStaged(send);
  _releaseFiles(send->files);
  _tasks.add(_keepPendingTexts());
  for (const ChatMessage& message : messages) _sent(message);
}

// ---- The text dedupe flag ------------------------------------------------------------------------

async::Task<void> AppState::_loadTextDedupe(std::string origin) {
  // The flag is read once per origin. Callers that come while the read is running find the same
  // deferred in the map and wait for it together.
  auto found = _sends.textDedupeLoads.find(origin);
  if (found == _sends.textDedupeLoads.end()) {
    async::Deferred<void> load;
    _sends.textDedupeLoads.emplace(origin, load);
    auto read = [](AppState& state, std::string origin, async::Deferred<void> load) -> async::Task<void> {
      std::optional<std::string> value;
      try {
        value = co_await state._environment.keyValues().read(kDedupeKeyPrefix + origin);
      } catch (const std::exception&) {
        // An unread flag counts as unset.
      }
      // Only the exact text "true" sets the flag; a missing value, another text or a failed read
      // leaves it unset, and the waiting callers go on in each case.
      if (value == "true") state._sends.textDedupe.insert(origin);
      load.resolve();
    };
    _tasks.add(read(*this, origin, load));
    found = _sends.textDedupeLoads.find(origin);
  }
  // A copy is held over the wait, because the map may change before the read has finished.
  async::Deferred<void> load = found->second;
  co_await load.wait();
}

void AppState::_rememberTextDedupe(const std::string& origin) {
  // An origin that is already in the set ends here, so the value is written on the first echo and
  // not after each message.
  if (!_sends.textDedupe.insert(origin).second) return;
  auto write = [](LocalStore& values, std::string key) -> async::Task<void> {
    try {
      co_await values.write(std::move(key), "true");
    } catch (const std::exception&) {
      // The flag is learnt again from the next echo.
    }
  };
  _tasks.add(write(_environment.keyValues(), kDedupeKeyPrefix + origin));
}

}  // namespace plimo
