#pragma once

// The failure of a multipart voice send to a server that has no multipart voice route; the sending
// falls back to its older voice path.

#include <stdexcept>

namespace plimo {

class VoiceUnsupported : public std::runtime_error {
 public:
  VoiceUnsupported() : std::runtime_error("VoiceUnsupported") {}
};

}  // namespace plimo
