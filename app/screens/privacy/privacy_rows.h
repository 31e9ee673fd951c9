#pragma once

// The rows of the privacy screen: each a key of the account's privacy choices, its title and its
// choices in order. The two call rows exist only when the account's server offers calls.

#include <string>
#include <vector>

#include "app/kit/json_read.h"
#include "app/records/privacy.h"

namespace plimo {

struct PrivacyChoice {
  Json value;  // a text, or a boolean for read receipts
  std::string label;
};

struct PrivacyRow {
  std::string key;
  std::string title;
  std::vector<PrivacyChoice> choices;
};

// Titles and labels are translated when the table is built.
std::vector<PrivacyRow> privacyRows(bool calls);

// The value under `key` in the JSON form of the choices (null for an unknown key).
Json privacyValueOf(const Privacy& privacy, const std::string& key);

// The label of the choice holding the current value, or of the first choice when none does.
std::string privacyLabelOf(const PrivacyRow& row, const Privacy& privacy);

// A value as control keys write it: the text itself, or "true" / "false".
std::string privacyValueKey(const Json& value);

}  // namespace plimo
