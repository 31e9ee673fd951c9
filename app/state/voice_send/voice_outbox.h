#pragma once

// Voice messages from the composer to the server: the one recording session of the record bars,
// the queue of recorded clips with its outbox on this device and the pending messages it stages,
// the hand-over of a record bar's take, and the retry runs of voice messages sent from the composer.
//
// Views that show only the voice outbox (and the core) listen to `changes()`.
//
// No GTK here. Main thread only.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/records/chat_message.h"
#include "app/state/state_life.h"
#include "app/voice/recorder.h"
#include "app/voice/voice_upload_queue.h"

namespace plimo {

class AppEnvironment;
class Api;
class ApiException;
class ChatRouting;
class IncomingFile;
class SendRetry;
class StoreUpload;

namespace voice {
class AudioDevices;
class FileVoiceOutbox;
class VoiceSession;
}  // namespace voice

// What the voice outbox needs of the rest of the state: the account, the chats its pending messages
// show in and the chat's send chain, the file sends' uploaders and limits, the voice player and the
// voice chat.
struct VoiceOutboxLinks {
  virtual ~VoiceOutboxLinks() = default;
  // None while nobody is signed in.
  virtual std::optional<int64_t> voiceAccount() const = 0;
  // Whether the chat is a person chat of the home client, and the note that it is one.
  virtual bool isPerson(int64_t chat) = 0;
  virtual void notePerson(int64_t chat) = 0;
  virtual bool groupFilesOn() const = 0;
  // Throws the group-files refusal in a group without group files.
  virtual void checkGroupFiles(int64_t chat) const = 0;
  virtual bool canRetryFiles(int64_t chat) const = 0;
  // The chat's history shows the message with this id.
  virtual bool showsMessage(int64_t chat, int64_t messageId) const = 0;
  // The id of a new staged message.
  virtual int64_t nextStagedId() = 0;
  // A staged message shows in (or leaves) its chat; a sent one settles there.
  virtual void showStaged(const ChatMessage& message) = 0;
  virtual void dropStaged(const ChatMessage& message) = 0;
  virtual void sentVoice(const ChatMessage& message) = 0;
  // The file store upload with this id is forgotten by every uploader.
  virtual void forgetStoreUpload(const std::string& uploadId) = 0;
  // Runs `step` after the chat's earlier sends; the sends' life ends with the sign-out's reset.
  virtual async::Task<void> chainSend(int64_t chat, std::function<async::Task<void>()> step) = 0;
  virtual std::weak_ptr<int> sendsLife() = 0;
  // A chat showing an older window is brought back to its newest messages.
  virtual bool showsOlderWindow(int64_t chat) const = 0;
  virtual async::Task<void> reopenNewest(int64_t chat) = 0;
  virtual bool hasFileStore() const = 0;
  virtual int64_t largestFile() const = 0;
  virtual StoreUpload& storeUpload(Api& api) = 0;
  virtual bool voiceAutoText() const = 0;
  virtual void warn(const std::string& text) = 0;
  // The group-files refusal: 400 "group_files_unsupported".
  virtual ApiException groupFilesRefusal() const = 0;
  // A voice chat's clip left the outbox (sent, or given up without a message).
  virtual void voiceChatDelivered(const std::string& clientId, const std::optional<ChatMessage>& message) = 0;
  // The clip of a staged voice message, for the player.
  virtual void playStagedFrom(std::function<std::optional<std::string>(const ChatMessage&)> clipOf) = 0;
  virtual voice::AudioDevices& audioDevices() = 0;
  virtual async::Task<void> pausePlayback() = 0;
  virtual async::Task<void> stopVoicePreview() = 0;
};

class VoiceOutbox {
 public:
  using Millis = async::Millis;
  using VoiceEntry = voice::VoiceQueue::Entry;
  // Undo window of a discarded voice message.
  static constexpr Millis kVoiceUndo{5000};
  // Time limit of the page read that looks for a voice message the server already has.
  static constexpr Millis kVoiceLookupLimit{20000};

  // Everything given must outlive the service.
  VoiceOutbox(StateLife& life, ChatRouting& routing, AppEnvironment& environment, VoiceOutboxLinks& links);
  ~VoiceOutbox();
  VoiceOutbox(const VoiceOutbox&) = delete;
  VoiceOutbox& operator=(const VoiceOutbox&) = delete;

  // Told after every change of the voice outbox.
  AreaNotifier& changes() { return _changes; }

  // ---- Voice recording (voice_record.cc) ----
  // The composer's recording session, made on first use over the device choice. A take pauses what
  // plays, and the voice player starts nothing while a take holds the microphone.
  voice::VoiceSession& voice();
  voice::VoiceSession* voiceIfMade() { return _voiceSession.get(); }
  // Makes each take's recorder; tests put a scripted one here before first use.
  voice::RecorderBackendFactory makeRecorderBackend;
  // The one clip folder of the recorder, the voice queue and the voice chat's microphone, made on
  // first use.
  voice::VoiceClipFiles& clipFiles();

