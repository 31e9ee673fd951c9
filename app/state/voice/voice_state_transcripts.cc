// Transcripts of voice messages: asking the server again, saving the user's correction, closing a
// correction whose chat left the screen; and the local clip a staged voice message plays from.

#include "app/state/voice/voice_state.h"

#include <charconv>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "app/api/media_api.h"
#include "app/localisation/localisation.h"

namespace plimo {

async::Task<void> VoiceState::retryTranscript(ChatMessage message) {
  // A staged copy has no id on the server yet.
  if (message.pending) co_return;
  const int64_t chat = message.botId;
  const int64_t id = message.id;
  std::function<async::Task<ChatMessage>(Api&)> retrying = [chat, id](Api& api) {
    return MediaApi::retryTranscript(api, chat, id);
  };
  co_await _transcriptCall(chat, id, std::move(retrying));
}

async::Task<void> VoiceState::editTranscript(ChatMessage message, std::string text) {
  if (message.fromBot || message.pending) co_return;
  const int64_t chat = message.botId;
  const int64_t id = message.id;
  std::function<async::Task<ChatMessage>(Api&)> editing = [chat, id, text = std::move(text)](Api& api) {
    return MediaApi::editTranscript(api, chat, id, text);
  };
  co_await _transcriptCall(chat, id, std::move(editing));
}

async::Task<void> VoiceState::_transcriptCall(int64_t chat, int64_t id,
                                              std::function<async::Task<ChatMessage>(Api&)> request) {
  const uint64_t g = _life.generation();
  const std::string key = voice::Playable::keyOf(chat, id);
  const uint64_t mine = ++_requests;
  _latest[key] = mine;
  // Only the latest request of a message clears its mark; an earlier one finds it taken.
  auto settle = [this, key, mine] {
    auto found = _latest.find(key);
    const bool latest = found != _latest.end() && found->second == mine;
    if (latest) _latest.erase(found);
    return latest;
  };
  std::pair<ChatMessage, std::string> answered;
  try {
    answered = co_await _routing.routedValue<ChatMessage>(chat, std::move(request));
  } catch (...) {
    settle();
    throw;
  }
  // A request sent after this one saw the server later: its answer is the one that holds, even
  // when this one arrives last.
  if (!settle() || !_life.current(g)) co_return;
  _links.takeTranscript(chat, answered.first, answered.second);
}

void VoiceState::closeVoiceEditing(int64_t chatId) {
  if (_life.disposed() || _links.hasOpenChat(chatId)) return;
  const std::optional<std::string> editing = _editing.value();
  if (!editing || !editing->starts_with(std::to_string(chatId) + ":")) return;
  _drafts.erase(*editing);
  _editing.set(std::nullopt);
}

void VoiceState::dropInUse(int64_t chatId, const std::set<int64_t>& messageIds) {
  if (messageIds.empty()) return;
  // What plays, or is about to, stops when its message went (previews belong to no message).
  if (_voicePlayer) {
    auto deleted = [&](const voice::Playable* item) {
      return item != nullptr && item->kind != voice::PlayableKind::preview && item->chatId == chatId &&
             messageIds.contains(item->messageId);
    };
    if (deleted(_voicePlayer->current()) || deleted(_voicePlayer->requested())) {
      async::spawn(_voicePlayer->stop(), "voice player");
    }
  }
  // A correction open on a deleted message closes, and says why.
  const std::optional<std::string> editing = _editing.value();
  const std::string prefix = std::to_string(chatId) + ":";
  if (editing && editing->starts_with(prefix)) {
    int64_t id = 0;
    const std::string rest = editing->substr(prefix.size());
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
    if (error == std::errc() && end == rest.data() + rest.size() && messageIds.contains(id)) {
      _drafts.erase(*editing);
      _editing.set(std::nullopt);
      _links.warn(std::string(tr("Tin đã bị xoá.")));
    }
  }
}

std::optional<voice::PlaySource> VoiceState::voiceSourceFor(const voice::Playable& playable) const {
  const ChatMessage* message = playable.chatMessage.get();
  if (playable.kind != voice::PlayableKind::voice || message == nullptr || !message->pending || !stagedVoiceClip) {
    return std::nullopt;
  }
  std::optional<std::string> clip = stagedVoiceClip(*message);
  if (!clip || clip->empty()) return std::nullopt;
  // A local file: no request headers, read whole.
  return voice::PlaySource{*clip, {}, false};
}

}  // namespace plimo
