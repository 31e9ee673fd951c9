#pragma once

// The SDP tuning of every local offer and answer: Opus with in-band FEC, DTX, a 40 kbit/s ceiling
// and 20 ms packets. Tuning a tuned text changes nothing.

#include <string>
#include <string_view>

namespace plimo::calls {

std::string tuneOpus(std::string_view sdp);

}  // namespace plimo::calls
