#pragma once

// The quality of one call: the three-step level the screen shows, the sums of the full samples, the
// report map sent to the service when the call ends, and the sending of that report.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/kit/json_read.h"

namespace plimo::calls {

// 3 (good) below 150 ms and 2 % loss, 2 (fair) below 300 ms and 5 %, else 1 (poor).
int qualityBars(double rttMs, double lossPct);

// One sample as the call screen shows it. A figure is none when the sample could not measure it:
// no round-trip time without a path carrying checks or reports, no loss and no jitter before any
// audio packet arrived.
struct QualityFigures {
  std::optional<double> jitter;  // ms
  std::optional<double> loss;    // %
  bool relay = false;
  std::optional<double> rtt;  // ms

  // The figures of one full sample as statsOf gives it, with `relay` for the path.
  static QualityFigures of(const Json& stats, bool relay);
  // At least one figure was measured.
  bool measured() const { return rtt || loss || jitter; }
  friend bool operator==(const QualityFigures&, const QualityFigures&) = default;
};

// The measurements of the full samples of one call.
struct QualityTally {
  int64_t samples = 0;
  double rttSum = 0;
  double lossSum = 0;
  double jitterSum = 0;
  std::optional<double> txLevelMax;
  std::optional<double> rxLevelMax;
  bool relayed = false;

  // One full sample as statsOf gives it.
  void add(const Json& stats);
  // "rtt_ms", "loss_pct", "jitter_ms", "relay", "codec", then the levels when seen; none before the
  // first sample.
  std::optional<Json> reportMap(bool redApplied) const;
};

// Sends call quality reports: a 400 answer to a report with audio levels is followed by one report
// without them; a 404 answer gets one more try after 3 s. Every other failure drops the report.
class CallReporter {
 public:
  // POST of one report; fails with ApiException.
  using Post = std::function<async::Task<void>(std::string callId, std::optional<Json> quality,
                                               std::optional<int64_t> rating)>;

  // `clock` must outlive the reporter.
  CallReporter(async::Clock& clock, Post post);

  void send(std::string callId, std::optional<Json> quality, std::optional<int64_t> rating = std::nullopt);
  // No report goes out any more, and no retry.
  void dispose();

 private:
  async::Task<void> _send(std::string callId, std::optional<Json> quality, std::optional<int64_t> rating, bool again);

  Post _post;
  bool _disposed = false;
  async::Timer _retry;
  async::TaskGroup _runs{"calls"};
};

}  // namespace plimo::calls
