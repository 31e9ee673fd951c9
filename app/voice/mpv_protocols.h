#pragma once

// The protocols libmpv's demuxers may open, for every player of the application (voice, audio and
// video alike): only what a remote file needs. A playlist or container inside a file someone sent
// must not make the player read local files ("file", "data") or send packets elsewhere ("udp",
// "rtp"). Applied both to the streams libavformat opens itself and to a demuxer's nested opens (a
// playlist's entries). Header only: the media playback module includes it too.

#include "app/voice/mpv_player.h"

namespace plimo::voice {

inline constexpr const char* kMpvProtocolWhitelist = "protocol_whitelist=[http,https,tcp,tls,crypto]";

inline MpvOptions mpvProtocolOptions() {
  return {{"stream-lavf-o", kMpvProtocolWhitelist}, {"demuxer-lavf-o", kMpvProtocolWhitelist}};
}

}  // namespace plimo::voice