  // ---- Voice message sending (voice_outbox.cc) ----
  // The one queue of recorded voice messages, made on first use with its outbox on this device.
  voice::VoiceQueue& voiceQueue();
  // Queues a recorded clip as a voice message of the chat: it shows at once as a pending message and
  // leaves after the chat's earlier voice messages. A group without group files fails at once with
  // the group-files refusal; fails when nobody is signed in.
  // With `retryTemporary` (the composer's, in a chat whose files may be retried) each try is a retry
  // run; clips of the voice chat (`voiceMode`) never are.
  async::Task<VoiceEntry> sendVoiceClip(int64_t chatId, voice::ClipToSend clip,
                                        std::optional<int64_t> replyTo = std::nullopt, bool retryTemporary = false,
                                        bool voiceMode = false);
  // The recorder's take, whose listen-back view lets go of the clip first.
  async::Task<VoiceEntry> sendVoiceClip(int64_t chatId, voice::RecordedClip clip,
                                        std::optional<int64_t> replyTo = std::nullopt, bool retryTemporary = false,
                                        bool voiceMode = false);
  // What became of a take sent from a record bar: its outbox entry (null when there was nothing to
  // send), or why the hand-over failed; the take is then back for review.
  struct VoiceTakeSent {
    VoiceEntry entry;
    std::optional<std::string> problem;
  };
  // Sends the chat's take: the live take is finished, else its held clip is taken. It runs on the
  // state, so a screen that goes meanwhile loses nothing: the take ends in the voice outbox or back
  // for review.
  async::Task<VoiceTakeSent> sendVoiceTake(int64_t chatId, std::optional<int64_t> replyTo);
  // A take of the chat is on its way to the voice outbox.
  bool voiceTakeSending(int64_t chatId) const { return _voiceTakesSending.count(chatId) > 0; }
  // Settles once no take of a record bar is on its way to the voice outbox; nothing when none is.
  std::optional<async::Deferred<void>> voiceTakesHandedOver();
  // The unsent entry behind a pending voice message; null when none.
  VoiceEntry outboxFor(const ChatMessage& message) const;
  bool canDiscardVoice(const ChatMessage& message) const;
  // Takes the unsent voice message out of its chat for `undoFor`; the entry, or null when nothing was
  // discarded.
  VoiceEntry discardVoice(const ChatMessage& message, Millis undoFor = kVoiceUndo);
  void undoDiscardVoice(const VoiceEntry& entry);
  // Sends an unsent voice message again; in a group without group files it says why it cannot.
  void retryVoice(const ChatMessage& message);
  // The pending message of each unsent voice entry, by client id.
  const std::map<std::string, ChatMessage>& stagedVoice() const { return _staged; }

  // ---- Voice retry from the composer (voice_retry.cc) ----
  // True while a retry run or lookup of the unsent voice message shown by `message` is going on.
  bool voiceRetryActive(const ChatMessage& message) const;
  // The entry's retry run waits between its tries (read by the tests of the run's pauses).
  bool voiceRetryPausing(const VoiceEntry& entry) const;  // test seam

  // ---- What the state tells the voice outbox ----
  // The account's saved voice messages come back once it is entered.
  void restoreVoice();
  // Sign-out: the runs end, the queue forgets the live entries, the outbox keeps them.
  void voiceSignedOut();
  // An own voice message new from the server settles the entry it echoes.
  void voiceEchoed(const ChatMessage& message);
  // The home connection came back or the application came to the front: voice messages that failed
  // for now go again without waiting for the back-off.
  void wakeVoiceQueue();
  // The state's end: the runs end and the queue stops.
  void closeVoiceQueue();
  // The chat went: its voice uploads and a recording held for it go with it.
  void dropChat(int64_t chat);

 private:
  // One retry run of a voice message sent from the composer (voice_retry.cc).
  struct VoiceRun;
  using VoiceRunPtr = std::shared_ptr<VoiceRun>;

