// The room audio frame encryption without the WebRTC stack: derivation, sealing and opening, the
// trailer, the key rings and the send and play decisions the cryptors make per frame.

#include <gtest/gtest.h>

#include <cstdint>
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/calls/webrtc/room_frame_crypto.h"
#include "app/calls/webrtc/room_frame_keys.h"

namespace plimo::calls::media {
namespace {

using namespace frame_crypto;
using Bytes = std::vector<uint8_t>;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Derived once, at the first call, and then shared: the derivation is slow on purpose, and many
// cases use this key.
const Key& keyA() {
  static const Key key = *deriveKey("kA9-Zp_3xQ7mW2rT5vY8bN1cL4dF6gH0jK");
  return key;
}
// The text differs from keyA's in its last character alone, so the wrong-key cases use a near
// miss.
const Key& keyB() {
  static const Key key = *deriveKey("kA9-Zp_3xQ7mW2rT5vY8bN1cL4dF6gH0jL");
  return key;
}

// An Opus-like frame: a TOC byte, then the payload.
const Bytes kFrame = {0x78, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a};
// Fixed so that sealing is repeatable and the IV can be looked for at its place in the trailer.
const Iv kIv = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

TEST(RoomFrameCryptoTest, DerivationMatchesPbkdf2Sha256WithTheServicesSalt) {
  // PBKDF2-HMAC-SHA256("password", "LKFrameEncryptionKey", 100000, 16), computed independently with
  // Python's hashlib.pbkdf2_hmac.
  const Key expected = {0x42, 0x18, 0x90, 0xb1, 0x55, 0x75, 0x04, 0xa8, 0xea, 0x1a, 0x90, 0xc2, 0x53, 0xb4, 0x19, 0xe4};
  EXPECT_EQ(*deriveKey("password"), expected);
  EXPECT_NE(*deriveKey("password"), *deriveKey("passwore"));
}

TEST(RoomFrameCryptoTest, ASealedFrameKeepsItsHeaderClearAndEndsInTheTrailer) {
  const Bytes sealed = seal(keyA(), kFrame, kAudioHeaderBytes, kIv, 7);
  // The 11-byte frame grows to 41: the clear header byte, 10 bytes of ciphertext, then a 30-byte
  // trailer of the 16-byte GCM tag, the 12-byte IV, the IV's length and the key index.
  ASSERT_EQ(sealed.size(), kFrame.size() + kTrailerBytes);
  EXPECT_EQ(sealed[0], kFrame[0]);
  // GCM keeps the payload's length, so the ciphertext fills the same places, 1 to 10, that the
  // payload had.
  EXPECT_NE(Bytes(sealed.begin() + 1, sealed.begin() + 11), Bytes(kFrame.begin() + 1, kFrame.end()));
  EXPECT_EQ(Bytes(sealed.end() - 14, sealed.end() - 2), Bytes(kIv.begin(), kIv.end()));
  EXPECT_EQ(sealed[sealed.size() - 2], 12);
  EXPECT_EQ(sealed.back(), 7);
  const FrameTrailer trailer = readTrailer(sealed, kAudioHeaderBytes);
  EXPECT_EQ(trailer.kind, FrameKind::sealed);
  EXPECT_EQ(trailer.keyIndex, 7);
}

TEST(RoomFrameCryptoTest, EveryFrameGetsItsOwnIv) {
  std::set<Iv> seen;
  // A set drops repeats, so 1000 entries mean 1000 different IVs. AES-GCM loses its protection
  // when one key meets the same IV twice, and the receiver learns the IV only from the trailer.
  for (int i = 0; i < 1000; ++i) seen.insert(*randomIv());
  EXPECT_EQ(seen.size(), 1000u);
}

// A frame sealed by this code, checked once against the service's browser client library
// (livekit-client 2.23.0 under node 20): its own createKeyMaterialFromString and deriveKeys with its
// default options made the key, and WebCrypto AES-GCM opened the frame read by this layout (header
// as additional data, IV and key index from the trailer) back to kFixtureFrame. No npm is needed to
// run this test: only the bytes are kept.
const std::string kFixtureKeyText = "fixture-key_Vq3ZxH8mN2pL5tR7wY0bC4dF6gJ9kA";
const Bytes kFixtureFrame = {0x78, 0x0b, 0xe4, 0xc1, 0x36, 0xec, 0xc5, 0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
const Iv kFixtureIv = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab};
const Bytes kFixtureSealed = {
    0x78, 0xf2, 0xce, 0x4f, 0xf2, 0xe0, 0xc5, 0xa6, 0x6c, 0x26, 0x80, 0xf0,
    0x42, 0x78, 0x4a, 0x9e, 0xc2, 0x62, 0x18, 0x10, 0xcf, 0x0c, 0x71, 0xc5,
    0xd9, 0x1b, 0x77, 0x00, 0x4f, 0x6a, 0x9e, 0xac, 0xa0, 0xa1, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab, 0x0c, 0x03,
};

TEST(RoomFrameCryptoTest, TheFrameTheServicesBrowserClientOpenedIsStillSealedTheSameWay) {
  const Key key = *deriveKey(kFixtureKeyText);
  // With the key text, the IV and the index all fixed, AES-GCM gives the same bytes each time. A
  // change to the derivation, the additional data or the layout breaks this equality, even where
  // our own seal and open would still agree with each other.
  EXPECT_EQ(seal(key, kFixtureFrame, kAudioHeaderBytes, kFixtureIv, 3), kFixtureSealed);
  EXPECT_EQ(open(key, kFixtureSealed, kAudioHeaderBytes), kFixtureFrame);
  EXPECT_EQ(readTrailer(kFixtureSealed, kAudioHeaderBytes).keyIndex, 3);
}

struct OpenCase {
  const char* name;
  // Takes its own copy of the frame, so a case can alter it in place and the next one still starts
  // from the untouched bytes.
  std::function<Bytes(Bytes)> change;
  const Key* key;
  bool opens;
};

TEST(RoomFrameCryptoTest, OnlyTheUntouchedFrameUnderItsOwnKeyOpens) {
  const Bytes sealed = seal(keyA(), kFrame, kAudioHeaderBytes, kIv, 0);
  // Places in the 41-byte sealed frame: header 0, ciphertext 1 to 10, tag 11 to 26, IV 27 to 38,
  // IV length 39, key index 40. So kFrame.size() + 2 is 13, in the tag, and size - 5 is 36, in the
  // IV. The truncated case drops a ciphertext byte and leaves the trailer whole, so the tag has to
  // catch it. The resize leaves 30 bytes, one fewer than a header byte and a trailer need.
  const std::vector<OpenCase> cases = {
      {"round trip", [](Bytes b) { return b; }, &keyA(), true},
      {"wrong key", [](Bytes b) { return b; }, &keyB(), false},
      {"header byte changed (it is the additional data)", [](Bytes b) { b[0] ^= 1; return b; }, &keyA(), false},
      {"ciphertext byte changed", [](Bytes b) { b[3] ^= 0x80; return b; }, &keyA(), false},
      {"tag byte changed", [](Bytes b) { b[kFrame.size() + 2] ^= 1; return b; }, &keyA(), false},
      {"IV byte changed", [](Bytes b) { b[b.size() - 5] ^= 1; return b; }, &keyA(), false},
      {"IV length byte not 12", [](Bytes b) { b[b.size() - 2] = 16; return b; }, &keyA(), false},
      {"truncated by one byte", [](Bytes b) { b.erase(b.begin() + 2); return b; }, &keyA(), false},
      {"shorter than a trailer", [](Bytes b) { b.resize(kTrailerBytes); return b; }, &keyA(), false},
      {"empty", [](Bytes) { return Bytes{}; }, &keyA(), false},
  };
  for (const OpenCase& c : cases) {
    std::optional<Bytes> opened = open(*c.key, c.change(sealed), kAudioHeaderBytes);
    EXPECT_EQ(opened.has_value(), c.opens) << c.name;
    if (c.opens && opened) EXPECT_EQ(*opened, kFrame) << c.name;
  }
}

TEST(RoomFrameCryptoTest, AnEmptyPayloadStillSealsAndOpens) {
  const Bytes header = {0x78};
  const Bytes sealed = seal(keyA(), header, kAudioHeaderBytes, kIv, 1);
  // No ciphertext at all, yet the tag is still there, since it also covers the header as
  // additional data: 31 bytes, the least a sealed frame can have with a one-byte header.
  ASSERT_EQ(sealed.size(), 1 + kTrailerBytes);
  EXPECT_EQ(open(keyA(), sealed, kAudioHeaderBytes), header);
}

TEST(RoomFrameCryptoTest, TrailerReading) {
  struct Case {
    const char* name;
    Bytes frame;
    FrameKind kind;
  };
  Bytes clear = kFrame;
  Bytes magic = bytes(kUnencryptedMagic);
  clear.insert(clear.end(), magic.begin(), magic.end());
  Bytes badLength = seal(keyA(), kFrame, kAudioHeaderBytes, kIv, 0);
  // The byte before the last holds the IV's length. With 11 in place of 12 the frame no longer
  // counts as sealed, though its other bytes are intact.
  badLength[badLength.size() - 2] = 11;
  const std::vector<Case> cases = {
      {"sealed", seal(keyA(), kFrame, kAudioHeaderBytes, kIv, 3), FrameKind::sealed},
      {"unencrypted marker", clear, FrameKind::clear},
      {"marker alone", magic, FrameKind::clear},
      {"IV length byte 11", badLength, FrameKind::malformed},
      {"plain Opus", kFrame, FrameKind::malformed},
      {"empty", {}, FrameKind::malformed},
  };
  // No key is passed: the kind comes from the frame's shape alone, and whether a sealed frame
  // really opens is for open to find out.
  for (const Case& c : cases) EXPECT_EQ(readTrailer(c.frame, kAudioHeaderBytes).kind, c.kind) << c.name;
}

// ---- Key rings and the per-frame decisions

TEST(RoomFrameKeysTest, RingsAreKeptPerIdentityAndBoundedBySize) {
  // A ring of 16 takes the indexes 0 to 15. 16 and -1 are the nearest values outside it, and set
  // answers false for them.
  RoomFrameKeys keys(16);
  EXPECT_TRUE(keys.set("alice", 0, keyA()));
  EXPECT_TRUE(keys.set("alice", 15, keyB()));
  EXPECT_FALSE(keys.set("alice", 16, keyA()));
  EXPECT_FALSE(keys.set("alice", -1, keyA()));
  EXPECT_EQ(keys.get("alice", 0), keyA());
  EXPECT_EQ(keys.get("alice", 15), keyB());
  EXPECT_FALSE(keys.get("alice", 1));
  EXPECT_FALSE(keys.get("bob", 0));
  keys.wipe();
  EXPECT_FALSE(keys.get("alice", 0));
  // Wiping is final: the ring refuses a key it took before, so a late key cannot bring a wiped set
  // back into use.
  EXPECT_FALSE(keys.set("alice", 0, keyA()));
}

TEST(RoomFrameKeysTest, ASharedKeyServesEveryIdentity) {
  // The second argument turns sharing on: a key set under one identity is found under another, at
  // the same index.
  RoomFrameKeys keys(16, true);
  keys.set("alice", 2, keyA());
  EXPECT_EQ(keys.get("bob", 2), keyA());
}

TEST(RoomFrameKeysTest, NothingIsSentBeforeTheKeyAtTheOutgoingIndexIsSet) {
  RoomFrameKeys keys;
  EXPECT_FALSE(sealOutgoing(keys, "alice", 0, kFrame, kAudioHeaderBytes));
  keys.set("alice", 1, keyA());
  // A key at index 1 does not stand in for index 0. The sender gets no frame at all, neither a
  // clear one nor one sealed under another index.
  EXPECT_FALSE(sealOutgoing(keys, "alice", 0, kFrame, kAudioHeaderBytes));
  std::optional<Bytes> sealed = sealOutgoing(keys, "alice", 1, kFrame, kAudioHeaderBytes);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->back(), 1);
  EXPECT_EQ(open(keyA(), *sealed, kAudioHeaderBytes), kFrame);
}

TEST(RoomFrameKeysTest, WhatAReceivedFrameComesTo) {
  RoomFrameKeys sender;
  sender.set("alice", 3, keyA());
  const Bytes sealed = *sealOutgoing(sender, "alice", 3, kFrame, kAudioHeaderBytes);
  Bytes clear = kFrame;
  Bytes magic = bytes(kUnencryptedMagic);
  clear.insert(clear.end(), magic.begin(), magic.end());
  // Made with seal directly, which writes the index it is given without asking a ring.
  // sealOutgoing needs a key at that index, and a ring of 16 takes none at 16.
  Bytes outOfRange = seal(keyA(), kFrame, kAudioHeaderBytes, kIv, 16);

  RoomFrameKeys right;
  right.set("alice", 3, keyA());
  right.set("alice", 0, keyA());
  RoomFrameKeys wrong;
  wrong.set("alice", 3, keyB());
  RoomFrameKeys otherIndex;
  otherIndex.set("alice", 2, keyA());

  struct Case {
    const char* name;
    const RoomFrameKeys* keys;
    std::string identity;
    Bytes frame;
    FrameOutcome outcome;
  };
  // missingKey means the index could exist but this identity holds no key there, so a key that
  // arrives later may help. failed covers what a new key at a free index would not mend: an index
  // beyond the ring, a wrong key in place, or bytes that are no sealed frame. empty is for zero
  // bytes only, as a lone header byte already counts as failed.
  const std::vector<Case> cases = {
      {"same key", &right, "alice", sealed, FrameOutcome::played},
      {"wrong key", &wrong, "alice", sealed, FrameOutcome::failed},
      {"no key at the frame's index", &otherIndex, "alice", sealed, FrameOutcome::missingKey},
      {"another identity's ring", &right, "bob", sealed, FrameOutcome::missingKey},
      {"track not bound to anyone", &right, "", sealed, FrameOutcome::missingKey},
      {"key index beyond the ring", &right, "alice", outOfRange, FrameOutcome::failed},
      // A clear frame is refused even by a receiver holding every key: the server must not be able to
      // inject audio into an encrypted room.
      {"unencrypted marker", &right, "alice", clear, FrameOutcome::refusedClear},
      {"plain Opus without any trailer", &right, "alice", kFrame, FrameOutcome::failed},
      {"a frame without a byte", &right, "alice", {}, FrameOutcome::empty},
      {"a header byte alone", &right, "alice", {0x78}, FrameOutcome::failed},
  };
  for (const Case& c : cases) {
    OpenedFrame opened = openIncoming(*c.keys, c.identity, c.frame, kAudioHeaderBytes);
    EXPECT_EQ(opened.outcome, c.outcome) << c.name;
    if (c.outcome == FrameOutcome::played) {
      EXPECT_EQ(opened.frame, kFrame) << c.name;
    } else {
      // Whatever the reason for not playing, no bytes come back, so a caller that overlooks the
      // outcome has neither ciphertext nor refused clear audio to play.
      EXPECT_TRUE(opened.frame.empty()) << c.name;
    }
  }
}

TEST(RoomFrameKeysTest, KeysChangeWhileFramesAreOpenedOnOtherThreads) {
  RoomFrameKeys keys;
  keys.set("alice", 0, keyA());
  RoomFrameKeys sender;
  sender.set("alice", 0, keyA());
  const Bytes sealed = *sealOutgoing(sender, "alice", 0, kFrame, kAudioHeaderBytes);
  std::atomic<int> played{0};
  std::thread reader([&] {
    for (int i = 0; i < 2000; ++i) {
      if (openIncoming(keys, "alice", sealed, kAudioHeaderBytes).outcome == FrameOutcome::played) ++played;
    }
  });
  // 1 + i % 15 stays within 1 to 15, so the key at index 0 that the reader needs is never replaced
  // and every one of its 2000 frames must play. As 15 is odd, each index gets the two keys by
  // turns: index 1 takes keyB at i = 0 and keyA at i = 15.
  for (int i = 0; i < 2000; ++i) keys.set("alice", 1 + i % 15, (i % 2) ? keyA() : keyB());
  // The reader uses this test's locals by reference, so it has to finish before they go, and
  // before its count is compared.
  reader.join();
  EXPECT_EQ(played.load(), 2000);
}

}  // namespace
}  // namespace plimo::calls::media
