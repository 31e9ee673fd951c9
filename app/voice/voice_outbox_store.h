#pragma once

// Where unsent voice messages are kept across restarts. The upload queue saves an entry before it
// tries to send it and removes it once the message has gone. Calls are made on the loop's thread,
// one after another; each completes before it returns.

#include "app/voice/outbox_entry.h"

#include <vector>

namespace plimo::voice {

class VoiceOutboxStore {
 public:
  virtual ~VoiceOutboxStore() = default;

  // Every stored entry whose clip exists, each with `clipPath` (and `size` where known) set.
  virtual std::vector<OutboxEntry> load() = 0;
  // Stores or refreshes `entry`; may move its clip and update `clipPath`, `size` and `saved`.
  // Throws when the entry could not be kept.
  virtual void put(OutboxEntry& entry) = 0;
  // Forgets `entry` and its clip; a clip already gone is no failure.
  virtual void remove(const OutboxEntry& entry) = 0;
};

}  // namespace plimo::voice
