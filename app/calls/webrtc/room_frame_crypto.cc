/*
 * Seals and opens one frame at a time with OpenSSL and derives the keys for it. Sealing fills one
 * buffer sized up front with header, ciphertext and trailer; opening first asks readTrailer
 * whether a frame has that shape, then finds tag and IV at the same offsets. The cipher calls make
 * and free a context of their own, so calls share nothing and may run on several threads at once.
 * When the library fails the caller gets an empty result, not a partly processed frame.
 */
#include "app/calls/webrtc/room_frame_crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

namespace plimo::calls::media::frame_crypto {
namespace {

using Context = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

Context newContext() { return Context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

// The size check comes first: without it the subtraction would point before the start of a short
// frame.
bool endsWith(std::span<const uint8_t> frame, std::string_view tail) {
  return frame.size() >= tail.size() &&
         std::equal(tail.begin(), tail.end(), frame.end() - static_cast<std::ptrdiff_t>(tail.size()),
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

}  // namespace

std::optional<Key> deriveKey(std::string_view keyText) {
  Key key{};
  if (PKCS5_PBKDF2_HMAC(keyText.data(), static_cast<int>(keyText.size()),
                        reinterpret_cast<const unsigned char*>(kSalt.data()), static_cast<int>(kSalt.size()),
                        kPbkdf2Iterations, EVP_sha256(), static_cast<int>(key.size()), key.data()) != 1) {
    return std::nullopt;
  }
  return key;
}

std::optional<Iv> randomIv() {
  Iv iv{};
  if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1) return std::nullopt;
  return iv;
}

std::vector<uint8_t> seal(const Key& key, std::span<const uint8_t> frame, size_t headerBytes, const Iv& iv,
                          uint8_t keyIndex) {
  // An empty frame with a 1-byte header gives header 0 and body 0, so only the 30-byte trailer
  // comes out.
  headerBytes = std::min(headerBytes, frame.size());
  const size_t body = frame.size() - headerBytes;
  std::vector<uint8_t> out(headerBytes + body + kTrailerBytes);
  std::copy(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(headerBytes), out.begin());
  Context ctx = newContext();
  int len = 0;
  // The IV length has to be set before the key and IV go in, hence two init calls. A null output
  // buffer marks the header as authenticated only, and the tag exists only after Final.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kIvBytes), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data()) != 1 ||
      (headerBytes > 0 && EVP_EncryptUpdate(ctx.get(), nullptr, &len, frame.data(), static_cast<int>(headerBytes)) != 1) ||
      (body > 0 && EVP_EncryptUpdate(ctx.get(), out.data() + headerBytes, &len, frame.data() + headerBytes,
                                     static_cast<int>(body)) != 1) ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + headerBytes + body, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                          out.data() + headerBytes + body) != 1) {
    return {};
  }
  // With a 1-byte header and 60 bytes of audio the tag is at 61 to 76, the IV at 77 to 88, the
  // length at 89 and the key index at 90.
  uint8_t* tail = out.data() + headerBytes + body + kTagBytes;
  std::copy(iv.begin(), iv.end(), tail);
  tail[kIvBytes] = static_cast<uint8_t>(kIvBytes);
  tail[kIvBytes + 1] = keyIndex;
  return out;
}

FrameTrailer readTrailer(std::span<const uint8_t> frame, size_t headerBytes) {
  // A sealed frame is not mistaken for a clear one: its second-last byte is 12, the marker's is a
  // letter.
  if (endsWith(frame, kUnencryptedMagic)) return {FrameKind::clear, 0};
  if (frame.size() < headerBytes + kTrailerBytes) return {FrameKind::malformed, 0};
  if (frame[frame.size() - 2] != kIvBytes) return {FrameKind::malformed, 0};
  return {FrameKind::sealed, frame.back()};
}

std::optional<std::vector<uint8_t>> open(const Key& key, std::span<const uint8_t> frame, size_t headerBytes) {
  // This also guarantees the length, so the subtraction below cannot wrap: 91 bytes with a 1-byte
  // header leave a body of 60.
  if (readTrailer(frame, headerBytes).kind != FrameKind::sealed) return std::nullopt;
  const size_t body = frame.size() - headerBytes - kTrailerBytes;
  const uint8_t* tag = frame.data() + headerBytes + body;
  const uint8_t* iv = tag + kTagBytes;
  std::vector<uint8_t> out(headerBytes + body);
  std::copy(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(headerBytes), out.begin());
  Context ctx = newContext();
  int len = 0;
  // Plaintext is written before Final compares the tag, so `out` may be returned only once Final
  // has agreed.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kIvBytes), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv) != 1 ||
      (headerBytes > 0 && EVP_DecryptUpdate(ctx.get(), nullptr, &len, frame.data(), static_cast<int>(headerBytes)) != 1) ||
      (body > 0 && EVP_DecryptUpdate(ctx.get(), out.data() + headerBytes, &len, frame.data() + headerBytes,
                                     static_cast<int>(body)) != 1) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), const_cast<uint8_t*>(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + headerBytes + body, &len) != 1) {
    return std::nullopt;
  }
  return out;
}

}  // namespace plimo::calls::media::frame_crypto
