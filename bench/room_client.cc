// The room media client on one machine: three clients in one encrypted room through the room media
// test server and a private coturn relay, each with the stack's test audio device. Prints the
// process CPU time per second of the running room and its share per client (each client publishes
// one tone and receives two), how long a late joiner waits from the subscription of the others'
// audio to hearing it, and where the CPU time goes: per group of threads (the stack names its
// own), and the two helper servers apart. Goals are printed beside the figures.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/room_client_threads.h"
#include "tests/app/room_media/client/room_peer.h"
#include "tests/support/loop_until.h"
#include "tests/support/room_media_double.h"
#include "tests/support/turn_server.h"

namespace {

using namespace plimo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kHeard = 0.002;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the default context for `time` as the application's loop does: blocking until something is
// due. (testing::runFor polls every half millisecond, which would be measured with the clients.)
void runLoopFor(std::chrono::milliseconds time) {
  bool over = false;
  g_timeout_add(static_cast<guint>(time.count()), [](gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &over);
  while (!over) g_main_context_iteration(nullptr, TRUE);
}

// Remembers when its first subscription came.
struct TimedPeer final : testing::Peer {
  std::optional<Clock::time_point> firstSubscribed;
  void onTrackSubscribed(std::shared_ptr<rooms::MediaPublication> publication) override {
    if (!firstSubscribed) firstSubscribed = Clock::now();
    Peer::onTrackSubscribed(std::move(publication));
  }
};

int run() {
  if (testing::RoomMediaDouble::binary().empty()) {
    std::fprintf(stderr, "the room media test server was not built (no Go)\n");
    return 1;
  }
  testing::TurnServer turn;
  testing::RoomMediaDouble server;
  server.control("settings", nlohmann::json{{"ice_servers", nlohmann::json::array({turn.iceServer()})}}.dump());
  std::vector<std::unique_ptr<TimedPeer>> peers;
  const char* names[] = {"alice", "bob", "carol"};
  const int tones[] = {440, 660, 880};
  for (int i = 0; i < 3; ++i) {
    auto peer = std::make_unique<TimedPeer>();
    peer->identity = names[i];
    peer->toneHz = tones[i];
    peer->listenHz = tones[(i + 1) % 3];
    peers.push_back(std::move(peer));
  }
  // Alice and bob first; carol joins late.
  testing::joinRoom(*peers[0], server.url(), "bench-room");
  testing::joinRoom(*peers[1], server.url(), "bench-room");
  if (!testing::runUntil([&] { return peers[0]->heard() > kHeard; }, 20s)) {
    std::fprintf(stderr, "room: alice heard nothing\n");
    return 1;
  }
  testing::joinRoom(*peers[2], server.url(), "bench-room");
  TimedPeer& carol = *peers[2];
  if (!testing::runUntil([&] { return carol.heard() > kHeard; }, 20s) || !carol.firstSubscribed) {
    std::fprintf(stderr, "room: the late joiner heard nothing\n");
    return 1;
  }
  const double lateMs = std::chrono::duration<double, std::milli>(Clock::now() - *carol.firstSubscribed).count();
  std::printf("late joiner: heard the others %.0f ms after its first subscription (goal: under 2000 ms)\n", lateMs);

  if (!testing::runUntil([&] { return peers[0]->subscribed.size() == 2 && peers[1]->subscribed.size() == 2; }, 20s)) {
    std::fprintf(stderr, "room: not everyone subscribed to everyone\n");
    return 1;
  }
  runLoopFor(2s);  // let the connections settle before measuring
  const double cpuBefore = cpuSeconds();
  const bench::ThreadTimes threadsBefore = bench::threadTimes();
  const auto wallBefore = Clock::now();
  runLoopFor(10s);
  const double cpu = cpuSeconds() - cpuBefore;
  const bench::ThreadTimes threadsAfter = bench::threadTimes();
  const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
  std::printf("three-party encrypted room, three clients in this process: %.1f ms CPU per second, %.1f ms per client "
              "(goal: under 60 ms per client, 6%% of one core, for one tone sent and two received)\n",
              1000 * cpu / wall, 1000 * cpu / wall / 3);
  // What runs on each thread group: every client has one thread of each, two of those that go
  // with a connection (the publisher's and the subscriber's).
  const std::map<std::string, std::string> owners{
      {"AudioEncoder", "stack: Opus encoding of the microphone, its frame encryption"},
      {"TestAudioDevice", "stack's test audio device, every 10 ms: our tone and meter, decoding and mixing what is received"},
      {"plimo-rtc-net", "stack: network (ICE, TURN, DTLS-SRTP, sockets)"},
      {"plimo-rtc-work", "stack: media worker (received packets into the jitter buffers, RTCP)"},
      {"rtp_send_contro", "stack: congestion control, one per connection, woken every 25 ms"},
      {"TaskQueuePacedS", "stack: packet pacing, one per connection"},
      {"plimo-rtc-sig", "stack: signalling thread"},
      {"loop", "our room client, its signalling and the bench"},
  };
  bench::printThreadShares(threadsBefore, threadsAfter, wall, owners);
  for (auto& peer : peers) peer->room->dispose();
  return 0;
}

}  // namespace

int main() {
  // Line-buffered: the servers are started by fork, and a child must not print a copy of what waits.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  return run();
}
