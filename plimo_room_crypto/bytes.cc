/*
 * Converts between byte arrays and unpadded base64url text, and supplies the small byte operations
 * that key handling needs: fixed-width integers, joining, comparison and erasure. Encoding looks
 * characters up in kAlphabet and decoding reverses that through valueOf, so the two must change
 * together. Decoding refuses any text that the encoder would not have written.
 */
#include "plimo_room_crypto/bytes.h"

#include <openssl/crypto.h>

#include "plimo_room_crypto/errors.h"

namespace plimo::room_crypto {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Gives -1 for a character outside the alphabet, which includes the padding sign "=".
int valueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::string b64u(const Bytes& bytes) {
  std::string out;
  // Exact output length, rounded up: 1 byte gives 2 characters, 2 give 3 and 3 give 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  // One leftover byte fills two characters, the second padded with four zero bits: 0xFF becomes
  // "_w".
  if (rest == 1) {
    const uint32_t v = uint32_t{bytes[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

Bytes unB64u(std::string_view text) {
  // A single character left after the groups of four carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) throw FormatError("Base64url không hợp lệ");
  for (char c : text) {
    if (valueOf(c) < 0) throw FormatError("Base64url không hợp lệ");
  }
  Bytes out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    acc = (acc << 6) | static_cast<uint32_t>(valueOf(c));
    bits += 6;
    // At most 12 bits are pending here, so one character completes at most one byte. Older bits
    // stay in acc, and the mask below keeps them out of the output.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // The leftover bits of the last character stand for no byte; canonical text has them zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) throw FormatError("Base64url không chuẩn tắc");
  return out;
}

Bytes u32be(int64_t n) {
  // Checked before the cast, which would otherwise turn 4294967296 into 0.
  if (n < 0 || n > kMaxU32) throw RangeError("n");
  const auto v = static_cast<uint32_t>(n);
  return Bytes{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
               static_cast<uint8_t>(v)};
}

Bytes concat(std::initializer_list<const Bytes*> parts) {
  Bytes out;
  for (const Bytes* part : parts) out.insert(out.end(), part->begin(), part->end());
  return out;
}

Bytes concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

bool bytesEqual(const Bytes& a, const Bytes& b) {
  // A size difference is recorded first, so a shorter array never equals a longer one that
  // continues with zeros. The loop has no early exit.
  size_t acc = a.size() ^ b.size();
  for (size_t i = 0; i < a.size(); ++i) {
    const uint8_t other = i < b.size() ? b[i] : 0;
    acc |= static_cast<size_t>(a[i] ^ other);
  }
  return acc == 0;
}

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

void wipe(Bytes& bytes) {
  // Must come before clear(), which only resets the size and leaves the old contents in memory.
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

void wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

}  // namespace plimo::room_crypto
