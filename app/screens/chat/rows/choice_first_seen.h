#pragma once

// When this run of the application first showed each choice message, by chat and message id. The
// app state keeps one (AppState::attached), so a chat opened again goes on from the first showing
// instead of starting the wait for the percentages anew. Never cleared: one entry per choice seen.

#include <cstdint>
#include <map>
#include <utility>

#include "app/records/instant.h"

namespace plimo::chat {

class ChoiceFirstSeen {
 public:
  // The first showing of the message, `now` when this is it.
  Instant seen(int64_t chat, int64_t messageId, Instant now) {
    return _seen.try_emplace(std::make_pair(chat, messageId), now).first->second;
  }

 private:
  std::map<std::pair<int64_t, int64_t>, Instant> _seen;
};

}  // namespace plimo::chat
