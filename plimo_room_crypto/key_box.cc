/*
 * Seals a room key for one recipient device and opens such a box again. Sealing runs one key
 * agreement with the ephemeral pair and one with the sender's device pair, derives an AES key from
 * both results and encrypts the encoded payload. Opening repeats both agreements from the
 * recipient's side and decodes what it decrypts. Both directions share boxKey and aad, so a change
 * in their field order makes existing boxes, and those of other clients, impossible to open.
 */
#include "plimo_room_crypto/key_box.h"

#include "plimo_room_crypto/errors.h"
#include "plimo_room_crypto/primitives.h"

namespace plimo::room_crypto {

namespace {

const char* kindName(BoxErrorKind kind) {
  switch (kind) {
    case BoxErrorKind::length: return "length";
    case BoxErrorKind::version: return "version";
    case BoxErrorKind::sender: return "sender";
    case BoxErrorKind::auth: return "auth";
    case BoxErrorKind::payload: return "payload";
  }
  return "?";
}

// Full encoded size including the kind byte: 1+32=33, 1+32+16+32=81 and 1+32+32=65. Zero marks an
// unknown code.
size_t payloadSize(int code) {
  switch (code) {
    case 1: return 33;
    case 2: return 81;
    case 3: return 65;
  }
  return 0;
}

const Bytes kZero0(1, 0);
const Bytes kSalt(32, 0);

// Wipes the temporary secrets of one sealing or opening, however it ends.
struct Scratch {
  Bytes ephemeralDh, staticDh, ikm, key, plain;
  ~Scratch() {
    wipe(ephemeralDh);
    wipe(staticDh);
    wipe(ikm);
    wipe(key);
    wipe(plain);
  }
};

// Reads ephemeralDh and staticDh from the scratch, so both must be filled before the call. The
// joined secret is kept in ikm so that the scratch wipes it too.
Bytes boxKey(Scratch& s, const std::string& session, const Bytes& senderPublic, const Bytes& ephemeralPublic,
             const Bytes& recipientPublic) {
  s.ikm = concat({&s.ephemeralDh, &s.staticDh});
  const Bytes sessionBytes = bytesOf(session);
  const Bytes info =
      concat({&kLabelBox(), &kZero0, &sessionBytes, &kZero0, &senderPublic, &ephemeralPublic, &recipientPublic});
  return primitives::hkdfSha256(kSalt, s.ikm, info, 32);
}

Bytes aad(int64_t epoch, const std::string& session, const std::string& recipientIdentity) {
  const Bytes epochBytes = u32be(epoch);
  const Bytes sessionBytes = bytesOf(session);
  const Bytes identityBytes = bytesOf(recipientIdentity);
  // The zero byte ends the session text. Without it, session "ab" with identity "c" would give the
  // same bytes as "a" with "bc".
  return concat({&kLabelBox(), &epochBytes, &sessionBytes, &kZero0, &identityBytes});
}

}  // namespace

const Bytes& kLabelBox() {
  static const Bytes label = bytesOf("plimo-room-box1");
  return label;
}

const Bytes& kLabelVerify() {
  static const Bytes label = bytesOf("plimo-vrfy1");
  return label;
}

BoxError::BoxError(BoxErrorKind kind) : std::runtime_error(std::string("BoxError.") + kindName(kind)), _kind(kind) {}

BoxPayload::BoxPayload(BoxPayloadKind kind, Bytes key, std::optional<Bytes> linkCode, std::optional<Bytes> linkSecret,
                       std::optional<Bytes> admitMac)
    : kind(kind),
      key(std::move(key)),
      linkCode(std::move(linkCode)),
      linkSecret(std::move(linkSecret)),
      admitMac(std::move(admitMac)) {}

BoxPayload::~BoxPayload() {
  wipe(key);
  if (linkSecret) wipe(*linkSecret);
  if (admitMac) wipe(*admitMac);
}

// Writes the kind byte, the key, then the fields of that kind. Optional fields that the kind does
// not use are left out without an error.
Bytes BoxPayload::encode() const {
  if (key.size() != 32) throw BoxError(BoxErrorKind::payload);
  Bytes out{static_cast<uint8_t>(kind)};
  out.insert(out.end(), key.begin(), key.end());
  if (kind == BoxPayloadKind::keeper) {
    if (!linkCode || linkCode->size() != 16 || !linkSecret || linkSecret->size() != 32) {
      // The key has already been copied into out, so it is erased before the throw.
      wipe(out);
      throw BoxError(BoxErrorKind::payload);
    }
    out.insert(out.end(), linkCode->begin(), linkCode->end());
    out.insert(out.end(), linkSecret->begin(), linkSecret->end());
  } else if (kind == BoxPayloadKind::guestProof) {
    if (!admitMac || admitMac->size() != 32) {
      wipe(out);
      throw BoxError(BoxErrorKind::payload);
    }
    out.insert(out.end(), admitMac->begin(), admitMac->end());
  }
  return out;
}

BoxPayload BoxPayload::decode(const Bytes& bytes) {
  if (bytes.empty()) throw BoxError(BoxErrorKind::payload);
  const int code = bytes[0];
  // The exact size match keeps the slices below inside the array: the last keeper slice ends at
  // 49+32=81.
  if (payloadSize(code) == 0 || bytes.size() != payloadSize(code)) throw BoxError(BoxErrorKind::payload);
  auto slice = [&](size_t from, size_t size) { return Bytes(bytes.begin() + from, bytes.begin() + from + size); };
  BoxPayload payload(static_cast<BoxPayloadKind>(code), slice(1, 32));
  if (code == 2) {
    payload.linkCode = slice(33, 16);
    payload.linkSecret = slice(49, 32);
  } else if (code == 3) {
    payload.admitMac = slice(33, 32);
  }
  return payload;
}

Bytes dh(const DeviceKeyPair& own, const Bytes& theirPublic) {
  if (theirPublic.size() != 32) throw ArgumentError("Khoá công khai cần 32 byte");
  Bytes shared = primitives::x25519(own.privateKey(), theirPublic);
  // A low-order public key gives a zero result whatever our private key is, so the result would
  // hold no secret.
  if (bytesEqual(shared, Bytes(32, 0))) throw ArgumentError("Khoá công khai bậc thấp");
  return shared;
}

Bytes sealRoomKeyBox(const DeviceKeyPair& sender, const std::string& recipientIdentity,
                     const Bytes& recipientPublic, const std::string& session, int64_t epoch, const Bytes& nonce,
                     const DeviceKeyPair& ephemeral, const BoxPayload& payload) {
  if (nonce.size() != 12) throw ArgumentError("Nonce cần 12 byte");
  Scratch s;
  s.ephemeralDh = dh(ephemeral, recipientPublic);
  s.staticDh = dh(sender, recipientPublic);
  s.key = boxKey(s, session, sender.publicKey(), ephemeral.publicKey(), recipientPublic);
  s.plain = payload.encode();
  // aad encodes the epoch through u32be, so an epoch outside the 32-bit range ends the sealing
  // with RangeError.
  const Bytes sealed = primitives::aesGcmSeal(s.key, nonce, aad(epoch, session, recipientIdentity), s.plain);
  const Bytes version{0x01};
  return concat({&version, &sender.publicKey(), &ephemeral.publicKey(), &nonce, &sealed});
}

BoxPayload openRoomKeyBox(const Bytes& box, int64_t epoch, const Bytes& senderPublic, const DeviceKeyPair& own,
                          const std::string& ownIdentity, const std::string& session) {
  // The minimum is a box with the smallest payload: 1+32+32+12+33+16=126. Longer boxes pass, and
  // the payload's exact size is checked by decode after decryption.
  if (box.size() < kRoomKeyBoxSize) throw BoxError(BoxErrorKind::length);
  if (box[0] != 0x01) throw BoxError(BoxErrorKind::version);
  const Bytes boxSender(box.begin() + 1, box.begin() + 33);
  // The key named in the box must be the one the caller expects; the caller's copy then goes into
  // the key derivation.
  if (!bytesEqual(boxSender, senderPublic)) throw BoxError(BoxErrorKind::sender);
  Scratch s;
  try {
    const Bytes ephemeralPublic(box.begin() + 33, box.begin() + 65);
    const Bytes nonce(box.begin() + 65, box.begin() + 77);
    const Bytes sealed(box.begin() + 77, box.end());
    // Our private key with the ephemeral public key gives the same value that sealing got from the
    // ephemeral private key and our public key. The order of the two results must match sealing.
    s.ephemeralDh = dh(own, ephemeralPublic);
    s.staticDh = dh(own, senderPublic);
    s.key = boxKey(s, session, senderPublic, ephemeralPublic, own.publicKey());
    s.plain = primitives::aesGcmOpen(s.key, nonce, aad(epoch, session, ownIdentity), sealed);
  } catch (const std::exception&) {
    // A bad or low-order key, an epoch out of range, a failed tag: the box does not open.
    throw BoxError(BoxErrorKind::auth);
  }
  // Outside the try, so a payload that decrypts but is malformed is reported as payload and not as
  // auth. The scratch is wiped once the result has been built.
  return BoxPayload::decode(s.plain);
}

}  // namespace plimo::room_crypto
