#pragma once

// The voice outbox as the voice queue sees it, with two more facts per entry that survive a restart:
//  - the composer mark: the message was recorded in the composer's retry mode, so it is sent under a
//    retry window and looked for before it is sent again;
//  - the held mark: its send was stopped for good and must not start again on its own.
// The marks live in the device key-value store under
// "plimochat.voice_retry.composer.<account>.<client id>" and "plimochat.voice_retry.held.<account>.<client id>";
// a mark is set when its value is exactly "1" and cleared by writing "".
//
// Changes of one entry run strictly in call order (a hold followed by a remove never leaves a held
// mark behind); changes of different entries do not wait for each other.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/net/local_store.h"

namespace plimo {

enum class OutboxState { waiting, sending, failed };

// One unsent voice message of the durable voice outbox (the fields these marks touch; the voice
// area's outbox carries the recording with it).
struct OutboxEntry {
  int64_t accountId = 0;
  std::string clientId;
  int64_t chatId = 0;
  OutboxState state = OutboxState::waiting;
  bool failedForGood = false;
  std::string error;

  friend bool operator==(const OutboxEntry&, const OutboxEntry&) = default;
};

// The durable voice outbox.
class VoiceOutboxStore {
 public:
  virtual ~VoiceOutboxStore() = default;
  virtual async::Task<std::vector<OutboxEntry>> load() = 0;
  virtual async::Task<void> put(OutboxEntry entry) = 0;
  virtual async::Task<void> remove(OutboxEntry entry) = 0;
};

class VoiceRetryStore {
 public:
  // Both must outlive the changes this store queues.
  VoiceRetryStore(LocalStore& store, VoiceOutboxStore& outbox);
  ~VoiceRetryStore();
  VoiceRetryStore(const VoiceRetryStore&) = delete;
  VoiceRetryStore& operator=(const VoiceRetryStore&) = delete;

  static std::string composerKey(const OutboxEntry& entry);
  static std::string heldKey(const OutboxEntry& entry);

  // Puts the entry in composer mode, in memory; the mark is written by the next put().
  void enable(const OutboxEntry& entry);
  bool enabled(const OutboxEntry& entry) const;

  // Writes the composer mark of an enabled entry, then stores the entry in the outbox.
  async::Task<void> put(OutboxEntry entry);
  // Writes the held mark.
  async::Task<void> hold(OutboxEntry entry);
  // Clears a held mark that is set; writes nothing otherwise.
  async::Task<void> release(OutboxEntry entry);
  // Removes the entry from the outbox, clears its held mark, and clears its composer mark when it was
  // in composer mode.
  async::Task<void> remove(OutboxEntry entry);
  // After every change queued so far: the outbox's entries in its order, with composer modes
  // restored and held entries failed for good ("Chưa gửi được").
  async::Task<std::vector<OutboxEntry>> load();

  struct State;

 private:
  async::Task<void> _change(const OutboxEntry& entry, std::function<async::Task<void>()> work);

  std::shared_ptr<State> _state;
};

}  // namespace plimo
