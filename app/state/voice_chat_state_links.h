#pragma once

// The state's side of one voice chat (VoiceChatLinks): the voice outbox, the voice player and the
// notices of the state, for the sign-in the voice chat began in. A clip of an earlier sign-in is
// deleted, never sent.

#include "app/async/task_group.h"
#include "app/state/app_state.h"
#include "app/voice/voice_player.h"
#include "app/voice_chat/voice_chat_background.h"
#include "app/voice_chat/voice_chat_links.h"

#include <cstdint>
#include <optional>
#include <string>

namespace plimo {

class VoiceChatStateLinks final : public voice_chat::VoiceChatLinks {
 public:
  VoiceChatStateLinks(AppState& state, uint64_t generation, std::optional<int64_t> accountId)
      : _state(state), _generation(generation), _accountId(accountId) {}

  // The background attached to the voice chat, for the route; may be null.
  voice_chat::VoiceChatBackground* background = nullptr;

  async::Task<std::string> sendClip(int64_t chatId, voice::RecordedClip clip) override;
  async::Task<void> speak(int64_t chatId, int64_t messageId, voice_chat::SpeechWindow window) override;
  void say(const std::string& text) override;
  async::Task<void> pauseSpeaking() override;
  async::Task<void> resumeSpeaking() override;
  async::Task<void> stopSpeaking() override;
  void flushOutbox() override;
  int readingSegment() const override;
  sigc::signal<void(bool)>& audible() override;
  void setRoute(voice_chat::VoiceRoute route) override;
  std::function<void()> silenceNotifications() override;
  bool clipFailed(const std::string& clientId) const override;

 private:
  // The player, when what it plays is a voice-chat reading; ordinary playback is left alone.
  voice::VoicePlayer* _chatReading() const;

  AppState& _state;
  uint64_t _generation;
  std::optional<int64_t> _accountId;
  async::TaskGroup _tasks{"voice chat"};
};

}  // namespace plimo
