#pragma once

// Avatar ids and what follows from them without any loading: the letter tile's colour and initial,
// presets and their bundled pictures, the two picture variants, their file names and addresses.
//
// An id is "" (no avatar), "p-" + a catalogue preset id, or an uploaded picture's id as the server
// gives it. An id only names a file or an address when isUsableAvatarId accepts it; anything else
// shows the letter tile, so a hostile id ("../x", "a/b", "%2e") never reaches the disk or the network.

#include <cstdint>
#include <string>
#include <string_view>

namespace plimo {

// The letter colours, as 0xAARRGGBB, in index order.
inline constexpr uint32_t kAvatarLetterColours[8] = {0xFF0F766E, 0xFF6D28D9, 0xFF1D4ED8, 0xFFB45309,
                                                     0xFFBE123C, 0xFF047857, 0xFF4338CA, 0xFFA21CAF};

// The letter tile colour of an id: index |id| mod 8 (so 5 and -5 share a colour).
uint32_t avatarColor(int64_t id);
// The first user-perceived character of the trimmed name, upper-cased; "?" for a blank name.
std::string avatarInitial(std::string_view name);

// Letters, digits, "-" and "_" only, 1 to 128 of them.
bool isUsableAvatarId(std::string_view avatar);
bool isPresetAvatar(std::string_view avatar);
// A preset whose picture ships with the application (the built-in catalogue's 160 presets).
bool isBundledPreset(std::string_view avatar);
// "assets/avatars/" + the preset id + ".png", relative to the application's folder.
std::string presetAsset(std::string_view avatar);

// The variant (128 or 512) that serves an avatar of `size` logical pixels at `scale`.
int avatarVariant(double size, double scale);
// avatar + "-" + size + ".png" for a preset, ".jpg" for an uploaded picture.
std::string avatarFileName(std::string_view avatar, int size);
// `origin` (without a trailing "/") + "/avatars/" + the file name.
std::string avatarUrl(std::string_view origin, std::string_view avatar, int size);

}  // namespace plimo
