/*
 * Boils a list of WebRTC reports down to one small JSON object of call figures. Reports are picked
 * by type and tied together by id: statsOf indexes them, finds the candidate pair in use, follows
 * it to its two candidates, and adds loss, jitter and levels from the audio reports. inboundOf is
 * the light path, which reads the packet count alone and leaves the counters untouched. Only the
 * caller's StatsCounters live between samples, so the samples of one call should share one object
 * and be taken in order.
 */
#include "app/calls/call_stats.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "app/kit/machine_number.h"

namespace plimo::calls {

namespace {

// A number stays; text that parses as a number counts; anything else is 0.
double num(const Json* value) {
  if (value == nullptr) return 0;
  // NaN and infinities become 0 here, so the rounding and comparisons in statsOf start from finite
  // numbers.
  if (auto n = kit::asNumber(*value)) return std::isfinite(*n) ? *n : 0;
  std::string text = value->is_string() ? value->get<std::string>() : kit::dumpJson(*value);
  const std::optional<double> parsed = kit::parseNumber(text);
  return parsed && std::isfinite(*parsed) ? *parsed : 0;
}

std::string textOf(const Json& report, std::string_view key) {
  const Json* v = kit::member(report, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : "";
}

bool isAudioInbound(const Json& report) {
  if (textOf(report, "type") != "inbound-rtp") return false;
  const Json* kind = kit::member(report, "kind");
  if (kind == nullptr) kind = kit::member(report, "mediaType");
  // Without either field the report is taken as audio; a field that is present must be the string
  // "audio".
  if (kind == nullptr) return true;
  return kind->is_string() && kind->get<std::string>() == "audio";
}

// The result points into reports, so it holds only while that vector lives unchanged.
const Json* firstOf(const std::vector<Json>& reports, const auto& match) {
  for (const Json& report : reports) {
    if (match(report)) return &report;
  }
  return nullptr;
}

bool isRelay(const std::map<std::string, const Json*>& byId, const Json& pair, std::string_view key) {
  auto found = byId.find(textOf(pair, key));
  return found != byId.end() && textOf(*found->second, "candidateType") == "relay";
}

}  // namespace

Json inboundOf(const std::vector<Json>& reports) {
  const Json* inbound = firstOf(reports, isAudioInbound);
  if (inbound == nullptr) return Json::object();
  return Json{{"packets_in", num(kit::member(*inbound, "packetsReceived"))}};
}

Json statsOf(const std::vector<Json>& reports, StatsCounters* counters) {
  std::map<std::string, const Json*> byId;
  // Of two reports with the same id, the later one wins.
  for (const Json& report : reports) byId[textOf(report, "id")] = &report;

  const Json* pair = nullptr;
  // There is no early exit: the last transport that names a pair decides. If its id is not in the
  // index, pair goes back to null and the search by flags below takes over.
  for (const Json& report : reports) {
    if (textOf(report, "type") != "transport" || !kit::member(report, "selectedCandidatePairId")) continue;
    auto found = byId.find(textOf(report, "selectedCandidatePairId"));
    pair = found == byId.end() ? nullptr : found->second;
  }
  if (pair == nullptr) {
    pair = firstOf(reports, [](const Json& r) {
      if (textOf(r, "type") != "candidate-pair") return false;
      const Json* selected = kit::member(r, "selected");
      const Json* nominated = kit::member(r, "nominated");
      return (selected && kit::isTrue(*selected)) || (nominated && kit::isTrue(*nominated) && textOf(r, "state") == "succeeded");
    });
  }
  const Json* inbound = firstOf(reports, isAudioInbound);
  const Json* remote = firstOf(reports, [](const Json& r) { return textOf(r, "type") == "remote-inbound-rtp"; });
  const Json* source = firstOf(reports, [](const Json& r) {
    if (textOf(r, "type") != "media-source") return false;
    const Json* kind = kit::member(r, "kind");
    return kind == nullptr || (kind->is_string() && kind->get<std::string>() == "audio");
  });

  // The pair's own round trip (its connectivity checks) first; a pair that has measured none yet
  // reports 0, and the peer's RTCP report gives it then.
  double rtt = 0;
  if (pair != nullptr && kit::member(*pair, "currentRoundTripTime") != nullptr) {
    rtt = num(kit::member(*pair, "currentRoundTripTime"));
  }
  if (rtt <= 0 && remote != nullptr) rtt = num(kit::member(*remote, "roundTripTime"));
  double lost = inbound ? num(kit::member(*inbound, "packetsLost")) : 0;
  double received = inbound ? num(kit::member(*inbound, "packetsReceived")) : 0;
  double cumulativeReceived = received;
  if (counters != nullptr) {
    // With 10 lost and 990 received last time, totals of 15 and 1085 give 5 and 95 new packets,
    // hence 5% loss. If lost fell, say because the inbound report is gone, its difference is
    // negative and reads as no loss below.
    double newLost = lost - counters->lost;
    double newReceived = received - counters->received;
    counters->lost = lost;
    counters->received = received;
    lost = newLost;
    received = newReceived;
  }
  double packetLoss = (lost + received > 0 && lost > 0) ? 100 * lost / (lost + received) : 0;
  double reportedLoss = remote ? num(kit::member(*remote, "fractionLost")) * 100 : 0;

  Json out = Json::object();
  // 0 says that no round trip was measured: one under half a millisecond still reads 1 ms.
  out["rtt_ms"] = rtt > 0 ? std::max<int64_t>(1, std::llround(rtt * 1000)) : int64_t{0};
  // The two figures cover opposite directions, what arrives here and what the peer reports about
  // our packets; the worse one is kept.
  out["loss_pct"] = packetLoss > reportedLoss ? packetLoss : reportedLoss;
  out["jitter_ms"] = static_cast<int64_t>(std::llround((inbound ? num(kit::member(*inbound, "jitter")) : 0) * 1000));
  out["relay"] = pair != nullptr && (isRelay(byId, *pair, "localCandidateId") || isRelay(byId, *pair, "remoteCandidateId")) ? 1 : 0;
  if (inbound != nullptr) out["packets_in"] = cumulativeReceived;
  // A level is left out when its field is absent, so a missing level can be told from a measured
  // 0.
  if (inbound != nullptr && kit::member(*inbound, "audioLevel")) out["rx_level"] = num(kit::member(*inbound, "audioLevel"));
  if (source != nullptr && kit::member(*source, "audioLevel")) out["tx_level"] = num(kit::member(*source, "audioLevel"));
  return out;
}

}  // namespace plimo::calls
