#pragma once

// The sealed key box: the envelope in which one device hands a room key to exactly one other device.
//
//   0      1  version 0x01
//   1     32  sender's device public key
//   33    32  ephemeral public key
//   65    12  AES-GCM nonce
//   77     n  AES-256-GCM ciphertext of the encoded payload (33, 65 or 81)
//   77+n  16  tag
//
// The box key is HKDF-SHA256 over the ephemeral and then the static Diffie-Hellman result; the
// authenticated data binds the epoch, the room session and the recipient's identity. These bytes are
// a contract between every client of a room.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "plimo_room_crypto/bytes.h"
#include "plimo_room_crypto/device_key_pair.h"

namespace plimo::room_crypto {

// Names the box format; shared by every client of a room (15 bytes).
const Bytes& kLabelBox();
// Names the verification digest; shared by every client of a room (11 bytes).
const Bytes& kLabelVerify();

inline constexpr size_t kRoomKeyBoxSize = 126;

enum class BoxPayloadKind { roomKey = 1, keeper = 2, guestProof = 3 };

enum class BoxErrorKind { length, version, sender, auth, payload };

class BoxError : public std::runtime_error {
 public:
  explicit BoxError(BoxErrorKind kind);
  BoxErrorKind kind() const { return _kind; }

 private:
  BoxErrorKind _kind;
};

struct BoxPayload {
  BoxPayload(BoxPayloadKind kind, Bytes key, std::optional<Bytes> linkCode = std::nullopt,
             std::optional<Bytes> linkSecret = std::nullopt, std::optional<Bytes> admitMac = std::nullopt);
  ~BoxPayload();
  BoxPayload(const BoxPayload&) = default;
  BoxPayload& operator=(const BoxPayload&) = default;
  BoxPayload(BoxPayload&&) = default;
  BoxPayload& operator=(BoxPayload&&) = default;

  // BoxError(payload) when a field the kind needs is missing or of another size.
  Bytes encode() const;
  static BoxPayload decode(const Bytes& bytes);

  BoxPayloadKind kind;
  Bytes key;
  std::optional<Bytes> linkCode;
  std::optional<Bytes> linkSecret;
  std::optional<Bytes> admitMac;
};

// The X25519 result of the own pair with their public key. ArgumentError "Khoá công khai cần 32 byte"
// or "Khoá công khai bậc thấp" (an all-zero result).
Bytes dh(const DeviceKeyPair& own, const Bytes& theirPublic);

// The nonce (12 bytes) and the ephemeral pair come from the caller, fresh for every box.
Bytes sealRoomKeyBox(const DeviceKeyPair& sender, const std::string& recipientIdentity,
                     const Bytes& recipientPublic, const std::string& session, int64_t epoch, const Bytes& nonce,
                     const DeviceKeyPair& ephemeral, const BoxPayload& payload);

// Checks length, version and sender before any cryptography; then BoxError(auth) for anything the
// opening itself refuses.
BoxPayload openRoomKeyBox(const Bytes& box, int64_t epoch, const Bytes& senderPublic, const DeviceKeyPair& own,
                          const std::string& ownIdentity, const std::string& session);

}  // namespace plimo::room_crypto
