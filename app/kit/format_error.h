#pragma once

#include <stdexcept>
#include <string>

namespace plimo {

// A record read from JSON (a server answer, a frame, a stored file) had the wrong shape.
// It is not an ApiException: the server answered, but with something this client cannot read.
class FormatError : public std::runtime_error {
 public:
  explicit FormatError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace plimo
