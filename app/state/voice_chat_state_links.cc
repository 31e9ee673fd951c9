// The state's side of a voice chat: what the driver sends, reads and says goes through the state.

#include "app/state/chats/chats_state.h"
#include "app/state/voice_chat_state_links.h"

#include "app/localisation/localisation.h"
#include "app/state/account/account_prefs.h"
#include "app/state/history/history_state.h"
#include "app/state/voice/voice_state.h"
#include "app/state/voice_chat/voice_chat_state.h"
#include "app/state/voice_send/voice_outbox.h"

#include <stdexcept>
#include <utility>

namespace plimo {

// Returns the entry's client id, the same key clipFailed() later looks the clip up by. It
// completes once the queue has taken the clip, not once the server has it.
async::Task<std::string> VoiceChatStateLinks::sendClip(int64_t chatId, voice::RecordedClip clip) {
  // Both the sign-in generation and the account must match. An empty _accountId equals no user's
  // id, so such a links object refuses every clip.
  const bool same = !_state.disposed() && _state.generation() == _generation && _state.user() &&
                    _accountId == _state.user()->id;
  if (!same) {
    clip.releasePreview();
    const std::filesystem::path path = clip.path;
    co_await _state.voiceOutbox().clipFiles().remove(path);
    throw std::runtime_error("voice chat belongs to an earlier account");
  }
  // No reply target, no composer retry mode, and voice mode on: the last makes the outbox report
  // the settled entry back to the voice chat.
  VoiceOutbox::VoiceEntry entry =
      co_await _state.voiceOutbox().sendVoiceClip(chatId, std::move(clip), std::nullopt, false, true);
  co_return entry->clientId;
}

async::Task<void> VoiceChatStateLinks::speak(int64_t chatId, int64_t messageId, voice_chat::SpeechWindow window) {
  // Checked here and again after the reading, since the message may be deleted while it is being
  // read.
  if (_state.historyState().isDeleted(chatId, messageId)) throw voice_chat::ReadingDropped();
  ChatMessage message;
  bool found = false;
  if (auto h = _state._chatsState->windows().find(chatId); h != _state._chatsState->windows().end()) {
    for (const ChatMessage& m : h->second) {
      if (m.id == messageId) {
        message = m;
        found = true;
      }
    }
  }
  if (!found) {
    message.id = messageId;
    message.botId = chatId;
    message.fromBot = true;
  }
  const BotInfo* bot = _state.chatsState().bots().find(chatId);
  const std::string label = trf("Gọi thoại · {name}", {{"name", bot ? bot->name() : std::string()}});
  voice::Playable reading =
      voice::Playable::speech(message, 0, label, _state.accountPrefs().settings().ttsRate, true, std::move(window));
  // The reading is over once the player's requested item is no longer this one (it ended, was
  // stopped or was replaced); the message object tells it apart from another reading of the same.
  const ChatMessage* key = reading.chatMessage.get();
  voice::VoicePlayer& player = _state.playback().voicePlayer();
  // The key is only compared, never dereferenced, so it may outlast the message it points to.
  auto still = [&player, key] { return player.requested() && player.requested()->chatMessage.get() == key; };
  async::Deferred<void> over;
  // Disconnected however this step ends, a cancelled one included.
  struct Watch {
    sigc::connection c;
    ~Watch() { c.disconnect(); }
  } watch{player.signalChanged().connect([over, still]() mutable {
    if (!still()) over.resolve();
  })};
  // A failed play() is kept and rethrown below without waiting for the end of a reading that may
  // never have begun.
  std::exception_ptr failure;
  try {
    co_await player.play(std::move(reading));
  } catch (...) {
    failure = std::current_exception();
  }
  // Covers a reading that is already gone when play() returns; otherwise the wait could hang on a
  // change that no longer comes.
  if (!still()) over.resolve();
  if (!failure) co_await over.wait();
  if (failure) std::rethrow_exception(failure);
  if (_state.historyState().isDeleted(chatId, messageId)) throw voice_chat::ReadingDropped();
}

void VoiceChatStateLinks::say(const std::string& text) {
  if (!_state.disposed()) _state.warnings().emit(text);
}

// Asks only for a player already made. Null turns pause, resume and stop into no-ops, so they
// leave an ordinary voice message playing.
voice::VoicePlayer* VoiceChatStateLinks::_chatReading() const {
  voice::VoicePlayer* player = _state.playback().voicePlayerIfMade();
  if (!player || !player->requested() || !player->requested()->voiceMode) return nullptr;
  return player;
}

async::Task<void> VoiceChatStateLinks::pauseSpeaking() {
  if (voice::VoicePlayer* player = _chatReading()) co_await player->pause();
}

async::Task<void> VoiceChatStateLinks::resumeSpeaking() {
  if (voice::VoicePlayer* player = _chatReading()) co_await player->resume();
}

async::Task<void> VoiceChatStateLinks::stopSpeaking() {
  if (voice::VoicePlayer* player = _chatReading()) co_await player->stop();
}

void VoiceChatStateLinks::flushOutbox() {
  if (!_state.disposed()) _state.voiceOutbox().voiceQueue().kick(true);
}

// Unlike the controls above, this does not check for voice mode: it gives the segment of whatever
// the player holds, and 0 before a player exists.
int VoiceChatStateLinks::readingSegment() const {
  voice::VoicePlayer* player = _state.playback().voicePlayerIfMade();
  return player ? player->segment().value() : 0;
}

sigc::signal<void(bool)>& VoiceChatStateLinks::audible() { return _state.playback().voicePlayer().audible(); }

void VoiceChatStateLinks::setRoute(voice_chat::VoiceRoute route) {
  // The route change runs as a task of this object, so the caller does not wait for it.
  if (background) _tasks.add(background->setRoute(route));
}

std::function<void()> VoiceChatStateLinks::silenceNotifications() {
  if (_state.voiceChats().silenceNotifications) return _state.voiceChats().silenceNotifications();
  // An empty action lets the caller run the result without a check.
  return [] {};
}

// False does not mean delivered: it also covers an entry still waiting or sending, one the queue
// no longer knows, and a disposed state.
bool VoiceChatStateLinks::clipFailed(const std::string& clientId) const {
  if (_state.disposed()) return false;
  VoiceOutbox::VoiceEntry entry = _state.voiceOutbox().voiceQueue().byClientId(clientId);
  return entry && entry->state == voice::OutboxState::failed;
}

}  // namespace plimo
