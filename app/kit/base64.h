#pragma once

// Base64 (RFC 4648 section 4) and base64url (section 5).
//
// Encoders write no line breaks. Decoders are strict about the alphabet: any byte outside it
// (white space, the other alphabet's "+/" or "-_", stray "=") gives nullopt. Padding is optional, but
// when present it must be exactly what the length needs; a length of 4n+1 characters is refused. Unused
// low bits of the last character are ignored.

#include <optional>
#include <string>
#include <string_view>

namespace plimo::kit {

std::string base64Encode(std::string_view bytes);                                 // padded
std::optional<std::string> base64Decode(std::string_view text);

std::string base64UrlEncode(std::string_view bytes, bool padded = false);
std::optional<std::string> base64UrlDecode(std::string_view text);

}  // namespace plimo::kit
