#pragma once

// What a voice chat needs of the rest of the application: sending clips through the voice outbox,
// reading bot replies aloud through the voice player, notices, and the system's audio route. The
// application state implements it; tests give a fake.

#include "app/async/task.h"
#include "app/voice/recorder.h"

#include <sigc++/signal.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

namespace plimo::voice_chat {

enum class VoiceRoute { speaker, headset, earpiece };

// The message being read was, or became, deleted.
class ReadingDropped : public std::runtime_error {
 public:
  ReadingDropped() : std::runtime_error("ReadingDropped") {}
};

// Called by the voice player once with the message's segment count; answers (start, end).
using SpeechWindow = std::function<std::pair<int, int>(int)>;

class VoiceChatLinks {
 public:
  virtual ~VoiceChatLinks() = default;

  // Hands the clip to the voice outbox in voice-chat mode; answers its client id. Fails when the chat
  // belongs to an earlier sign-in (the clip is then deleted).
  virtual async::Task<std::string> sendClip(int64_t chatId, voice::RecordedClip clip) = 0;
  // Reads the message aloud; completes when the reading is over. Throws ReadingDropped.
  virtual async::Task<void> speak(int64_t chatId, int64_t messageId, SpeechWindow window) = 0;
  virtual void say(const std::string& text) = 0;
  // Act on the voice player's voice-chat reading only.
  virtual async::Task<void> pauseSpeaking() = 0;
  virtual async::Task<void> resumeSpeaking() = 0;
  virtual async::Task<void> stopSpeaking() = 0;
  virtual void flushOutbox() = 0;
  // The segment the voice player reads now.
  virtual int readingSegment() const = 0;
  // Whether the voice player makes sound, as changes.
  virtual sigc::signal<void(bool)>& audible() = 0;
  virtual void setRoute(VoiceRoute route) = 0;
  // Mutes the sound of desktop notifications until the returned action runs.
  virtual std::function<void()> silenceNotifications() = 0;
  // Whether the voice outbox gave up the clip of this client id.
  virtual bool clipFailed(const std::string& clientId) const = 0;
};

}  // namespace plimo::voice_chat
