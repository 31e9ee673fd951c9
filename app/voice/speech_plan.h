#pragma once

// Read-aloud plans: the sources of a reading's segments, built from the server's answer to the
// start of a reading, and the part of a plan a reading plays. Also the player's source of a server
// file, whose headers carry the session token or a ticket of the file's origin.

#include "app/api/api.h"
#include "app/async/task.h"
#include "app/records/chat_file.h"
#include "app/records/speech_start.h"
#include "app/voice/play_source.h"
#include "app/voice/playable.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace plimo::voice {

struct SpeechPlan {
  std::vector<PlaySource> sources;
  std::string voice;
};

// The segment with index `segment` of a reading could not be played.
class SpeechSegmentFailed : public std::runtime_error {
 public:
  explicit SpeechSegmentFailed(int segment)
      : std::runtime_error("read-aloud segment " + std::to_string(segment) + " failed"), _segment(segment) {}
  int segment() const { return _segment; }

 private:
  int _segment;
};

// The headers a player sends to `api`'s origin: the session token at home, a ticket elsewhere;
// none when the client has neither.
async::Task<HeaderPairs> playerHeaders(Api& api);

// A server file as a source: its file URL on that client, with the player headers.
async::Task<PlaySource> audioSourceFor(Api& api, const ChatFile& file);

async::Task<SpeechPlan> speechPlanFor(Api& api, int64_t chatId, SpeechStart start, bool aac, bool streams);

// The plan to play and the segment to start at: the item's window when it has one, else the plan
// and the item's own start.
std::pair<SpeechPlan, int> shapeReading(const Playable& item, SpeechPlan plan);

}  // namespace plimo::voice
