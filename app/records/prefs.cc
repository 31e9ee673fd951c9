/*
 * Reads the preferences answer into one value, section by section. The first bad key or member
 * stops the whole read with a FormatError, so a caller never gets a half-filled Prefs.
 */
#include "app/records/prefs.h"

#include <charconv>
#include <string_view>

namespace plimo {
namespace {

// The section name serves only the error text. "-12" gives -12, while "", "12a" and a number
// beyond 64 bits throw.
int64_t chatKey(std::string_view section, const std::string& key) {
  int64_t id = 0;
  const char* begin = key.data();
  const char* end = key.data() + key.size();
  // from_chars takes "-" but not "+", and stops at the first non-digit: the whole key must be used.
  auto [stop, error] = std::from_chars(begin, end, id);
  if (key.empty() || error != std::errc() || stop != end) {
    throw FormatError(std::string(section) + ": chat key \"" + key + "\" is not an integer");
  }
  return id;
}

// An object member, absent or null giving an empty object.
const Json& section(const Json& value, std::string_view key) {
  // Static because a reference to it is returned and must outlive the call.
  static const Json kEmpty = Json::object();
  const Json* member = kit::optObject(value, key);
  return member != nullptr ? *member : kEmpty;
}

}  // namespace

Prefs Prefs::fromJson(const Json& value) {
  kit::expectObject(value, "prefs");
  Prefs prefs;
  prefs.settings = UserSettings::fromJson(section(value, "settings"));
  for (const auto& [key, entry] : section(value, "chats").items()) {
    int64_t id = chatKey("chats", key);
    try {
      kit::expectObject(entry, "pref");
      ChatPref pref;
      pref.pinnedAt = kit::optNumber(entry, "pinned_at");
      pref.mute = kit::optString(entry, "mute").value_or("");
      // Different spellings of one number share an entry: after "7", a key "07" overwrites it.
      prefs.chats[id] = std::move(pref);
    } catch (const FormatError& e) {
      // Puts the path in front of the inner message, so the error names the chat it came from.
      throw FormatError("chats." + key + "." + e.what());
    }
  }
  for (const auto& [key, entry] : section(value, "drafts").items()) {
    int64_t id = chatKey("drafts", key);
    try {
      kit::expectObject(entry, "draft");
      prefs.drafts[id] = kit::optString(entry, "text").value_or("");
    } catch (const FormatError& e) {
      throw FormatError("drafts." + key + "." + e.what());
    }
  }
  return prefs;
}

ChatPref Prefs::chatPref(int64_t chatId) const {
  auto found = chats.find(chatId);
  return found == chats.end() ? ChatPref{} : found->second;
}

}  // namespace plimo
