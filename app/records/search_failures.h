#pragma once

// The ways a server's message search can be unavailable, told apart so that a search over several
// servers can say which servers did not take part and why.

#include <stdexcept>

namespace plimo {

// The server cannot be reached.
class SearchOffline : public std::runtime_error {
 public:
  SearchOffline() : std::runtime_error("SearchOffline") {}
};

// The server has message search switched off.
class SearchOff : public std::runtime_error {
 public:
  SearchOff() : std::runtime_error("SearchOff") {}
};

// The server offers no message search.
class SearchUnsupported : public std::runtime_error {
 public:
  SearchUnsupported() : std::runtime_error("SearchUnsupported") {}
};

}  // namespace plimo
