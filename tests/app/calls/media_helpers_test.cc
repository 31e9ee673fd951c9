/*
 * Checks three groups of call helpers on plain data, with no engine or network: the ranking and
 * cutting of ICE servers, the rewriting of Opus parameters in a session description, and the
 * reduction of the stack's reports to a few numbers. Inputs are literals or come from small
 * builders, and results are compared whole where key order, line order or an absent key matters.
 * Only the loss counters carry state from one call to the next.
 */
#include <gtest/gtest.h>

#include "app/calls/call_stats.h"
#include "app/calls/ice_config.h"
#include "app/calls/opus_tuning.h"
#include "tests/support/numeric_locale.h"

namespace plimo::calls {
namespace {

Json server(Json urls) { return Json{{"urls", std::move(urls)}, {"username", "u"}, {"credential", "secret"}}; }

TEST(IceServersTest, StunIsDroppedAndUrlsAreRankedUdpTcpTls) {
  std::vector<std::string> logged;
  IceLog log = [&](std::string_view line) { logged.emplace_back(line); };
  // The scheme is matched without regard to case, so "STUNS:b" goes too. A server left with no URL
  // disappears as a whole, which makes the result empty.
  EXPECT_TRUE(nativeIceServers({server(Json::array({"stun:a:3478", "STUNS:b"})), server("stun:c")}, "linux", log).empty());

  // One server with three URLs becomes three servers with one URL each, and the credential goes
  // along with the split. The TLS URL stands second in the input and must come out last.
  auto out = nativeIceServers(
      {server(Json::array({"turn:a:3478?transport=udp", "turns:b:5349", "turn:c:3478?transport=tcp"}))}, "linux", log);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0]["urls"], "turn:a:3478?transport=udp");
  EXPECT_EQ(out[1]["urls"], "turn:c:3478?transport=tcp");
  EXPECT_EQ(out[2]["urls"], "turns:b:5349");
  EXPECT_EQ(out[0]["credential"], "secret");
  EXPECT_TRUE(logged.empty());

  // The older "url" key is understood as well: its STUN entry is dropped, its TURN entry comes
  // back unchanged, and an element that is no map is skipped without a throw.
  Json single{{"url", "turn:d"}};
  auto legacy = nativeIceServers({Json("not a map"), Json{{"url", "stun:x"}}, single}, "linux", log);
  ASSERT_EQ(legacy.size(), 1u);
  EXPECT_EQ(legacy[0], single);

  // On Android the list comes back as it was, even with nothing but STUN in it.
  std::vector<Json> mixed = {server(Json::array({"stun:s"}))};
  EXPECT_EQ(nativeIceServers(mixed, "android", log), mixed);
}

TEST(IceServersTest, TwelveRelaysAreCutToEightWithOneLineNamingTheDropped) {
  std::vector<Json> servers;
  // The TLS relays go in first, so the cut must follow the ranking and not the input order: udp0
  // to udp5 take six places, tls0 and tls1 the last two, and tls2 to tls5 are dropped.
  for (int i = 0; i < 6; ++i) servers.push_back(server("turns:tls" + std::to_string(i)));
  for (int i = 0; i < 6; ++i) servers.push_back(server("turn:udp" + std::to_string(i)));
  std::vector<std::string> logged;
  auto out = nativeIceServers(servers, "windows", [&](std::string_view line) { logged.emplace_back(line); });
  ASSERT_EQ(out.size(), 8u);
  EXPECT_EQ(out[0]["urls"], "turn:udp0");
  EXPECT_EQ(out[7]["urls"], "turns:tls1");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "ice servers cut to 8 of 12 (turns:tls2, turns:tls3, turns:tls4, turns:tls5)");
  EXPECT_EQ(logged[0].find("secret"), std::string::npos);
  // A null log is allowed, and the list is cut all the same.
  EXPECT_EQ(nativeIceServers(servers, "linux", nullptr).size(), 8u);
}

