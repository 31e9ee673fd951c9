// The call media engine on the real WebRTC stack: two engines in one process, joined only through a
// private TURN server (relay-only), each with the stack's test audio device.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "app/calls/call_engine_loader.h"
#include "tests/app/calls/media/two_peers.h"
#include "tests/support/loop_until.h"
#include "tests/support/pulse_server.h"
#include "tests/support/turn_server.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

bool moduleMapped() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find("libplimo_call_webrtc.so") != std::string::npos;
}

double packetsIn(TwoPeers& call) {
  Json stats = call.statsOfB(false);
  return stats.contains("packets_in") ? stats["packets_in"].get<double>() : 0;
}

// Whether B's inbound packet count moves over `window`.
bool packetsMove(TwoPeers& call, std::chrono::milliseconds window) {
  const double before = packetsIn(call);
  runFor(window);
  return packetsIn(call) > before;
}

class CallMediaTest : public ::testing::Test {
 protected:
  void connect() {
    runTask(call.negotiate());
    ASSERT_TRUE(runUntil([&] { return call.a.connected() && call.b.connected(); }, 5s))
        << "A: " << call.a.iceState << ", B: " << call.b.iceState << "\n" << turn.log();
  }

  TurnServer turn;
  TwoPeers call{turn};
};

TEST(CallModuleTest, TheApplicationsEngineMapsTheStackOnlyAtItsFirstUse) {
  calls::OnDemandCallEngine engine;
  runTask(engine.closeMic(nullptr));
  EXPECT_FALSE(moduleMapped());
  EXPECT_FALSE(calls::callModuleLoaded());
  calls::MicStream mic = runTask(engine.openMic());
  EXPECT_TRUE(mic);
  EXPECT_TRUE(moduleMapped());
  EXPECT_TRUE(calls::callModuleLoaded());
  runTask(engine.closeMic(mic));
}

TEST(CallSystemAudioTest, TheApplicationsEngineRecordsAndPlaysThroughTheSoundServer) {
  PulseServer pulse;
  TurnServer turn;
  TwoPeers call(turn);
  call.a.engine = calls::loadCallEngine();  // the sound server's, as the application has it
  runTask(call.negotiate());
  ASSERT_TRUE(runUntil([&] { return call.a.connected() && call.b.connected(); }, 5s));
  // B's tone is played on the sound server's default output, and A's microphone stream is open.
  EXPECT_TRUE(runUntil([&] { return !pulse.sinksWithStreams().empty(); }, 5s));
  EXPECT_TRUE(runUntil([&] { return !pulse.pactl({"list", "short", "source-outputs"}).empty(); }, 5s));
  // The call's end gives the microphone and the output back at once.
  runTask(call.a.peer->close());
  runTask(call.a.engine->closeMic(call.a.mic));
  EXPECT_TRUE(runUntil([&] { return pulse.pactl({"list", "short", "source-outputs"}).empty(); }, 2s));
  EXPECT_TRUE(runUntil([&] { return pulse.sinksWithStreams().empty(); }, 2s));
}

TEST_F(CallMediaTest, TwoPeersMeetThroughTheRelayAndAToneFromAIsHeardAtB) {
  connect();
  // B's meter listens at A's frequency only; B's own tone is elsewhere.
  ASSERT_TRUE(runUntil([&] { return call.b.engine->testAudioLevels().toneLevel > 0.002; }, 5s))
      << "level " << call.b.engine->testAudioLevels().toneLevel;
  EXPECT_TRUE(runUntil([&] { return call.a.engine->testAudioLevels().toneLevel > 0.002; }, 5s));
}

TEST_F(CallMediaTest, StatisticsGiveRoundTripLossJitterAndARelayedPath) {
  connect();
  ASSERT_TRUE(runUntil([&] { return packetsIn(call) > 50; }, 5s));
  // The round-trip time comes with the first RTCP reports, which follow the first packets and
  // come a few seconds apart.
  Json stats;
  ASSERT_TRUE(runUntil(
      [&] {
        stats = call.statsOfB(true);
        return stats.value("rtt_ms", 0) > 0;
      },
      15s))
      << stats.dump();
  EXPECT_EQ(stats["relay"], 1);
  EXPECT_TRUE(stats["loss_pct"].is_number());
  EXPECT_LT(stats["loss_pct"].get<double>(), 5);
  EXPECT_TRUE(stats["jitter_ms"].is_number_integer());
  EXPECT_GT(stats["packets_in"].get<double>(), 50);
  const Json inbound = call.statsOfB(false);
  ASSERT_TRUE(inbound.contains("packets_in"));
  EXPECT_EQ(inbound.size(), 1u);
}

TEST_F(CallMediaTest, MuteStopsThePacketsAtTheOtherSideAndUnmuteResumesThem) {
  connect();
  ASSERT_TRUE(runUntil([&] { return packetsIn(call) > 0; }, 5s));
  runTask(call.a.peer->setMuted(true));
  // Packets on the way may still land; from then on none come.
  ASSERT_TRUE(runUntil([&] { return !packetsMove(call, 400ms); }, 2s));
  EXPECT_FALSE(packetsMove(call, 600ms));
  runTask(call.a.peer->setMuted(false));
  EXPECT_TRUE(runUntil([&] { return packetsMove(call, 200ms); }, 2s));
}

