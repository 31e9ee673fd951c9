// The room transport's cost on one client: the frame cryptor per frame (sealing and opening one
// 20 ms Opus frame), the key derivation (off the loop, once per key), and the process CPU time per
// second of a running encrypted room of two transports in this process (A publishing a tone to B
// through a private coturn, the stack's test audio device on both). Goals are printed beside the
// figures.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "app/calls/webrtc/room_frame_crypto.h"
#include "app/calls/webrtc/room_frame_keys.h"
#include "tests/app/calls/room_media/room_pair.h"
#include "tests/support/loop_until.h"

namespace {

using namespace plimo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void frameCosts() {
  using namespace calls::media;
  const auto start = Clock::now();
  const frame_crypto::Key key = *frame_crypto::deriveKey("bench-key_Qw3Er5Ty7Ui9Op1As3Df5Gh7Jk9Lz");
  const double deriveMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("key derivation: %.1f ms per key (goal: under 100 ms, off the loop)\n", deriveMs);

  RoomFrameKeys keys;
  keys.set("alice", 0, key);
  std::vector<uint8_t> frame(80, 0x5a);  // about a 32 kbit/s Opus frame
  frame[0] = 0x78;
  constexpr int kFrames = 20000;
  const auto begin = Clock::now();
  int played = 0;
  for (int i = 0; i < kFrames; ++i) {
    auto sealed = sealOutgoing(keys, "alice", 0, frame, frame_crypto::kAudioHeaderBytes);
    if (openIncoming(keys, "alice", *sealed, frame_crypto::kAudioHeaderBytes).outcome == FrameOutcome::played) ++played;
  }
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - begin).count() / kFrames;
  std::printf("frame seal and open: %.2f us per frame, %d of %d played (goal: under 20 us, 0.1%% of a 20 ms frame)\n",
              us, played, kFrames);
}

void roomCpu() {
  testing::RoomPair room;
  room_media::RoomTransportOptions options = room.options();
  options.testAudio = true;
  room.make(room.a, true, options);
  room.make(room.b, true, options);
  room.setKey(room.a, "alice", 0, "bench-key_Qw3Er5Ty7Ui9Op1As3Df5Gh7Jk9Lz");
  room.setKey(room.b, "alice", 0, "bench-key_Qw3Er5Ty7Ui9Op1As3Df5Gh7Jk9Lz");
  room.connect();
  if (!testing::runUntil([&] { return room.b.counts().decrypted > 50; }, 5s)) {
    std::fprintf(stderr, "room: no audio arrived\n");
    return;
  }
  const double cpuBefore = cpuSeconds();
  const auto wallBefore = Clock::now();
  testing::runFor(5s);
  const double cpu = cpuSeconds() - cpuBefore;
  const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
  std::printf("encrypted room, one publisher and one subscriber in this process: %.1f ms CPU per second "
              "(goal: under 100 ms, i.e. under 10%% of one core for both ends)\n",
              1000 * cpu / wall);
}

}  // namespace

int main() {
  // Line-buffered: the relay is started by fork, and a child must not print a copy of what waits.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  frameCosts();
  roomCpu();
  return 0;
}
