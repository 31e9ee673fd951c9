/*
 * Converts test vectors between bytes and hex text: fromHex takes two digits a byte and ignores an
 * odd last one, while toHex writes lower-case digits, high half first.
 */
#pragma once

#include <string>
#include <string_view>

#include "plimo_room_crypto/bytes.h"

namespace plimo::room_crypto::testing {

inline Bytes fromHex(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

inline std::string toHex(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace plimo::room_crypto::testing
