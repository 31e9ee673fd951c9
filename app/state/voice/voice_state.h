#pragma once

// Playback of the account's sound: the one player of voice messages, audio files and read-aloud
// (made on first use, fed with sources of server files, read-aloud plans from the chat's server,
// the next unheard message and listened marks), the readings that failed and where, the speech
// voices the server offers, the device's barge-in choice, the transcripts of voice messages (asking
// again, the user's correction), the engines of chat videos, the application's sound output count
// and the microphone and output choice of this computer.
//
// Views that show only playback, voices or transcripts listen to `changes()` (with the state's core).
//
// No GTK here. Main thread only.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/async/clock.h"
#include "app/async/memo.h"
#include "app/async/observable_value.h"
#include "app/async/task.h"
#include "app/kit/json_read.h"
#include "app/records/account.h"
#include "app/records/bounded_records.h"
#include "app/records/chat_file.h"
#include "app/records/chat_message.h"
#include "app/records/user_settings.h"
#include "app/records/voice_list.h"
#include "app/state/chat_routing.h"
#include "app/state/state_life.h"
#include "app/voice/audio_devices.h"
#include "app/voice/video_engine.h"
#include "app/voice/voice_player.h"

namespace plimo {

class Api;
struct BotInfo;
class LocalStore;

// What playback needs of the rest of the state.
class VoiceLinks {
 public:
  // The signed-in account; null while signed out.
  virtual const Account* account() const = 0;
  // The account's settings in effect (read-aloud voice and rate).
  virtual UserSettings settings() const = 0;
  virtual const BotInfo* bot(int64_t chatId) const = 0;
  // The chat's loaded history; null when none is loaded.
  virtual const std::vector<ChatMessage>* history(int64_t chatId) const = 0;
  virtual bool isDeleted(int64_t chatId, int64_t messageId) const = 0;
  // The chat's voice message was heard to its end: its listened mark is set (and told).
  virtual void heard(int64_t chatId, int64_t messageId) = 0;
  // Shows a short notice to the user.
  virtual void warn(const std::string& text) = 0;
  virtual async::Task<void> saveVoiceSettings(Json changes) = 0;
  // A take of the composer holds the microphone.
  virtual bool micHeld() const = 0;
  virtual bool hasOpenChat(int64_t chatId) const = 0;
  // A transcript request's answer: the changed message, served by `servedBy` ("" for home), is taken
  // into the history (and told).
  virtual void takeTranscript(int64_t chatId, const ChatMessage& changed, const std::string& servedBy) = 0;
  // The voice settings kept on this device, in the order set.
  virtual const std::vector<std::pair<std::string, Json>>& localVoiceSettings() const = 0;

 protected:
  ~VoiceLinks() = default;
};

class VoiceState {
 public:
  // The folders whose recorded clips the player may play.
  struct Folders {
    std::filesystem::path data;
    std::filesystem::path cache;
  };

  // Everything given must outlive the service; `api` is the home server's client. The device's
  // barge-in choice starts loading at once.
  VoiceState(StateLife& life, ChatRouting& routing, VoiceLinks& links, Api& api, async::Clock& clock,
             LocalStore& keyValues, Folders folders);
  ~VoiceState();
  VoiceState(const VoiceState&) = delete;
  VoiceState& operator=(const VoiceState&) = delete;

  // Told after every change of read-aloud marks, the voice list or the barge-in choice.
  AreaNotifier& changes() { return _changes; }

  // ---- Voice playback ----
  // The one player of voice messages, audio files and read-aloud, made on first use.
  voice::VoicePlayer& voicePlayer();
  voice::VoicePlayer* voicePlayerIfMade() { return _voicePlayer.get(); }
  // The application's own sound outputs (the player's, voice samples', the video engine's).
  voice::AppAudioOutput& audioOutput() { return _audioOutput; }
  // The microphone and output choice of this computer, made and loaded on first use (a player or
  // the settings), so that nothing of it runs on the way to the first frame.
  voice::AudioDevices& audioDevices();
  // Makes the engine of the voice player; tests put one with a null output here before first use.
  std::function<std::unique_ptr<voice::MpvAudio>()> makeVoiceEngine;  // test seam
  // A further engine like the player's (the settings' test sound), following the chosen output.
  std::unique_ptr<voice::MpvAudio> newVoiceEngine() { return makeVoiceEngine ? makeVoiceEngine() : _defaultVoiceEngine(); }

  // ---- Chat videos ----
  // Makes the innermost engine of a chat video (the player); tests put one with a null output here.
  std::function<std::unique_ptr<voice::VideoEngine>()> makeVideoEngine;  // test seam
  // The engines of one playback of a video of chat `chatId`: the player, holding one of the
  // application's sound outputs while it plays and, for a chat on another origin, renewing its
  // short-lived passes. Throws when the player cannot be made.
  std::unique_ptr<voice::VideoEngine> videoEngineFor(int64_t chatId);
  // The address a video engine opens the file at, with the home origin's headers (another origin's
  // engine takes its own passes). Fails with ApiException as the server client does.
  async::Task<voice::PlaySource> videoSourceFor(ChatFile file);
  // Reads a bot message aloud from the segment its last reading failed at.
  async::Task<void> speak(ChatMessage message);
  bool canSpeak(const ChatMessage& message) const;
  bool speechFailed(const ChatMessage& message) const;
  // Grows on every read-aloud failure and when a failed mark is cleared; speaker buttons listen.
  int speechRevision() const { return _speechRevision; }
  async::Task<void> pausePlayback();
  async::Task<void> stopVoicePreview();
  std::string voiceSender(const ChatMessage& message) const;
  bool ttsOn() const;
  bool sttOn() const;
  // The next unheard voice message after `playable` in its chat; none in a person chat.
  std::optional<voice::Playable> nextUnheard(const voice::Playable& playable) const;
  // The voice settings kept on this device, in the order set.
  const std::vector<std::pair<std::string, Json>>& localVoiceSettings() const { return _links.localVoiceSettings(); }

