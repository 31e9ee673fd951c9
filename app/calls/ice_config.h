#pragma once

// What goes to the WebRTC stack as a peer connection's configuration: the map built from a relay
// ticket, and the ICE server list reordered and cut for the desktop stack. The credentials in these
// maps must never reach a log line.

#include <functional>
#include <string_view>
#include <vector>

#include "app/kit/json_read.h"

namespace plimo::calls {

// Keys in the order "iceServers", "iceTransportPolicy", "bundlePolicy", "rtcpMuxPolicy",
// "iceCandidatePoolSize", "sdpSemantics".
Json rtcConfig(const std::vector<Json>& iceServers, bool relay);

// Gets a line of the log area "calls".
using IceLog = std::function<void(std::string_view)>;

// On "linux" and "windows": one entry per URL (STUN dropped), TURN over UDP first, then TURN over
// TCP, TURN over TLS and anything else, order kept within each; at most 8, and `log` (when given)
// gets one line naming the dropped URLs. Other platforms get the list unchanged.
std::vector<Json> nativeIceServers(const std::vector<Json>& servers, std::string_view platform, const IceLog& log);

// The configuration with its "iceServers" list passed through nativeIceServers for Linux, logging
// to the debug log; unchanged when "iceServers" is not a list.
Json nativeIceConfig(const Json& config);

}  // namespace plimo::calls