  // ---- Sending (voice_outbox.cc) ----
  void _stageVoice(const VoiceEntry& entry);
  void _unstageVoice(const VoiceEntry& entry);
  async::Task<ChatMessage> _sendQueuedVoice(VoiceEntry entry, async::AbortTrigger cut);
  async::Task<ChatMessage> _uploadVoice(VoiceEntry entry, async::AbortTrigger cut, std::function<void()> check);
  async::Task<std::optional<ChatMessage>> _findSentVoice(VoiceEntry entry);
  void _voiceDelivered(const VoiceEntry& entry, const std::optional<ChatMessage>& message);
  void _voiceChanged();
  bool _holdUnsupportedGroupVoice(const VoiceEntry& entry);
  // The clip through the file store, its receipt posted as the voice message; falls back to the
  // direct upload when the store cannot take it.
  async::Task<ChatMessage> _sendStoreVoice(Api& api, VoiceEntry entry, std::shared_ptr<IncomingFile> file,
                                           async::AbortTrigger abort, std::function<void()> check, bool automatic);
  async::Task<ChatMessage> _directVoice(VoiceEntry entry, async::AbortTrigger abort);
  // The entry's clip read into memory, as the file the store and the older route take.
  std::shared_ptr<IncomingFile> _voiceFile(const VoiceEntry& entry);
  // 413 "Tệp vượt kích thước cho phép." for a clip above the account's largest file.
  void _checkVoiceSize(const IncomingFile& file) const;
  // The older route: the clip sent as a file of the chat, with the entry's reply target and client id.
  async::Task<std::vector<ChatMessage>> _voiceAsFile(const VoiceEntry& entry, std::shared_ptr<IncomingFile> file);
  // The voice message among what the older route answered (the first); the others are recorded as sent.
  ChatMessage _voiceOfFileSend(const std::vector<ChatMessage>& messages);
  // Saves the entry (its upload state changed); a failed save is logged and leaves it unsaved.
  async::Task<void> _keepVoiceEntry(VoiceEntry entry);

  // ---- The take (voice_take.cc) ----
  async::Task<void> _sendVoiceTake(int64_t chatId, std::optional<int64_t> replyTo,
                                   async::Deferred<VoiceTakeSent> result);

  // ---- Retry runs (voice_retry.cc) ----
  async::Task<ChatMessage> _sendComposerVoice(VoiceEntry entry, async::AbortTrigger cut);
  async::Task<ChatMessage> _composerVoiceAttempt(VoiceEntry entry, VoiceRunPtr run);
  async::Task<ChatMessage> _composerVoiceFile(VoiceEntry entry, VoiceRunPtr run);
  async::Task<std::optional<ChatMessage>> _findComposerVoice(VoiceEntry entry);
  void _voiceStoreProgress(const VoiceEntry& entry);
  Millis _voiceRetryRemaining(const VoiceEntry& entry);
  void _lateVoice(const VoiceEntry& entry, const ChatMessage& message);
  // Records the failure that ended a run or lookup and persists the held mark, unless it was cancelled
  // or the entry is no longer this account's live entry.
  async::Task<void> _holdFailedVoice(VoiceEntry entry, std::exception_ptr failure);
  // Clears the held mark, then gives the entry back to the queue (`undo`: from its discard).
  async::Task<void> _releaseVoice(VoiceEntry entry, bool undo, bool released);
  void _wakeVoiceRetries();
  void _cancelVoiceRetries();
  // The entry is this account's, the state still there.
  bool _ours(const VoiceEntry& entry) const;

  StateLife& _life;
  ChatRouting& _routing;
  AppEnvironment& _environment;
  VoiceOutboxLinks& _links;
  AreaNotifier _changes;

  // The clip folder, then the recording session over it: the session (and its device watch) goes first.
  std::unique_ptr<voice::VoiceClipFiles> _voiceClips;
  std::unique_ptr<voice::VoiceSession> _voiceSession;
  std::multiset<int64_t> _voiceTakesSending;
  // Settled when the last of those takes is handed over (voiceTakesHandedOver()).
  std::vector<async::Deferred<void>> _voiceTakesWaited;

  // The queue and what it leans on, made on first use in this order.
  std::unique_ptr<voice::FileVoiceOutbox> _outbox;
  std::unique_ptr<voice::VoiceRetryStore> _retryStore;
  std::unique_ptr<voice::VoiceQueue> _queue;
  // The staged message of each unsent entry, by client id.
  std::map<std::string, ChatMessage> _staged;

  // Voice messages sent from the composer: each try is a retry run with a renewable budget, and a run
  // that gives up holds its entry as failed until the person acts.
  // True only while sendVoiceClip hands its clip to the queue: the entry staged then takes the mode.
  bool _nextRetryMode = false;
  // The retry policy of each entry's run or lookup going on now.
  std::map<VoiceEntry, std::shared_ptr<SendRetry>> _retries;
  // The failure that ended an entry's last run; the change callback shows it as failed for good.
  std::map<VoiceEntry, std::exception_ptr> _failures;
  // When an entry's budget ends (monotonic ms); kept from a lookup into the send that follows.
  std::map<VoiceEntry, int64_t> _deadlines;
  // Older-route file sends in flight per entry, and a token naming the latest one (same keys).
  std::map<VoiceEntry, int> _fileSends;
  std::map<VoiceEntry, std::shared_ptr<int>> _fileSendTokens;
  // Entries that come back failed for good when they are staged again.
  std::set<VoiceEntry> _held;
};

}  // namespace plimo