TEST_F(CallMediaTest, AnIceRestartThroughARestartedRelayBringsTheAudioBackAndLogsNoCredential) {
  // Everything the process writes to its log while the relay's credentials are in use.
  ::testing::internal::CaptureStderr();
  connect();
  ASSERT_TRUE(runUntil([&] { return packetsIn(call) > 0; }, 5s));
  turn.stop();
  ASSERT_TRUE(runUntil([&] { return call.b.iceState == "disconnected" || call.b.iceState == "failed"; }, 8s))
      << call.b.iceState;
  turn.start();
  runTask(call.restart());
  ASSERT_TRUE(runUntil([&] { return call.a.connected() && call.b.connected(); }, 5s));
  EXPECT_TRUE(runUntil([&] { return packetsMove(call, 200ms); }, 3s));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find(turn.password()), std::string::npos) << log;
  EXPECT_EQ(log.find(turn.url()), std::string::npos) << log;
}

// Offer and answer as the other side would send them, without their DTLS fingerprint: nothing
// would then bind the encrypted media to the certificate the verification emoji are made from.
std::string withoutFingerprint(const std::string& sdp) {
  std::string out;
  std::istringstream lines(sdp);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("a=fingerprint:", 0) == 0) continue;
    out += line + "\n";
  }
  return out;
}

TEST_F(CallMediaTest, ADescriptionWithoutAFingerprintIsRefusedBothWays) {
  auto peerA = runTask(call.a.engine->newPeer(call.config));
  auto peerB = runTask(call.b.engine->newPeer(call.config));
  std::string offer = runTask(peerA->offer(false));
  ASSERT_NE(offer.find("a=fingerprint:"), std::string::npos);
  EXPECT_THROW(runTask(peerB->answer(withoutFingerprint(offer))), std::runtime_error);

  auto peerC = runTask(call.b.engine->newPeer(call.config));
  std::string answer = runTask(peerC->answer(offer));
  EXPECT_THROW(runTask(peerA->accept(withoutFingerprint(answer))), std::runtime_error);
  EXPECT_NO_THROW(runTask(peerA->accept(answer)));
  for (auto* peer : {peerA.get(), peerB.get(), peerC.get()}) runTask(peer->close());
}

// The payload types of the audio line, in the order of preference.
std::vector<std::string> audioPayloads(const std::string& sdp) {
  const size_t at = sdp.find("m=audio ");
  std::istringstream line(sdp.substr(at, sdp.find('\n', at) - at));
  std::vector<std::string> words;
  for (std::string word; line >> word;) words.push_back(word);
  return {words.begin() + std::min<size_t>(3, words.size()), words.end()};
}

std::string redPayload(const std::string& sdp) {
  const size_t at = sdp.find(" red/48000");
  const size_t start = sdp.rfind(':', at) + 1;
  return at == std::string::npos ? "" : sdp.substr(start, at - start);
}

TEST_F(CallMediaTest, RedIsPreferredFirstWhenAskedAndOpusFirstAgainAfter) {
  auto peer = runTask(call.a.engine->newPeer(call.config));
  const std::string plain = runTask(peer->offer(false));
  const std::string red = redPayload(plain);
  ASSERT_FALSE(red.empty()) << plain;
  EXPECT_NE(audioPayloads(plain).front(), red);
  runTask(peer->setRed(true));
  EXPECT_EQ(audioPayloads(runTask(peer->offer(false))).front(), red);
  runTask(peer->setRed(false));
  EXPECT_NE(audioPayloads(runTask(peer->offer(false))).front(), red);
  runTask(peer->close());
}

TEST_F(CallMediaTest, AForeignCertificateCarriesNoAudio) {
  // B answers with the fingerprint of another connection's certificate: the handshake with B's
  // real certificate must fail, so no audio packet reaches either side.
  auto fingerprintOf = [](const std::string& sdp) {
    const size_t at = sdp.find("a=fingerprint:");
    return sdp.substr(at, sdp.find('\n', at) - at);
  };
  auto donor = runTask(call.b.engine->newPeer(call.config));
  const std::string foreign = fingerprintOf(runTask(donor->offer(false)));
  runTask(donor->close());

  call.a.peer = runTask(call.a.engine->newPeer(call.config));
  call.b.peer = runTask(call.b.engine->newPeer(call.config));
  std::vector<Json> toA, toB;
  call.a.peer->candidates().connect([&](Json c) { toB.push_back(c); });
  call.b.peer->candidates().connect([&](Json c) { toA.push_back(c); });
  call.a.mic = runTask(call.a.engine->openMic());
  call.b.mic = runTask(call.b.engine->openMic());
  std::string answer = runTask(call.b.peer->answer(runTask(call.a.peer->offer(false))));
  const std::string real = fingerprintOf(answer);
  ASSERT_NE(real, foreign);
  answer.replace(answer.find(real), real.size(), foreign);
  runTask(call.a.peer->accept(answer));
  runTask(call.a.peer->attachMic(call.a.mic));
  runTask(call.b.peer->attachMic(call.b.mic));
  runFor(500ms);
  for (auto& c : toA) runTask(call.a.peer->addCandidate(c));
  for (auto& c : toB) runTask(call.b.peer->addCandidate(c));
  runFor(3s);
  EXPECT_EQ(runTask(call.a.peer->stats(true)).value("packets_in", 0.0), 0);
  EXPECT_EQ(runTask(call.b.peer->stats(true)).value("packets_in", 0.0), 0);
  EXPECT_LT(call.b.engine->testAudioLevels().toneLevel, 0.0001);
}

}  // namespace
}  // namespace plimo::testing
