// The sealed key box, its payloads and the verification indexes.

#include <gtest/gtest.h>

#include <string>

#include "plimo_room_crypto/device_key_pair.h"
#include "plimo_room_crypto/errors.h"
#include "plimo_room_crypto/key_box.h"
#include "plimo_room_crypto/primitives.h"
#include "plimo_room_crypto/verify.h"
#include "tests/plimo_room_crypto/hex.h"

namespace plimo::room_crypto::testing {
namespace {

const std::string kSession = "gc_0123456789abcdef0123456789abcdef";
const std::string kBob = "p_0123456789abcdef";

// Alice seals for Bob. Keys, nonce and room key are all fixed, so seal() gives the same box each
// time and can be compared with a golden value.
class KeyBoxTest : public ::testing::Test {
 protected:
  std::shared_ptr<const DeviceKeyPair> alice =
      DeviceKeyPair::fromPrivate(fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  std::shared_ptr<const DeviceKeyPair> bob =
      DeviceKeyPair::fromPrivate(fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
  std::shared_ptr<const DeviceKeyPair> ephemeral = DeviceKeyPair::fromPrivate(Bytes(32, 0x42));
  Bytes nonce = fromHex("000102030405060708090a0b");
  Bytes roomKey = fromHex("a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf");

  // Reads the nonce member at the call, so a test can spoil it first and then seal.
  Bytes seal(int64_t epoch = 7) {
    return sealRoomKeyBox(*alice, kBob, bob->publicKey(), kSession, epoch, nonce, *ephemeral,
                          BoxPayload(BoxPayloadKind::roomKey, roomKey));
  }
  // Opens with Bob's pair and gives the kind of the refusal; without a sender, Alice's public key
  // is expected. If the box opens, the test is marked as failed and the returned kind is only a
  // filler.
  BoxErrorKind openError(const Bytes& box, int64_t epoch = 7, const std::string& identity = kBob,
                         const std::string& session = kSession, const Bytes* sender = nullptr) {
    try {
      openRoomKeyBox(box, epoch, sender ? *sender : alice->publicKey(), *bob, identity, session);
    } catch (const BoxError& e) {
      return e.kind();
    }
    ADD_FAILURE() << "the box opened";
    return BoxErrorKind::payload;
  }
};

// Computed independently (Python "cryptography") from the same keys, nonce, labels and fields.
TEST_F(KeyBoxTest, GoldenBoxIsReproducedByteForByte) {
  const Bytes box = seal();
  EXPECT_EQ(toHex(box),
            "018520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a132c442be010fbd57e72603328aa76e71fcc"
            "c1503aae219327d14d9c9993f472000102030405060708090a0bb49b8ebd2d5e02ececed6d6a2badbaa6617cd6a056424320"
            "81e5d6b1def6f2a49080b44ff888a2cc7fac4deabb76344192");
  // The golden bytes prove the sealing side; this proves that opening brings back the same kind
  // and key.
  BoxPayload opened = openRoomKeyBox(box, 7, alice->publicKey(), *bob, kBob, kSession);
  EXPECT_EQ(opened.kind, BoxPayloadKind::roomKey);
  EXPECT_EQ(opened.key, roomKey);
}

TEST_F(KeyBoxTest, BoxIsExactlyItsLengthAndEveryByteAfterTheHeaderIsAuthenticated) {
  const Bytes box = seal();
  ASSERT_EQ(box.size(), kRoomKeyBoxSize);
  // Starts after the version byte and the 32-byte sender key. A change in those is refused by a
  // comparison of its own, with the version or sender kind instead of auth.
  for (size_t i = 33; i < box.size(); ++i) {
    Bytes flipped = box;
    flipped[i] ^= 0x01;
    EXPECT_EQ(openError(flipped), BoxErrorKind::auth) << "byte " << i;
  }
}

TEST_F(KeyBoxTest, OpeningChecksLengthVersionAndSenderBeforeAnyCryptography) {
  const Bytes box = seal();
  const Bytes stranger = DeviceKeyPair::generate()->publicKey();
  // Taken after sealing and generating the stranger's pair, so that only work done by the openings
  // below could raise it.
  const uint64_t calls = primitives::callCount();
  EXPECT_EQ(openError(box, 7, kBob, kSession, &stranger), BoxErrorKind::sender);
  EXPECT_EQ(openError(Bytes(box.begin(), box.end() - 1)), BoxErrorKind::length);
  Bytes version = box;
  version[0] = 0x02;
  EXPECT_EQ(openError(version), BoxErrorKind::version);
  // An unchanged count shows that all three refusals came before any counted primitive ran.
  EXPECT_EQ(primitives::callCount(), calls);
}

TEST_F(KeyBoxTest, BoxOpensOnlyForItsEpochSessionAndRecipient) {
  const Bytes box = seal();
  // Epoch, recipient identity and session are not compared one by one. A wrong value makes
  // authentication fail, so these cases all give the same kind.
  EXPECT_EQ(openError(box, 8), BoxErrorKind::auth);
  EXPECT_EQ(openError(box, 7, "p_fedcba9876543210"), BoxErrorKind::auth);
  EXPECT_EQ(openError(box, 7, kBob, "gc_ffffffffffffffffffffffffffffffff"), BoxErrorKind::auth);
  // An epoch that does not fit the authenticated data cannot open anything either.
  EXPECT_EQ(openError(box, 4294967296), BoxErrorKind::auth);
  // Another recipient's pair.
  auto carol = DeviceKeyPair::generate();
  // Everything but the private key matches here, so knowing Bob's identity is not enough to open
  // his box.
  EXPECT_THROW(openRoomKeyBox(box, 7, alice->publicKey(), *carol, kBob, kSession), BoxError);
  EXPECT_STREQ(BoxError(BoxErrorKind::auth).what(), "BoxError.auth");
}

TEST_F(KeyBoxTest, SealingRefusesABadNonceAndALowOrderRecipient) {
  // Leaves 11 bytes, one short of what sealing demands.
  nonce.pop_back();
  try {
    seal();
    FAIL();
  } catch (const ArgumentError& e) {
    EXPECT_STREQ(e.what(), "Nonce cần 12 byte");
  }
  // Back to 12 bytes, though the last is now 0, so the refusals below cannot come from the nonce.
  nonce.push_back(0);
  EXPECT_THROW(sealRoomKeyBox(*alice, kBob, Bytes(32, 0), kSession, 7, nonce, *ephemeral,
                              BoxPayload(BoxPayloadKind::roomKey, roomKey)),
               ArgumentError);
  EXPECT_THROW(seal(4294967296), RangeError);
}

TEST(BoxPayloadTest, EachKindEncodesToItsLengthAndBack) {
  const Bytes key(32, 1), code(16, 2), secret(32, 3), mac(32, 4);
  BoxPayload keeper(BoxPayloadKind::keeper, key, code, secret);
  BoxPayload guest(BoxPayloadKind::guestProof, key, std::nullopt, std::nullopt, mac);
  BoxPayload plain(BoxPayloadKind::roomKey, key, code);  // a field of another kind is left out
  // One kind byte and the 32-byte key make 33. The keeper adds a 16-byte code and a 32-byte secret
  // for 81, the guest proof a 32-byte MAC for 65.
  EXPECT_EQ(plain.encode().size(), 33u);
  EXPECT_EQ(keeper.encode().size(), 81u);
  EXPECT_EQ(guest.encode().size(), 65u);
  BoxPayload back = BoxPayload::decode(keeper.encode());
  EXPECT_EQ(back.kind, BoxPayloadKind::keeper);
  EXPECT_EQ(*back.linkCode, code);
  EXPECT_EQ(*back.linkSecret, secret);
  EXPECT_EQ(*BoxPayload::decode(guest.encode()).admitMac, mac);
}

TEST(BoxPayloadTest, MalformedPayloadsFailWithThePayloadError) {
  // True only for a BoxError of the payload kind. No error or another kind gives false, and a
  // different exception type escapes and fails the test.
  auto payloadError = [](auto action) {
    try {
      action();
    } catch (const BoxError& e) {
      return e.kind() == BoxErrorKind::payload;
    }
    return false;
  };
  // One byte more than the 33 of a room key payload: surplus bytes are refused, not ignored.
  Bytes tooLong(34, 0);
  tooLong[0] = 1;
  EXPECT_TRUE(payloadError([&] { BoxPayload::decode(tooLong); }));
  EXPECT_TRUE(payloadError([] { BoxPayload::decode({}); }));
  // The length would suit a room key, but the leading kind byte of 4 does not.
  EXPECT_TRUE(payloadError([] { BoxPayload::decode(Bytes(33, 4)); }));
  // Encoding is as strict as decoding: a keeper without its link code, a key of 31 bytes and a
  // guest proof without its MAC are all refused.
  EXPECT_TRUE(payloadError([] { BoxPayload(BoxPayloadKind::keeper, Bytes(32, 1), std::nullopt, Bytes(32, 1)).encode(); }));
  EXPECT_TRUE(payloadError([] { BoxPayload(BoxPayloadKind::roomKey, Bytes(31, 1)).encode(); }));
  EXPECT_TRUE(payloadError([] { BoxPayload(BoxPayloadKind::guestProof, Bytes(32, 1)).encode(); }));
}

TEST(VerifyIndexesTest, IndexesDependOnTheKeySetEpochAndSessionButNotOnOrder) {
  const Bytes a(32, 1), b(32, 2), c(32, 3);
  const auto base = verifyIndexes(4, {a, b, c}, "gc_1");
  // Members may list the keys in different orders and must still see the same indexes.
  EXPECT_EQ(verifyIndexes(4, {c, a, b}, "gc_1"), base);
  EXPECT_NE(verifyIndexes(5, {a, b, c}, "gc_1"), base);
  EXPECT_NE(verifyIndexes(4, {a, b, c}, "gc_2"), base);
  EXPECT_NE(verifyIndexes(4, {a, b}, "gc_1"), base);
  // Epoch 0 and a single key are the smallest input used here, and both are accepted.
  EXPECT_NO_THROW(verifyIndexes(0, {a}, "gc_1"));
  EXPECT_THROW(verifyIndexes(4, {a, Bytes(31, 0)}, "gc_1"), ArgumentError);
  EXPECT_THROW(verifyIndexes(4294967296, {a}, "gc_1"), RangeError);
}

// The same value computed independently (Python) for the two RFC 7748 public keys.
TEST_F(KeyBoxTest, VerifyIndexesGolden) {
  const auto got = verifyIndexes(7, {bob->publicKey(), alice->publicKey()}, kSession);
  // Each index is narrowed to one byte for the comparison, so the eight digits stand for four
  // indexes.
  EXPECT_EQ(toHex(Bytes(got.begin(), got.end())), "7b935bd5");
}

}  // namespace
}  // namespace plimo::room_crypto::testing
