/*
 * Rates, sums and reports the quality of a call from the stats samples. A sample can be read
 * alone, as bars or figures, or added to a QualityTally, whose reportMap averages the sums at the
 * end. CallReporter posts such a map and decides from the status of a failure whether to send
 * again. Its disposed flag is checked before a send, after a failed post and in the retry
 * callback.
 */
#include "app/calls/call_quality.h"

#include <algorithm>
#include <cmath>

#include "app/api/api_exception.h"

namespace plimo::calls {

namespace {

constexpr async::Millis kRetryDelay{3000};

// Kept within 0 to 1 with three decimals: 0.12345 becomes 0.123, and 1.7 becomes 1.
double reportLevel(double level) { return std::round(std::clamp(level, 0.0, 1.0) * 1000) / 1000; }

// A missing key and a value that is no number both read as 0, so a caller that must tell absent
// from zero checks the member itself, as QualityTally::add does for the levels.
double numberOr0(const Json& stats, std::string_view key) {
  const Json* v = kit::member(stats, key);
  auto n = v ? kit::asNumber(*v) : std::nullopt;
  return n.value_or(0);
}

}  // namespace

int qualityBars(double rttMs, double lossPct) {
  // Both limits must hold and both are strict: 150 ms without loss gives 2, and 100 ms with 6 %
  // loss gives 1.
  if (rttMs < 150 && lossPct < 2) return 3;
  if (rttMs < 300 && lossPct < 5) return 2;
  return 1;
}

QualityFigures QualityFigures::of(const Json& stats, bool relay) {
  // The stack reports a figure it has nothing for as 0: a zero counts only where there was
  // something to measure. Loss and jitter need audio that arrived; a round-trip time is never 0 ms
  // on a path that carries checks.
  const bool heard = numberOr0(stats, "packets_in") > 0;
  const auto figure = [&stats](std::string_view key, bool zeroCounts) -> std::optional<double> {
    const double value = numberOr0(stats, key);
    if (value > 0 || (zeroCounts && value == 0)) return value;
    return std::nullopt;
  };
  // Filled by position: jitter and loss have the same type, so swapping them would still compile.
  return QualityFigures{figure("jitter_ms", heard), figure("loss_pct", heard), relay, figure("rtt_ms", false)};
}

void QualityTally::add(const Json& stats) {
  ++samples;
  rttSum += numberOr0(stats, "rtt_ms");
  lossSum += numberOr0(stats, "loss_pct");
  jitterSum += numberOr0(stats, "jitter_ms");
  if (kit::member(stats, "tx_level")) txLevelMax = std::max(txLevelMax.value_or(0), numberOr0(stats, "tx_level"));
  if (kit::member(stats, "rx_level")) rxLevelMax = std::max(rxLevelMax.value_or(0), numberOr0(stats, "rx_level"));
  if (numberOr0(stats, "relay") == 1) relayed = true;
}

std::optional<Json> QualityTally::reportMap(bool redApplied) const {
  // Without this an empty tally would divide by zero below.
  if (samples == 0) return std::nullopt;
  double n = static_cast<double>(samples);
  Json map = Json::object();
  map["rtt_ms"] = rttSum / n;
  map["loss_pct"] = lossSum / n;
  map["jitter_ms"] = jitterSum / n;
  map["relay"] = relayed;
  map["codec"] = redApplied ? "red" : "opus";
  if (txLevelMax) map["tx_level"] = reportLevel(*txLevelMax);
  if (rxLevelMax) map["rx_level"] = reportLevel(*rxLevelMax);
  return map;
}

CallReporter::CallReporter(async::Clock& clock, Post post) : _post(std::move(post)), _retry(clock) {}

void CallReporter::send(std::string callId, std::optional<Json> quality, std::optional<int64_t> rating) {
  if (_disposed) return;
  _runs.add(_send(std::move(callId), std::move(quality), rating, true));
}

void CallReporter::dispose() {
  _disposed = true;
  _retry.stop();
}

async::Task<void> CallReporter::_send(std::string callId, std::optional<Json> quality, std::optional<int64_t> rating,
                                      bool again) {
  int status = 0;
  try {
    co_await _post(callId, quality, rating);
    co_return;
  } catch (const ApiException& e) {
    // co_await is not allowed inside a catch handler, so the status is carried out and the
    // follow-up happens below.
    status = e.status;
  } catch (const std::exception&) {
    co_return;
  }
  if (_disposed) co_return;
  bool hasLevels = quality && (quality->contains("tx_level") || quality->contains("rx_level"));
  if (status == 400 && hasLevels) {
    Json plain = *quality;
    plain.erase("tx_level");
    plain.erase("rx_level");
    std::optional<Json> without = std::move(plain);
    // Ends after one step, as the copy has no levels left. `again` is passed on, so the shorter
    // report keeps its one retry on a 404.
    co_await _send(std::move(callId), std::move(without), rating, again);
    co_return;
  }
  if (status == 404 && again) {
    // Copies are captured because this coroutine has ended when the timer fires; `false` makes the
    // second try the last.
    _retry.start(kRetryDelay, [this, callId, quality, rating] {
      if (!_disposed) _runs.add(_send(callId, quality, rating, false));
    });
  }
}

}  // namespace plimo::calls
