/*
 * Keeps outbox entries in a vector searched by client id, storing each in its JSON form, so later
 * changes to the caller's entry stay out until the next put.
 */
#include "app/voice/memory_voice_outbox.h"

#include <algorithm>

namespace plimo::voice {

std::vector<OutboxEntry> MemoryVoiceOutbox::load() {
  std::vector<OutboxEntry> out;
  for (const auto& stored : _entries) {
    auto entry = OutboxEntry::fromJson(stored.object);
    // An entry that cannot be read back is skipped here but stays stored.
    if (!entry) continue;
    entry->clipPath = stored.clipPath;
    out.push_back(std::move(*entry));
  }
  return out;
}

void MemoryVoiceOutbox::put(OutboxEntry& entry) {
  auto it = std::find_if(_entries.begin(), _entries.end(),
                         [&](const Stored& s) { return s.clientId == entry.clientId; });
  Stored stored{entry.clientId, entry.toJson(), entry.clipPath};
  if (it == _entries.end()) _entries.push_back(std::move(stored));
  else *it = std::move(stored);
  entry.saved = true;
}

void MemoryVoiceOutbox::remove(const OutboxEntry& entry) {
  std::erase_if(_entries, [&](const Stored& s) { return s.clientId == entry.clientId; });
}

}  // namespace plimo::voice
