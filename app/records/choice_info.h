#pragma once

// The choice card a bot attaches to a message: 2 to 8 options, optionally rated and picked. Read
// tolerantly; the written form is already normalised, so it reads back as the same card.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/json_read.h"

namespace plimo {

struct ChoiceOption {
  std::string data;   // sent when the option is picked
  std::string label;  // shown

  friend bool operator==(const ChoiceOption&, const ChoiceOption&) = default;
};

struct ChoiceInfo {
  std::vector<ChoiceOption> options;
  std::optional<int64_t> recommended;  // option index
  std::string state = "off";           // "pending", "scored", "off" or "picked"
  std::optional<std::vector<int64_t>> scores;  // one per option, 0..100, summing to 100
  std::string source = "Kolvex";               // the rater
  std::optional<int64_t> picked;               // option index, only in the "picked" state
  bool listed = false;

  // None unless the value is an object with "v" 1 and 2 to 8 well-formed options; the rest is
  // normalised (an inconsistent state falls back to "scored" or "off").
  static std::optional<ChoiceInfo> fromJson(const Json& value);
  // "v", "options", "recommended", "state", "scores", "source", "picked", "listed"; none as null.
  Json toJson() const;

  friend bool operator==(const ChoiceInfo&, const ChoiceInfo&) = default;
};

}  // namespace plimo
