#pragma once

// The transcript of a voice message, as the server keeps it.

#include <string>

#include "app/kit/json_read.h"

namespace plimo {

struct Transcript {
  std::string status = "off";  // "off" when the clip has no transcript
  std::string text;
  std::string language;
  bool edited = false;  // the user corrected the text
  std::string source;

  // The transcript of a clip that has none.
  static Transcript off() { return {}; }

  // Never fails: a value that is not an object gives the "off" transcript; a missing, empty or
  // non-text "status" is "off"; other texts that are not text are "".
  static Transcript fromJson(const Json& value);
  // Keys in the order "status", "text", "language", "edited", "source".
  Json toJson() const;

  friend bool operator==(const Transcript&, const Transcript&) = default;
};

}  // namespace plimo