TEST(IceServersTest, ConfigurationKeepsItsKeyOrderAndPassesServersThroughTheRanking) {
  Json config = rtcConfig({server(Json::array({"stun:s", "turn:t"}))}, true);
  std::vector<std::string> keys;
  // The keys are gathered in iteration order, so the comparison fails when they are merely
  // rearranged.
  for (auto it = config.begin(); it != config.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"iceServers", "iceTransportPolicy", "bundlePolicy", "rtcpMuxPolicy",
                                            "iceCandidatePoolSize", "sdpSemantics"}));
  EXPECT_EQ(config["iceTransportPolicy"], "relay");
  EXPECT_EQ(rtcConfig({}, false)["iceTransportPolicy"], "all");
  Json native = nativeIceConfig(config);
  ASSERT_EQ(native["iceServers"].size(), 1u);
  EXPECT_EQ(native["iceServers"][0]["urls"], "turn:t");
  // A server list that is no array leaves the configuration as it came.
  Json odd{{"iceServers", "x"}};
  EXPECT_EQ(nativeIceConfig(odd), odd);
}

// The audio section mixes what must change with what must not: error correction is off, a space
// precedes stereo, and RED has an fmtp line of its own. Both sections carry a ptime of 60, so a
// rewrite that ignores section borders would show in the video part.
constexpr const char* kOffer =
    "v=0\r\n"
    "o=- 1 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 63 9\r\n"
    "a=mid:0\r\n"
    "a=rtpmap:111 opus/48000/2\r\n"
    "a=fmtp:111 minptime=10;useinbandfec=0; stereo=1\r\n"
    "a=rtpmap:63 red/48000/2\r\n"
    "a=fmtp:63 111/111\r\n"
    "a=ptime:60\r\n"
    "a=rtpmap:9 G722/8000\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
    "a=ptime:60\r\n";

// Keys already in the Opus fmtp keep their places while useinbandfec turns to 1, and the missing
// ones are appended. The audio ptime leaves the middle of its section and returns as 20 at the
// end, just before the video section, whose 60 stays.
constexpr const char* kTunedOffer =
    "v=0\r\n"
    "o=- 1 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 63 9\r\n"
    "a=mid:0\r\n"
    "a=rtpmap:111 opus/48000/2\r\n"
    "a=fmtp:111 minptime=10;useinbandfec=1;stereo=1;usedtx=1;maxaveragebitrate=40000\r\n"
    "a=rtpmap:63 red/48000/2\r\n"
    "a=fmtp:63 111/111\r\n"
    "a=rtpmap:9 G722/8000\r\n"
    "a=ptime:20\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
    "a=ptime:60\r\n";

TEST(OpusTuningTest, FixturesTuneExactlyAndTuningTwiceChangesNothing) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {kOffer, kTunedOffer},
      // No fmtp for the Opus type: one is inserted right after its rtpmap; "\n" breaks stay, and no
      // trailing break is added.
      {"v=0\nm=audio 9 RTP/AVP 109\na=rtpmap:109 OPUS/48000\na=sendrecv",
       "v=0\nm=audio 9 RTP/AVP 109\na=rtpmap:109 OPUS/48000\n"
       "a=fmtp:109 minptime=10;useinbandfec=1;usedtx=1;maxaveragebitrate=40000\na=sendrecv\na=ptime:20"},
      // Repeated keys keep the first place; unknown parameters stay trimmed.
      {"m=audio 1 RTP/AVP 111\na=rtpmap:111 opus/48000/2\na=fmtp:111  usedtx=0 ; x=1;;usedtx=1;minptime=3\n",
       "m=audio 1 RTP/AVP 111\na=rtpmap:111 opus/48000/2\n"
       "a=fmtp:111 usedtx=1;x=1;minptime=10;useinbandfec=1;maxaveragebitrate=40000\na=ptime:20\n"},
      // An audio section without Opus stays exactly as it was.
      {"v=0\r\nm=audio 9 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=ptime:60\r\n",
       "v=0\r\nm=audio 9 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=ptime:60\r\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tuneOpus(c.in), c.out) << c.in;
    // A tuned description must survive another pass, with no parameter or ptime line added twice.
    EXPECT_EQ(tuneOpus(tuneOpus(c.in)), c.out) << c.in;
  }
}

