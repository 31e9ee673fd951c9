#pragma once

// An outbox that lives only as long as the process, for runs that must leave no files behind: each
// entry is kept as its written form and its clip path, in the order the entries were first stored.
// Nothing is sorted or tidied, and clips stay where they are.

#include "app/voice/voice_outbox_store.h"

#include <optional>
#include <string>
#include <vector>

namespace plimo::voice {

class MemoryVoiceOutbox : public VoiceOutboxStore {
 public:
  std::vector<OutboxEntry> load() override;
  void put(OutboxEntry& entry) override;
  void remove(const OutboxEntry& entry) override;

 private:
  struct Stored {
    std::string clientId;
    Json object;
    std::optional<std::string> clipPath;
  };
  std::vector<Stored> _entries;
};

}  // namespace plimo::voice
