#pragma once

// Where the audio engine reads an item from.

#include <string>
#include <utility>
#include <vector>

namespace plimo::voice {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct PlaySource {
  // An http or https URL, an absolute local path, or "asset:///" and a path inside the asset bundle.
  std::string url;
  // Sent with HTTP requests to the source's own origin only (the "Authorization" header of server
  // files); empty for local files and assets.
  HeaderPairs headers;
  // The server produces the data while it is read (read-aloud): the engine buffers less up front.
  bool streams = false;

  bool operator==(const PlaySource&) const = default;
};

}  // namespace plimo::voice
