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

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/localstores/local_store.h"
#include "app/voice/outbox_entry.h"
#include "app/voice/voice_outbox_store.h"

namespace plimo::voice {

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

  // Writes the composer mark of an enabled entry, then stores the entry in the outbox, which may
  // move its clip (the shared entry's `clipPath`, `size` and `saved` change when the step runs).
  // Fails as the outbox's put does.
  async::Task<void> put(std::shared_ptr<OutboxEntry> entry);
  // Writes the held mark.
  async::Task<void> hold(const OutboxEntry& entry);
  // Clears a held mark that is set; writes nothing otherwise.
  async::Task<void> release(const OutboxEntry& entry);
  // Removes the entry from the outbox, clears its held mark, and clears its composer mark when it was
  // in composer mode.
  async::Task<void> remove(const OutboxEntry& entry);
  // After every change queued so far: the outbox's entries in its order, with composer modes
  // restored and held entries failed for good ("Chưa gửi được").
  async::Task<std::vector<OutboxEntry>> load();

  struct State;

 private:
  async::Task<void> _change(const OutboxEntry& entry, std::function<async::Task<void>()> work);

  std::shared_ptr<State> _state;
};

}  // namespace plimo::voice
