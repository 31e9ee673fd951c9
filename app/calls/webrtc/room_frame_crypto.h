#pragma once

// The end-to-end frame encryption of room audio, as the room media service's clients do it, with no
// part of the WebRTC stack: the key derivation, sealing and opening of one frame, and the reading of
// a frame's trailer. The room cryptor calls these on the stack's threads; nothing here keeps state.
//
// A sealed frame is: clear header | ciphertext | 16-byte tag | 12-byte IV | IV length (12) | key
// index. The clear header (one byte for audio, the codec's first byte) is the additional data of
// AES-128-GCM. The key is PBKDF2-HMAC-SHA256 of the key text's bytes with the salt
// "LKFrameEncryptionKey", 100,000 iterations, 128 bits.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace plimo::calls::media::frame_crypto {

inline constexpr size_t kKeyBytes = 16;
inline constexpr size_t kIvBytes = 12;
inline constexpr size_t kTagBytes = 16;
inline constexpr size_t kAudioHeaderBytes = 1;
// What follows the ciphertext: tag, IV, IV length byte, key index byte.
inline constexpr size_t kTrailerBytes = kTagBytes + kIvBytes + 2;
inline constexpr int kPbkdf2Iterations = 100000;
inline constexpr std::string_view kSalt = "LKFrameEncryptionKey";
// The marker the service's clients end a frame with that is sent in the clear on purpose.
inline constexpr std::string_view kUnencryptedMagic = "LK-ROCKS";

using Key = std::array<uint8_t, kKeyBytes>;
using Iv = std::array<uint8_t, kIvBytes>;

// Null only when the library fails.
std::optional<Key> deriveKey(std::string_view keyText);

// A fresh random IV (unique per frame with overwhelming odds); null when the library fails.
std::optional<Iv> randomIv();

// The sealed form of `frame` (its first `headerBytes` stay clear); empty when the library fails.
std::vector<uint8_t> seal(const Key& key, std::span<const uint8_t> frame, size_t headerBytes, const Iv& iv,
                          uint8_t keyIndex);

enum class FrameKind {
  sealed,     // a well-formed sealed frame; keyIndex says which key
  clear,      // ends in the unencrypted marker
  malformed,  // too short, or an IV length other than 12
};

struct FrameTrailer {
  FrameKind kind = FrameKind::malformed;
  uint8_t keyIndex = 0;
};

// What the end of `frame` says, for a clear header of `headerBytes`.
FrameTrailer readTrailer(std::span<const uint8_t> frame, size_t headerBytes);

// The clear frame (header and plaintext) of a sealed one, or null when it does not open with `key`
// (a wrong key, any byte changed, or not a sealed frame).
std::optional<std::vector<uint8_t>> open(const Key& key, std::span<const uint8_t> frame, size_t headerBytes);

}  // namespace plimo::calls::media::frame_crypto
