#pragma once

// The voice chat's bot: a bot of the "echo" or "voice" behaviour answers each voice message sent to
// it the way a speaking assistant does: a typing frame, then the transcript of the voice message (an
// edit of it), then a text reply. What the reply says, how many read-aloud segments its speech has
// and how long each lasts are set through the control interface (POST /_control/voice_bot).

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "tools/dev_service/echo_bot.h"
#include "tools/dev_service/http_types.h"

namespace plimo::dev {

struct Services;

struct VoiceBotSettings {
  std::string reply = "Mình nghe rồi. Bạn nói tiếp nhé.";
  std::string transcript = "Xin chào";
  int64_t segments = 0;      // 0: by the reply's length, as for any message
  int64_t segmentMs = 250;
  std::map<int64_t, int64_t> replies;  // reply message id → its segment count
};

void installVoiceBot(Services& services, Post post);

// The speech segments of a message: set ones for the voice bot's replies, else by the text length.
int64_t speechSegmentsOf(Services& services, int64_t messageId, const std::string& text);
int64_t speechSegmentMs(Services& services);

// {"reply", "transcript", "segments", "segment_ms"}: any of them; answers the settings in effect.
Json changeVoiceBot(Services& services, const Json& body);

}  // namespace plimo::dev
