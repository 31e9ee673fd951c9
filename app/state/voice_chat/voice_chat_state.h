#pragma once

// The voice chat with a bot: when one may run, the one start at a time (the last request wins), the
// parts it is made of (the driver over the state's voice outbox, voice player and notices, its
// microphone, cue player and background), keeping the running driver in step with the settings, the
// chat's messages, typing, deliveries and the home connection, and its end.
//
// Views that show only the voice chat listen to `changes()` (with the state's core).
//
// No GTK here. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <sigc++/connection.h>

#include "app/async/clock.h"
#include "app/async/observable_value.h"
#include "app/async/task.h"
#include "app/records/account.h"
#include "app/records/chat_message.h"
#include "app/records/user_settings.h"
#include "app/state/state_life.h"
#include "app/voice/mpv_audio.h"
#include "app/voice/recorder.h"

namespace plimo {
class Api;
class VoiceState;
struct BotInfo;
}  // namespace plimo

namespace plimo::voice {
class VoiceClipFiles;
}  // namespace plimo::voice

namespace plimo::voice_chat {
class VoiceChatBackground;
class VoiceChatDriver;
class VoiceChatLinks;
}  // namespace plimo::voice_chat

namespace plimo {

namespace app_state {
struct VoiceChatArea;
}  // namespace app_state

// What the voice chat needs of the rest of the state.
class VoiceChatsLinks {
 public:
  // The signed-in account; null while signed out.
  virtual const Account* account() const = 0;
  virtual UserSettings settings() const = 0;
  virtual const BotInfo* bot(int64_t chatId) const = 0;
  virtual bool isSaved(int64_t chatId) const = 0;
  virtual bool isBlocked(int64_t chatId) const = 0;
  // A room call is joining, waiting for its key, on or reconnecting: it holds the microphone.
  virtual bool roomBusy() const = 0;
  virtual bool homeSocketUp() const = 0;
  // A take of the composer holds the microphone; stopTake() ends it for review.
  virtual bool micHeld() const = 0;
  virtual async::Task<void> stopTake() = 0;
  // The one clip folder of the recorder and the voice queue.
  virtual voice::VoiceClipFiles& clipFiles() = 0;
  // The state's side of one voice chat, for the sign-in `generation` of `accountId`.
  virtual std::unique_ptr<voice_chat::VoiceChatLinks> chatLinks(uint64_t generation, int64_t accountId,
                                                                voice_chat::VoiceChatBackground* background) = 0;
  // Calls `changed` after every change the whole state tells.
  virtual sigc::connection onStateChanged(std::function<void()> changed) = 0;

 protected:
  ~VoiceChatsLinks() = default;
};

class VoiceChatState {
 public:
  // Everything given must outlive the service; `api` is the home server's client.
  VoiceChatState(StateLife& life, VoiceChatsLinks& links, VoiceState& playback, Api& api, async::Clock& clock);
  ~VoiceChatState();
  VoiceChatState(const VoiceChatState&) = delete;
  VoiceChatState& operator=(const VoiceChatState&) = delete;

  // Told when a voice chat started or ended.
  AreaNotifier& changes() { return _changes; }

  // Starts a voice chat with the chat's bot; while a start runs only the newest chat asked for is
  // remembered (the last request wins). Completes when the start, and any asked for meanwhile, ended.
  async::Task<void> startVoiceChat(int64_t chatId);
  void endVoiceChat();
  bool canVoiceChat(int64_t chatId) const;
  bool voiceChatOn() const;
  bool voiceChatBusy() const;
  // The running voice chat; null when none runs.
  voice_chat::VoiceChatDriver* voiceChat() const;
  // The chat whose voice chat runs (not ended); none otherwise.
  std::optional<int64_t> voiceChatIn() const;
  // A voice chat runs and its view is minimised to the floating bar.
  async::ObservableValue<bool>& voiceChatMinimized();
  // The voice chat's microphone recorder and cue player; tests replace them before a start.
  voice::RecorderBackendFactory makeVoiceChatRecorder;
  std::function<std::unique_ptr<voice::MpvAudio>()> makeCueEngine;  // test seam
  // Mutes the sound of desktop notifications until the returned action runs; set by the desktop.
  std::function<std::function<void()>()> silenceNotifications;

  // ---- What the rest of the state hands in ----
  // A message of the server, new or edited.
  void heard(const ChatMessage& message, bool edited);
  void typing(int64_t chatId, const std::string& status);
  // A clip of the voice chat was delivered (or found gone: no message).
  void delivered(const std::string& clientId, const std::optional<ChatMessage>& message);
  // The account signs out: a running voice chat ends and no start asked for follows.
  void signedOut();
  // A room call was joined: a start going on gives up, a start asked for is forgotten, and a
  // running voice chat ends.
  void endForRoom();
  // The state goes: the running voice chat is dropped and its closing work cancelled.
  void dispose();

 private:
  app_state::VoiceChatArea& _voiceChatArea();
  async::Task<void> _voiceChatStartLoop(uint64_t startId);
  async::Task<void> _startVoiceChat(int64_t chatId);
  void _syncVoiceChat();
  void _voiceChatEnded(voice_chat::VoiceChatDriver* driver);

  StateLife& _life;
  VoiceChatsLinks& _links;
  VoiceState& _playback;
  Api& _api;
  async::Clock& _clock;
  AreaNotifier _changes;
  // Shared with the running chat's steps and its end callback, which outlive nothing of it.
  std::shared_ptr<app_state::VoiceChatArea> _parts;
};

}  // namespace plimo
