#pragma once

// VoiceQueue: the one upload queue of the signed-in account's recorded voice messages. Every clip the
// person sends becomes an OutboxEntry that the queue keeps in memory, saves through the voice retry
// store and uploads through the send callback. Entries of one chat leave strictly one after another
// in `seq` order; chats run side by side. A temporary failure stops that chat's line and arms the one
// queue-wide back-off timer (3, 10, 30, then 60 s); a permanent failure marks the entry and lets the
// chat's later entries go. An entry whose first try was 540 s or more ago is first looked for on the
// server, so that a copy that already arrived is not uploaded again.
//
// Everything runs on the loop's thread. The queue owns its entries (shared with the callbacks, which
// may keep one across a wait) and every step it starts: destroying it cancels them.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/async/abort.h"
#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/records/chat_message.h"
#include "app/voice/outbox_entry.h"
#include "app/voice/voice_clip_files.h"
#include "app/voice/voice_retry_store.h"

namespace plimo::voice {

using Millis = async::Millis;

// A finished take as the queue takes it in: the clip file and the facts of the recording.
struct ClipToSend {
  std::string path;
  int64_t durationMs = 0;
  std::vector<int> waveform;  // 100 levels of 0 to 31
  std::string mime;           // "audio/ogg", "audio/mp4" or "audio/wav"
  std::string ext;            // "ogg", "m4a" or "wav"
};

// How a clip is to be sent: from the voice chat with a bot, as a reply, into a person chat.
struct VoiceAddOptions {
  bool voiceMode = false;
  std::optional<int64_t> replyTo;
  bool person = false;
};

// A new client id: 32 lower-case hexadecimal digits from a secure random source.
std::string newVoiceClientId();

// The text shown for an unsent entry: its stored problem text when it failed for good with one, else
// "Chưa gửi được".
std::string voiceOutboxProblem(const OutboxEntry& entry);

class VoiceQueue {
 public:
  using Entry = std::shared_ptr<OutboxEntry>;

  static constexpr Millis kFindAfter{540000};
  static constexpr Millis kFindPatience{320000};
  static constexpr Millis kBackoff[] = {Millis(3000), Millis(10000), Millis(30000), Millis(60000)};

  struct Callbacks {
    // Uploads and posts one entry; the trigger fires when the queue gives the try up or the entry is
    // settled otherwise.
    std::function<async::Task<ChatMessage>(Entry, async::AbortTrigger)> send;
    // Looks for a copy of the entry that already reached the server.
    std::function<async::Task<std::optional<ChatMessage>>(Entry)> find;
    Millis findPatience = kFindPatience;
    // The time limit of one send; uploadPatience when not given.
    std::function<Millis(const OutboxEntry&)> patience;
    // Shows the entry as a pending message in its chat; takes it away again.
    std::function<void(const Entry&)> stage;
    std::function<void(const Entry&)> unstage;
    // The entry is finished (sent, found, echoed, refused as deleted), with the server's message
    // when one came.
    std::function<void(const Entry&, const std::optional<ChatMessage>&)> delivered;
    // The entries or their states changed.
    std::function<void()> changed;
  };

  // The store, the clip files and the clock must outlive the queue.
  VoiceQueue(async::Clock& clock, VoiceRetryStore& store, VoiceClipFiles& clips, Callbacks callbacks);
  ~VoiceQueue();
  VoiceQueue(const VoiceQueue&) = delete;
  VoiceQueue& operator=(const VoiceQueue&) = delete;

  // Makes, stages and saves a new entry for the clip, then starts its chat. A failed save does not
  // stop it (the entry shows as not saved).
  async::Task<Entry> add(int64_t account, int64_t chat, const ClipToSend& clip, VoiceAddOptions options = {});
  // Starts a worker for every chat with entries; with `again` every temporarily failed entry first
  // becomes waiting.
  void kick(bool again = false);
  // Ends the waiting, sending or tried entry that the server echoed; true when one ended. An echo
  // that carries a client id ends only the entry of that id.
  bool echoed(const ChatMessage& message);
  // Takes an unsent entry out of its chat for `undoFor`; its record and clip go when that ends.
  void discard(const Entry& entry, Millis undoFor);
  // Puts a discarded entry back in order while its undo window lasts.
  void undo(const Entry& entry);
  // Re-arms one entry that is not being sent; resumes every temporarily failed one too.
  void retry(const Entry& entry);
  // Lets every entry of the chat go that is not being sent.
  void dropChat(int64_t chat);
  // Stops for good: nothing starts any more; discarded entries go at once. Entries still queued stay
  // in the outbox for the next start.
  void close();
  // Loads the account's saved entries and runs them.
  async::Task<void> restore(int64_t account);
  // Forgets the live entries without touching the saved outbox.
  void signedOut();
  // Deletes every live, discarded and saved entry of the account with its clip.
  async::Task<void> eraseAccount(int64_t account);

  // The first live entry with that client id; null when none.
  Entry byClientId(const std::string& clientId) const;
  std::vector<Entry> entries() const { return _entries; }
  std::optional<int64_t> account() const { return _account; }
  bool closed() const { return _closed; }

  // The time limit of one send: the clip uploaded at 2000 bytes per second at worst (a size of 0
  // counts as 8 bytes per millisecond of sound), at least the clip's length, plus 60 s.
  static Millis uploadPatience(const OutboxEntry& entry);

 private:
  struct Discarded {
    Entry entry;
    std::unique_ptr<async::Timer> timer;
  };

  async::Task<void> _run(int64_t chat);
  async::Task<bool> _try(Entry entry);
  void _wait();
  void _delivered(const Entry& entry, const std::optional<ChatMessage>& message);
  void _late(const Entry& entry, const ChatMessage& message);
  void _keep(const Entry& entry);
  void _forget(std::string clientId);
  void _letGo(const Entry& entry);
  async::Task<void> _letGoNow(Entry entry);
  async::Task<void> _saveQuietly(Entry entry);
  async::Task<ChatMessage> _sendWithin(Entry entry, async::AbortTrigger cancel, Millis limit);
  bool _live(const Entry& entry) const;
  void _sortBySeq();
  void _changed();

  async::Clock& _clock;
  VoiceRetryStore& _store;
  VoiceClipFiles& _clips;
  Callbacks _callbacks;

  std::optional<int64_t> _account;
  std::vector<Entry> _entries;
  std::set<int64_t> _running;
  std::map<std::string, Discarded> _discarded;
  std::map<const OutboxEntry*, async::AbortTrigger> _cancels;
  async::Timer _retryTimer;
  int _failureStreak = 0;
  bool _closed = false;
  // Declared last: destroyed first, so no step resumes into a queue that is half gone.
  async::TaskGroup _tasks{"voice queue"};
};

}  // namespace plimo::voice
