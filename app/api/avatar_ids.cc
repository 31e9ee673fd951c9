/*
 * Derives what is shown for an avatar from its id or name alone: a letter tile, a bundled picture,
 * or a file name and address. The naming functions do not check the id, so callers must pass it
 * through isUsableAvatarId first.
 */
#include "app/api/avatar_ids.h"

#include <cmath>
#include <set>

#include "app/kit/text.h"
#include "app/records/avatar_catalog.h"

namespace plimo {
namespace {

constexpr std::string_view kPresetPrefix = "p-";
constexpr size_t kMaxAvatarIdLength = 128;

bool isIdCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Built once from the built-in catalogue, without the "p-" prefix; the transparent comparison lets
// a string_view be looked up without a copy.
const std::set<std::string, std::less<>>& bundledPresets() {
  static const std::set<std::string, std::less<>> ids = [] {
    std::set<std::string, std::less<>> all;
    for (const AvatarPreset& preset : AvatarCatalog::builtIn().presets) all.insert(preset.id);
    return all;
  }();
  return ids;
}

}  // namespace

uint32_t avatarColor(int64_t id) {
  // The remainder is taken before the sign goes, so INT64_MIN is safe.
  const int64_t index = id % 8;
  // For -13 the remainder is -5, so colour 5 is used, the same as for 13.
  return kAvatarLetterColours[index < 0 ? -index : index];
}

std::string avatarInitial(std::string_view name) {
  const std::string_view trimmed = kit::trim(name);
  if (trimmed.empty()) return "?";
  return kit::toUpper(kit::truncateGraphemes(trimmed, 1));
}

bool isUsableAvatarId(std::string_view avatar) {
  if (avatar.empty() || avatar.size() > kMaxAvatarIdLength) return false;
  for (char c : avatar) {
    if (!isIdCharacter(c)) return false;
  }
  return true;
}

bool isPresetAvatar(std::string_view avatar) { return avatar.starts_with(kPresetPrefix); }

bool isBundledPreset(std::string_view avatar) {
  return isPresetAvatar(avatar) && bundledPresets().contains(avatar.substr(kPresetPrefix.size()));
}

std::string presetAsset(std::string_view avatar) {
  // The minimum keeps substr from throwing when the id is shorter than the prefix.
  return "assets/avatars/" + std::string(avatar.substr(std::min(avatar.size(), kPresetPrefix.size()))) + ".png";
}

// 64 pixels at scale 2 is exactly 128 and stays small; 65 gives 130 and takes 512.
int avatarVariant(double size, double scale) { return size * scale > 128 ? 512 : 128; }

std::string avatarFileName(std::string_view avatar, int size) {
  return std::string(avatar) + "-" + std::to_string(size) + (isPresetAvatar(avatar) ? ".png" : ".jpg");
}

std::string avatarUrl(std::string_view origin, std::string_view avatar, int size) {
  return std::string(origin) + "/avatars/" + avatarFileName(avatar, size);
}

}  // namespace plimo
