#pragma once

// One unsent voice message as the voice outbox keeps it: the facts of its recording, where it goes,
// its ordering stamp, and (in memory only) its clip and sending state.

#include "app/kit/json_read.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plimo::voice {

enum class OutboxState { waiting, sending, failed };

struct OutboxEntry {
  // Stored in the outbox index.
  std::string clientId;
  int64_t account = 0;
  int64_t chat = 0;
  int64_t seq = 0;  // microseconds since the epoch; unique and increasing within the queue
  int64_t durationMs = 0;
  std::vector<int> waveform;  // levels 0..31
  std::string mime;
  std::string ext;
  int64_t at = 0;  // milliseconds since the epoch
  std::optional<int64_t> firstTry;
  bool voiceMode = false;
  bool person = false;
  std::optional<int64_t> replyTo;
  std::optional<Json> storeUpload;  // an object with text keys

  // Memory only.
  std::optional<std::string> clipPath;
  int64_t size = 0;
  OutboxState state = OutboxState::waiting;
  bool permanent = false;
  std::string errorText;
  std::string errorCode;
  bool done = false;
  // False after the outbox failed to save the entry: it would not survive a restart, and the
  // person must be able to see that.
  bool saved = true;

  // "voice." + ext: the name the clip is uploaded under.
  std::string filename() const;

  // Keys in a fixed order; optional keys only when set.
  Json toJson() const;

  // Nullopt for anything that is not a readable entry, including an "at" or "first_try" that is not
  // a representable date: one bad entry is left out on its own, never taking its neighbours along.
  static std::optional<OutboxEntry> fromJson(const Json& value);

  // "^[A-Za-z0-9_-]{1,64}$": safe as the stem of a file name.
  static bool validClientId(std::string_view text);
  // "^[a-z0-9]{1,8}$": safe as a file name's extension.
  static bool validExt(std::string_view text);
};

}  // namespace plimo::voice
