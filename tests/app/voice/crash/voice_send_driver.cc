// A headless client for the crash test of voice sending: the application's own state and stores on
// a profile folder of its own (the voice outbox and the clips on real files), signed in to the
// service double. With --record 1 it queues one recorded clip as a voice message of --chat; every
// start carries on with what the outbox kept. A test kills it at any moment and starts it again on
// the same profile.
//
// Prints one line per step on stdout ("ready", "queued <client id>", "done" once the queue is empty).
//
//   voice_send_driver --origin http://127.0.0.1:<port> --profile <dir> --user anna --password secret123
//                     --chat 1002 [--record 1]

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "app/async/sleep.h"
#include "app/state/app_state.h"
#include "app/state/voice_send/voice_outbox.h"
#include "app/voice/voice_clip_files.h"
#include "tests/support/state_driver.h"

namespace plimo {
namespace {

using testing::sayLine;

class Driver {
 public:
  Driver(std::map<std::string, std::string> args, GMainLoop* loop) : _args(std::move(args)), _loop(loop) {}

  async::Task<void> run() {
    _environment = testing::driverEnvironment(_args["--origin"], _args["--profile"]);
    AppState::Services services;
    services.deviceStore = [] { return std::unique_ptr<DeviceStore>(); };
    _state = std::make_unique<AppState>(*_environment, std::move(services));
    co_await _state->boot();
    co_await _state->signIn(_args["--user"], _args["--password"]);
    sayLine("ready");
    if (_args["--record"] == "1") {
      // A finished take where the recorder leaves it.
      voice::VoiceClipFiles clips(_environment->folders().cache / "voice", _environment->clock());
      voice::ClipToSend clip;
      clip.path = clips.clipPath("take", "ogg").string();
      clips.write(clip.path, std::string(4000, 'v'));
      clip.durationMs = 2600;
      clip.waveform = {2, 4, 8, 16, 31};
      clip.mime = "audio/ogg";
      clip.ext = "ogg";
      VoiceOutbox::VoiceEntry entry =
          co_await _state->voiceOutbox().sendVoiceClip(std::atoll(_args["--chat"].c_str()), clip);
      sayLine("queued " + entry->clientId);
    }
    _tasks.add(_watch());
  }

 private:
  // Ends the run once the queue holds nothing more to send.
  async::Task<void> _watch() {
    while (true) {
      co_await async::sleepFor(_environment->clock(), Millis(100));
      if (_state->voiceOutbox().voiceQueue().entries().empty()) break;
    }
    sayLine("done");
    g_main_loop_quit(_loop);
  }

  std::map<std::string, std::string> _args;
  GMainLoop* _loop;
  std::unique_ptr<AppEnvironment> _environment;
  std::unique_ptr<AppState> _state;
  async::TaskGroup _tasks{"driver"};
};

}  // namespace
}  // namespace plimo

int main(int argc, char** argv) {
  auto args = plimo::testing::driverArgs(argc, argv);
  if (!args || !args->contains("--origin") || !args->contains("--profile") || !args->contains("--chat")) {
    std::fputs("usage: voice_send_driver --origin URL --profile DIR --user NAME --password P --chat ID [--record 1]\n",
               stderr);
    return 2;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  plimo::Driver driver(std::move(*args), loop);
  plimo::testing::runDriver(loop, [&driver] { return driver.run(); });
}
