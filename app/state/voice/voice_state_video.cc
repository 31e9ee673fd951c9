// Chat videos' glue: the engines of one playback over the server client of the video's chat, and
// the address and headers each open takes. The player reads the file through its relay and never
// holds the token; on another origin a renewing engine fetches the tickets it plays with, on every
// open and reopen.

#include "app/state/voice/voice_state.h"

#include <memory>
#include <utility>

#include "app/api/media_api.h"
#include "app/voice/guarded_video_engine.h"
#include "app/voice/mpv_video_engine.h"
#include "app/voice/renewing_engine.h"
#include "app/voice/speech_plan.h"

namespace plimo {

std::unique_ptr<voice::VideoEngine> VoiceState::videoEngineFor(int64_t chatId) {
  std::unique_ptr<voice::VideoEngine> player;
  if (makeVideoEngine) {
    player = makeVideoEngine();
  } else {
    voice::MpvVideoEngine::Options options;
    options.clock = &_clock;
    options.client = async::GObjectPtr<SoupSession>::retain(_api.client());
    options.devices = &audioDevices();
    player = std::make_unique<voice::MpvVideoEngine>(std::move(options));
  }
  auto guarded =
      std::make_unique<voice::GuardedVideoEngine>(std::move(player), [this] { return _audioOutput.begin(); });
  Api& api = _routing.apiFor(chatId);
  if (!api.tickets) return guarded;
  // Another origin: short-lived tickets, taken afresh after a stream failure. The chat's client is
  // looked up on each pass: a sign-out meanwhile drops the origin's client, and the pass then fails.
  auto passes = [this, chatId](bool renew) -> async::Task<voice::VideoPass> {
    MediaApi::PlayerPass pass = co_await MediaApi::playerPass(_routing.apiFor(chatId), renew);
    co_return voice::VideoPass{voice::HeaderPairs(pass.headers.begin(), pass.headers.end()), pass.expiryMs};
  };
  async::Clock* clock = &_clock;  // the ticket boxes' clock
  return std::make_unique<voice::RenewingEngine>(std::move(guarded), std::move(passes),
                                                 [clock] { return clock->wallMs(); });
}

async::Task<voice::PlaySource> VoiceState::videoSourceFor(ChatFile file) {
  Api& api = _routing.apiFor(file.botId);
  voice::PlaySource source;
  source.url = MediaApi::fileUrl(api, file.id);
  if (!api.tickets) source.headers = co_await voice::playerHeaders(api);
  co_return source;
}

}  // namespace plimo
