// Transcripts of voice messages: asking the server again, saving the user's correction, closing a
// correction whose chat left the screen; and the local clip a staged voice message plays from.

#include <charconv>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "app/api/media_api.h"
#include "app/state/app_state.h"
#include "app/state/history/history_state.h"
#include "app/state/app_state_internal.h"

namespace plimo {

async::Task<void> AppState::retryTranscript(ChatMessage message) {
  // A staged copy has no id on the server yet.
  if (message.pending) co_return;
  const int64_t chat = message.botId;
  const int64_t id = message.id;
  std::function<async::Task<ChatMessage>(Api&)> retrying = [chat, id](Api& api) {
    return MediaApi::retryTranscript(api, chat, id);
  };
  co_await _transcriptCall(chat, id, std::move(retrying));
}

async::Task<void> AppState::editTranscript(ChatMessage message, std::string text) {
  if (message.fromBot || message.pending) co_return;
  const int64_t chat = message.botId;
  const int64_t id = message.id;
  std::function<async::Task<ChatMessage>(Api&)> editing = [chat, id, text = std::move(text)](Api& api) {
    return MediaApi::editTranscript(api, chat, id, text);
  };
  co_await _transcriptCall(chat, id, std::move(editing));
}

async::Task<void> AppState::_transcriptCall(int64_t chat, int64_t id,
                                            std::function<async::Task<ChatMessage>(Api&)> request) {
  const uint64_t g = _session.generation;
  const std::string key = voice::Playable::keyOf(chat, id);
  const uint64_t mine = ++_transcripts.requests;
  _transcripts.latest[key] = mine;
  // Only the latest request of a message clears its mark; an earlier one finds it taken.
  auto settle = [this, key, mine] {
    auto found = _transcripts.latest.find(key);
    const bool latest = found != _transcripts.latest.end() && found->second == mine;
    if (latest) _transcripts.latest.erase(found);
    return latest;
  };
  std::pair<ChatMessage, std::string> answered;
  try {
    answered = co_await routedAt(chat, std::move(request));
  } catch (...) {
    settle();
    throw;
  }
  // A request sent after this one saw the server later: its answer is the one that holds, even
  // when this one arrives last.
  if (!settle() || !_current(g)) co_return;
  auto& [changed, servedBy] = answered;
  confirmStoreHome(chat, servedBy);
  _upsert(changed, false, servedBy);
  notifyListeners();
}

void AppState::closeVoiceEditing(int64_t chatId) {
  if (disposed() || _historyState->hasOpenChat(chatId)) return;
  const std::optional<std::string> editing = _transcripts.editing.value();
  if (!editing || !editing->starts_with(std::to_string(chatId) + ":")) return;
  _transcripts.drafts.erase(*editing);
  _transcripts.editing.set(std::nullopt);
}

void AppState::_dropInUse(int64_t chatId, const std::set<int64_t>& messageIds) {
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
  const std::optional<std::string> editing = _transcripts.editing.value();
  const std::string prefix = std::to_string(chatId) + ":";
  if (editing && editing->starts_with(prefix)) {
    int64_t id = 0;
    const std::string rest = editing->substr(prefix.size());
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
    if (error == std::errc() && end == rest.data() + rest.size() && messageIds.contains(id)) {
      _transcripts.drafts.erase(*editing);
      _transcripts.editing.set(std::nullopt);
      _warnings.emit(std::string(tr("Tin đã bị xoá.")));
    }
  }
  // A transcript still being made for a message that went will never arrive.
  auto window = _chats.history.find(chatId);
  if (window == _chats.history.end()) return;
  for (ChatMessage& message : window->second) {
    if (!messageIds.contains(message.id) || !message.file || !message.file->voice) continue;
    if (message.file->voice->transcript.status == "pending") message.file->voice->transcript = Transcript::off();
  }
}

void AppState::_forgetTranscripts() {
  _transcripts.editing.set(std::nullopt);
  _transcripts.drafts.clear();
  // Requests of the signed-out account still under way find no mark and drop their answers.
  _transcripts.latest.clear();
}

std::optional<voice::PlaySource> AppState::voiceSourceFor(const voice::Playable& playable) const {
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