  // ---- Speech voices and barge-in ----
  // Loads the server's voices; callers while one load runs share it. Never fails.
  async::Task<void> loadVoices();
  // The last loaded list; none until a load succeeded, and after sign-out.
  const std::optional<VoiceList>& voiceList() const { return _voiceList; }
  bool voiceListFailed() const { return _voiceListFailed; }
  // "Mira Sol · Nữ miền Bắc" for the chosen voice (the list's default for an unknown id).
  std::string voiceLabel(const std::string& id) const;
  // The voice's name, else the id itself.
  std::string voiceName(const std::string& id) const;
  // "female" or "male" by the voice's gender (of the loaded list, else the built-in one); none for
  // the aliases themselves.
  std::optional<std::string> _voiceAlias(const std::string& id) const;
  bool voiceBargeIn() const { return _bargeIn.value_or(false); }
  void setVoiceBargeIn(bool on);

  // ---- Speech voice fallback ----
  // "male" or "female" by the voice's gender ("female" for a voice the list does not know); none for
  // the aliases themselves.
  static std::optional<std::string> voiceAlias(const VoiceList& voices, const std::string& voice);

  // ---- Transcripts and staged voice playback ----
  // Asks the server to make the transcript again; nothing for a staged message. Failures reach the
  // caller. An answer that a later transcript request of the message overtook is dropped.
  async::Task<void> retryTranscript(ChatMessage message);
  // Saves the user's correction of an own, sent voice message's transcript; as retryTranscript.
  async::Task<void> editTranscript(ChatMessage message, std::string text);
  // A chat screen went away: unless the chat is still on a screen, closes a correction open in it
  // and forgets its unsaved text.
  void closeVoiceEditing(int64_t chatId);
  async::ObservableValue<std::optional<std::string>>& transcriptEditing() { return _editing; }
  std::map<std::string, std::string>& transcriptDrafts() { return _drafts; }
  // The local clip of a staged voice message, while its outbox entry still has one; none otherwise.
  std::optional<voice::PlaySource> voiceSourceFor(const voice::Playable& playable) const;
  // The clip path of a staged voice message's outbox entry; none when the entry is gone or has no
  // clip. Set by the voice sending side, which owns the outbox.
  std::function<std::optional<std::string>(const ChatMessage&)> stagedVoiceClip;

  // ---- What the rest of the state hands in ----
  // Messages of the chat were deleted or cleared: the player stops on one, and a correction open on
  // one closes ("Tin đã bị xoá.").
  void dropInUse(int64_t chatId, const std::set<int64_t>& messageIds);
  // The sign-out forgets the read-aloud marks, the voice list and the transcripts' corrections and
  // requests; the change is owed to the caller's notification.
  void forgetMarks();
  // The sign-out's end of the player: it stops (a stuck one is replaced) and forgets its places.
  async::Task<void> forgetPlayer();
  // The state goes: the sound output count goes quiet first (the player's output ends with it, and
  // nobody is told any more).
  void silence();
  // Then the player goes, and the device choice after it (the player's engine detaches from it).
  void dispose();

 private:
  async::Task<voice::SpeechPlan> _speechPlan(voice::Playable playable);
  void _speechError(const voice::Playable& playable, std::exception_ptr error);
  void _heardVoice(const voice::Playable& playable);
  async::Task<voice::PlaySource> _voiceSource(voice::Playable playable);
  std::unique_ptr<voice::MpvAudio> _defaultVoiceEngine();
  async::Task<void> _stopVoicePlayerForSignOut();
  async::Task<void> _loadBargeIn();
  // Sends one transcript request of message `id` and takes its answer unless a later one overtook it.
  async::Task<void> _transcriptCall(int64_t chat, int64_t id, std::function<async::Task<ChatMessage>(Api&)> request);

  StateLife& _life;
  ChatRouting& _routing;
  VoiceLinks& _links;
  Api& _api;
  async::Clock& _clock;
  LocalStore& _keyValues;
  const Folders _folders;
  AreaNotifier _changes;

  // Set by the first sign-out of the run: a player made later restores no places.
  bool _forgotten = false;
  // Message keys ("<chat>:<message>") whose read-aloud failed, that the server said have nothing to
  // read, and the segment each reading failed at last.
  BoundedSet<std::string> _speechFailed;
  BoundedSet<std::string> _speechNoText;
  BoundedMap<std::string, int> _speechFailedAt;
  int _speechRevision = 0;
  std::optional<VoiceList> _voiceList;
  bool _voiceListFailed = false;
  async::Memo<void> _voiceListLoad;
  // The device's barge-in choice; none until read or set.
  std::optional<bool> _bargeIn;

  // The key ("<chat>:<message>") of the voice message whose transcript the user corrects; none when
  // no correction is open. The voice bubble reads and sets it.
  async::ObservableValue<std::optional<std::string>> _editing;
  // Corrected texts not saved yet, by message key; the voice bubble keeps them here.
  std::map<std::string, std::string> _drafts;
  // The number of the latest transcript request still under way, by message key: an answer to an
  // earlier request is stale.
  std::map<std::string, uint64_t> _latest;
  uint64_t _requests = 0;

  // The sound output count, the device choice and the player: the player goes first.
  voice::AppAudioOutput _audioOutput;
  std::unique_ptr<voice::AudioDevices> _audioDevices;
  std::unique_ptr<voice::VoicePlayer> _voicePlayer;
};

}  // namespace plimo
