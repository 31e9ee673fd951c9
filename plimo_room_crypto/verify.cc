/*
 * Hashes a label, the session, the epoch and the sorted public keys with SHA-256 and keeps the
 * first four bytes of the digest.
 */
#include "plimo_room_crypto/verify.h"

#include <algorithm>

#include "plimo_room_crypto/errors.h"
#include "plimo_room_crypto/key_box.h"
#include "plimo_room_crypto/primitives.h"

namespace plimo::room_crypto {

std::array<uint8_t, 4> verifyIndexes(int64_t epoch, std::vector<Bytes> publicKeys, const std::string& session) {
  for (const Bytes& key : publicKeys) {
    if (key.size() != 32) throw ArgumentError("Khoá công khai cần 32 byte");
  }
  // Sorts the by-value copy, so the caller's list keeps its order.
  std::sort(publicKeys.begin(), publicKeys.end());
  std::vector<Bytes> parts{kLabelVerify(), bytesOf(session), u32be(epoch)};
  parts.insert(parts.end(), publicKeys.begin(), publicKeys.end());
  const Bytes digest = primitives::sha256(concat(parts));
  return {digest[0], digest[1], digest[2], digest[3]};
}

}  // namespace plimo::room_crypto
