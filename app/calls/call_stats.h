#pragma once

// Reading the WebRTC stack's statistics (W3C report types and field names) into the few numbers a
// call uses: round-trip time, loss, jitter, whether the path is relayed, inbound packets and levels.

#include <optional>
#include <vector>

#include "app/kit/json_read.h"

namespace plimo::calls {

// Cumulative packet counts at the previous full sample.
struct StatsCounters {
  double lost = 0;
  double received = 0;
};

// {"packets_in"} from the first inbound audio report; {} without one.
Json inboundOf(const std::vector<Json>& reports);

// "rtt_ms", "loss_pct", "jitter_ms", "relay", then "packets_in", "rx_level", "tx_level" when known.
// With `counters`, loss counts only the packets since the previous call, and the counters move on.
Json statsOf(const std::vector<Json>& reports, StatsCounters* counters);

}  // namespace plimo::calls