// The ids link the reports: the transport selects pair P, and P names candidates L and R. The
// extra fields are merged into the pair, so a test can give it a round trip or leave it without
// one.
std::vector<Json> reportsWith(Json pairExtra, bool relayLocal) {
  Json pair = {{"id", "P"}, {"type", "candidate-pair"}, {"localCandidateId", "L"}, {"remoteCandidateId", "R"}};
  pair.update(pairExtra);
  return {
      Json{{"id", "T"}, {"type", "transport"}, {"selectedCandidatePairId", "P"}},
      pair,
      Json{{"id", "L"}, {"type", "local-candidate"}, {"candidateType", relayLocal ? "relay" : "host"}},
      Json{{"id", "R"}, {"type", "remote-candidate"}, {"candidateType", "host"}},
      Json{{"id", "I"}, {"type", "inbound-rtp"}, {"kind", "audio"}, {"packetsReceived", 90}, {"packetsLost", 10},
           {"jitter", 0.0124}, {"audioLevel", 0.5}},
      Json{{"id", "RI"}, {"type", "remote-inbound-rtp"}, {"roundTripTime", 0.3}, {"fractionLost", 0.02}},
      Json{{"id", "S"}, {"type", "media-source"}, {"kind", "audio"}, {"audioLevel", "0.25"}},
  };
}

TEST(CallStatsTest, ASampleReadsThePairInboundAndSources) {
  // Seconds become whole milliseconds, 0.0456 to 46 and 0.0124 to 12. Loss is 10 of 90 + 10
  // packets, so 10 percent. A relay on the local end is enough for relay to be 1, as the remote
  // candidate is a host.
  Json stats = statsOf(reportsWith(Json{{"currentRoundTripTime", 0.0456}}, true), nullptr);
  EXPECT_EQ(stats, (Json{{"rtt_ms", 46}, {"loss_pct", 10.0}, {"jitter_ms", 12}, {"relay", 1}, {"packets_in", 90.0},
                         {"rx_level", 0.5}, {"tx_level", 0.25}}));
  // Without a round trip on the pair, the peer's report gives it.
  EXPECT_EQ(statsOf(reportsWith(Json::object(), false), nullptr)["rtt_ms"], 300);
  // A round trip under half a millisecond (a relay on the same machine) was measured: it reads 1 ms,
  // never the 0 that says no sample came.
  EXPECT_EQ(statsOf(reportsWith(Json{{"currentRoundTripTime", 0.0004}}, true), nullptr)["rtt_ms"], 1);
  // A pair that has measured no round trip yet says 0: the peer's report stands in.
  EXPECT_EQ(statsOf(reportsWith(Json{{"currentRoundTripTime", 0}}, true), nullptr)["rtt_ms"], 300);
  EXPECT_EQ(statsOf(reportsWith(Json::object(), false), nullptr)["relay"], 0);
  // With no reports the four basic values are still there as zeros, while packets_in and both
  // levels are left out.
  EXPECT_EQ(statsOf({}, nullptr), (Json{{"rtt_ms", 0}, {"loss_pct", 0.0}, {"jitter_ms", 0}, {"relay", 0}}));
  EXPECT_EQ(inboundOf(reportsWith(Json::object(), false)), (Json{{"packets_in", 90.0}}));
  EXPECT_EQ(inboundOf({}), Json::object());
}

// The stack's reports may carry numbers as text; the user's LC_NUMERIC (a decimal comma under vi_VN)
// must not turn "0.25" into 0.
TEST(CallStatsTest, NumbersInTextReadTheSameUnderADecimalCommaLocale) {
  testing::CommaLocale comma;
  if (!comma.taken()) GTEST_SKIP() << comma.missing();
  const std::pair<Json, double> cases[] = {
      {"0.25", 0.25}, {"1e-2", 0.01}, {"-0.5", -0.5}, {"0,25", 0.0}, {"0.25 ", 0.0}, {"inf", 0.0}, {true, 0.0},
  };
  for (const auto& [level, read] : cases) {
    const Json source = {{"id", "S"}, {"type", "media-source"}, {"kind", "audio"}, {"audioLevel", level}};
    // The default of -1 tells a missing tx_level from one that was read as 0. Text counts only
    // when all of it is a finite number, so a trailing blank gives 0, as does a boolean.
    EXPECT_EQ(statsOf({source}, nullptr).value("tx_level", -1.0), read) << level;
  }
}

TEST(CallStatsTest, CountersMeasureLossSinceThePreviousSample) {
  StatsCounters counters;
  auto reports = reportsWith(Json::object(), false);
  EXPECT_DOUBLE_EQ(statsOf(reports, &counters)["loss_pct"].get<double>(), 10.0);
  // Nothing moved since: the peer's reported fraction alone counts.
  EXPECT_DOUBLE_EQ(statsOf(reports, &counters)["loss_pct"].get<double>(), 2.0);
  // The counters hold the latest total, not a sum over samples, which would be 180 here.
  EXPECT_EQ(counters.received, 90);
}

}  // namespace
}  // namespace plimo::calls
