// Figures of the call media engine, printed one per line, each the median of five rounds:
//  - set-up: from making the two peers to both ICE connections up and A's tone heard at B;
//  - recovery: from the relay coming back after a loss (both sides saw it) to audio arriving at B
//    again, through an ICE restart offer from A with both configurations set anew.
//  - speaker switch: from asking a running call's engine for the other sink to the call playing there
//    (A plays through a private PulseAudio, as the application does; the loop runs meanwhile).
// Both engines run in this process; only a private coturn on 127.0.0.1 joins them (relay-only), so
// the figures hold the stack, the relay and the sound server, not a network.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "tests/app/calls/media/two_peers.h"
#include "tests/support/loop_until.h"
#include "tests/support/pulse_server.h"
#include "tests/support/turn_server.h"

namespace {

using namespace plimo;
using namespace plimo::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double packetsIn(TwoPeers& call) {
  Json stats = call.statsOfB(false);
  return stats.contains("packets_in") ? stats["packets_in"].get<double>() : 0;
}

bool audioMoves(TwoPeers& call) {
  const double before = packetsIn(call);
  runFor(100ms);
  return packetsIn(call) > before;
}

// The median time a running call takes to move its playback between the sinks "alpha" and "beta";
// negative when the call did not connect.
double speakerSwitch(int rounds) {
  PulseServer pulse;
  TurnServer turn;
  TwoPeers call(turn);
  call.a.engine = calls::loadCallEngine();
  runTask(call.negotiate());
  if (!runUntil([&] { return call.a.connected() && call.b.connected(); }, 10s)) return -1;
  if (!runUntil([&] { return !pulse.sinksWithStreams().empty(); }, 10s)) return -1;
  std::vector<double> switches;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    runTask(call.a.engine->setAudioOutputDevice(round % 2 == 0 ? "beta" : "alpha"));
    switches.push_back(msSince(start));
  }
  return median(switches);
}

}  // namespace

int main() {
  constexpr int kRounds = 5;
  std::vector<double> setups;
  std::vector<double> recoveries;
  for (int round = 0; round < kRounds; ++round) {
    TurnServer turn;
    TwoPeers call(turn);
    const auto start = Clock::now();
    runTask(call.negotiate());
    if (!runUntil([&] { return call.a.connected() && call.b.connected(); }, 10s) ||
        !runUntil([&] { return call.b.engine->testAudioLevels().toneLevel > 0.002; }, 10s)) {
      std::fprintf(stderr, "round %d: the call did not connect\n", round);
      return 1;
    }
    setups.push_back(msSince(start));

    turn.stop();
    if (!runUntil([&] { return !call.b.connected() && !audioMoves(call); }, 15s)) {
      std::fprintf(stderr, "round %d: the loss was not seen\n", round);
      return 1;
    }
    turn.start();
    const auto back = Clock::now();
    runTask(call.restart());
    if (!runUntil([&] { return audioMoves(call); }, 15s)) {
      std::fprintf(stderr, "round %d: the call did not recover\n", round);
      return 1;
    }
    recoveries.push_back(msSince(back));
  }
  std::printf("call set-up: %.0f ms (median of %d)\n", median(setups), kRounds);
  std::printf("call recovery after the relay returns: %.0f ms (median of %d)\n", median(recoveries), kRounds);
  // The sound server is a forked child: nothing of this process's output may be pending then.
  std::fflush(stdout);
  const double switched = speakerSwitch(kRounds);
  if (switched < 0) {
    std::fprintf(stderr, "speaker switch: the call did not connect\n");
    return 1;
  }
  std::printf("speaker switch in a running call: %.1f ms (median of %d)\n", switched, kRounds);
  return 0;
}
