/*
 * Builds what the player opens: a URL for a file or for each segment of a reading, joined with the
 * headers from playerHeaders. speechPlanFor lists all segments, and shapeReading then cuts that
 * list to the part an item wants.
 */
#include "app/voice/speech_plan.h"

#include "app/api/media_api.h"

#include <algorithm>

namespace plimo::voice {

async::Task<HeaderPairs> playerHeaders(Api& api) {
  HeaderList home = api.socketHeaders();
  // Socket headers, when there are any, are used as they are and no pass is requested.
  if (!home.empty()) co_return HeaderPairs(home.begin(), home.end());
  try {
    MediaApi::PlayerPass pass = co_await MediaApi::playerPass(api);
    co_return HeaderPairs(pass.headers.begin(), pass.headers.end());
  } catch (const std::logic_error&) {
    // The home client without a session token: nothing to send.
    co_return HeaderPairs{};
  }
}

async::Task<PlaySource> audioSourceFor(Api& api, const ChatFile& file) {
  PlaySource source;
  source.url = MediaApi::fileUrl(api, file.id);
  source.headers = co_await playerHeaders(api);
  co_return source;
}

async::Task<SpeechPlan> speechPlanFor(Api& api, int64_t chatId, SpeechStart start, bool aac, bool streams) {
  HeaderPairs headers = co_await playerHeaders(api);
  // With aac set, streaming also needs `streams`. If that is false, the segments get no format and
  // the aac flag instead; a streamed segment gets "mp3" and no aac flag.
  const bool streamed = start.stream && (!aac || streams);
  SpeechPlan plan;
  plan.voice = start.voice;
  for (int64_t n = 0; n < start.segments; ++n) {
    std::optional<std::string> format;
    if (streamed) format = "mp3";
    PlaySource source;
    source.url = MediaApi::speechUrl(api, chatId, start.sid, n, format, aac && !streamed);
    source.headers = headers;
    source.streams = streamed;
    plan.sources.push_back(std::move(source));
  }
  co_return plan;
}

std::pair<SpeechPlan, int> shapeReading(const Playable& item, SpeechPlan plan) {
  const int n = static_cast<int>(plan.sources.size());
  if (!item.window || n == 0) return {std::move(plan), item.from};
  auto [first, end] = item.window(n);
  // Needs n of at least 1, which the return above ensures. A window of 7 to 9 over 5 segments
  // becomes end 5 and start 4, so the start stays inside the plan.
  end = std::clamp(end, 1, n);
  plan.sources.resize(static_cast<size_t>(end));
  return {std::move(plan), std::clamp(first, 0, end - 1)};
}

}  // namespace plimo::voice
