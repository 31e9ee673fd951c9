#pragma once

#include <string>

namespace plimo::dev {

// The service's side of moderation in the room media service: asks the media server whose
// signalling address is `mediaUrl` ("ws://host:port") to act on participant `identity` of `room`
// through its control route `path` ("/control/mute", "/control/remove"), with `query` added
// ("muted=1"). It does not wait: the effect reaches the clients through the media server, and a
// failure is only logged (the media server may not run in tests that never join its rooms).
void askMediaServer(const std::string& mediaUrl, const std::string& path, const std::string& room,
                    const std::string& identity, const std::string& query = "");

}  // namespace plimo::dev
