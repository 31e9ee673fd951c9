#pragma once

// The speech voices a server offers for reading messages aloud, with the built-in list of eight for
// when the server offers none.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/kit/json_read.h"

namespace plimo {

struct VoiceChoice {
  std::string id;
  std::string name;    // trimmed, not empty
  std::string gender;  // "female" or "male"
  std::string region;  // "bac", "nam", "trung", another text, or ""
  std::string description;

  // None unless an object with a non-empty text "id", a text "name" that is not blank and a
  // "gender" of exactly "female" or "male".
  static std::optional<VoiceChoice> tryParse(const Json& value);

  bool female() const { return gender == "female"; }

  friend bool operator==(const VoiceChoice&, const VoiceChoice&) = default;
};

struct VoiceList {
  std::vector<VoiceChoice> voices;  // ids distinct, in the server's order
  std::string defaultVoice;         // always the id of a voice in the list

  // The accepted entries of "voices" (the first of equal ids); the built-in list when none is
  // accepted. The default is "default" when it names a listed voice, else "mira_sol" when listed,
  // else the first voice.
  static VoiceList fromJson(const Json& value);
  // The eight built-in voices; default "mira_sol".
  static const VoiceList& builtIn();

  // The first voice with exactly this id, or nullptr.
  const VoiceChoice* find(std::string_view id) const;
  // `id` when listed, else the default.
  std::string chosen(std::string_view id) const;

  friend bool operator==(const VoiceList&, const VoiceList&) = default;
};

}  // namespace plimo
