// Forwards and saves: copies the server makes of messages that exist already, into another chat or
// into the saved-messages chat. Each request carries a client id, so that running it again after a
// connection that never came up cannot make a second copy; copies the server makes later are told on
// the live socket ("copy_failed" when one fails, see copyFailures()).
//
// These calls do not wait for the target chat's sends: a forward may overtake texts queued there.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/api/api_exception.h"
#include "app/api/messages_api.h"
#include "app/async/sleep.h"
#include "app/records/chat_id.h"
#include "app/records/forward_reply.h"
#include "app/records/read_state.h"
#include "app/state/outbox/outbox.h"

namespace plimo {
namespace {

std::vector<int64_t> idsOf(const std::vector<ChatMessage>& messages) {
  std::vector<int64_t> ids;
  ids.reserve(messages.size());
  for (const ChatMessage& message : messages) ids.push_back(message.id);
  return ids;
}

}  // namespace

async::Task<ForwardReply> Outbox::_keyedRetry(std::optional<std::string> clientId,
                                              std::function<async::Task<ForwardReply>()> request) {
  const uint64_t g = _life.generation();
  int repeats = 0;
  while (true) {
    std::exception_ptr failure;
    try {
      co_return co_await request();
    } catch (const ApiException& e) {
      // Only a run that got no answer is run again, and only with a client id: by it the server answers
      // a repeat with the copies it made already. A repeat after a sign-out would go out under
      // whichever account is signed in by then.
      if (e.status != 0 || !clientId || repeats >= kKeyedRepeats || !_life.current(g)) throw;
      failure = std::current_exception();
    }
    ++repeats;
    co_await async::sleepFor(_clock, kKeyedRepeatPause);
    if (!_life.current(g)) std::rethrow_exception(failure);
  }
}

async::Task<ForwardReply> Outbox::forwardTo(int64_t chatId, std::vector<ChatMessage> messages, std::string clientId) {
  if (messages.empty()) co_return ForwardReply{};
  const int64_t source = messages.front().botId;
  std::vector<int64_t> ids = idsOf(messages);
  Api* home = &_api;
  std::function<async::Task<ForwardReply>()> request = [home, chatId, source, ids, clientId] {
    if (isGroupChat(chatId)) return MessagesApi::forwardToGroup(*home, chatId, source, ids, clientId);
    return MessagesApi::forward(*home, chatId, source, ids, clientId);
  };
  std::optional<std::string> key = std::move(clientId);
  co_return co_await _copied(std::move(key), std::move(request));
}

async::Task<ForwardReply> Outbox::saveToSavedReply(std::vector<ChatMessage> messages,
                                                   std::optional<std::string> clientId) {
  if (messages.empty()) co_return ForwardReply{};
  const int64_t source = messages.front().botId;
  // The server recognises a save from a person chat by its client id; other saves go without one.
  if (!clientId && _api.isPerson(source)) clientId = Api::newClientId();
  std::vector<int64_t> ids = idsOf(messages);
  Api* home = &_api;
  std::function<async::Task<ForwardReply>()> request = [home, source, ids, clientId] {
    return MessagesApi::saveToSaved(*home, source, ids, clientId);
  };
  co_return co_await _copied(std::move(clientId), std::move(request));
}

async::Task<ForwardReply> Outbox::_copied(std::optional<std::string> clientId,
                                          std::function<async::Task<ForwardReply>()> request) {
  const uint64_t g = _life.generation();
  const std::optional<int64_t> account = _links.account();
  ForwardReply reply = co_await _keyedRetry(std::move(clientId), std::move(request));
  // The caller still learns what an ended session's request made; the next session's history does not.
  if (!_life.current(g) || !_links.account() || _links.account() != account) co_return reply;
  for (const ChatMessage& copy : reply.messages) {
    _links.sawReads(copy.botId, ReadState{copy.id, 0, 0});
    _links.upsert(copy, false, std::string());
  }
  if (!reply.messages.empty()) _changed();
  co_return reply;
}

}  // namespace plimo
