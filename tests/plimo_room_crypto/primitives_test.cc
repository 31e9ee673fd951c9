// The byte utilities and the platform primitives under the published test vectors.

#include <gtest/gtest.h>

#include <string>

#include "plimo_room_crypto/bytes.h"
#include "plimo_room_crypto/device_key_pair.h"
#include "plimo_room_crypto/errors.h"
#include "plimo_room_crypto/key_box.h"
#include "plimo_room_crypto/primitives.h"
#include "tests/plimo_room_crypto/hex.h"

namespace plimo::room_crypto::testing {
namespace {

// RFC 7748 section 5.2: the X25519 function on two scalar and u-coordinate pairs.
TEST(RoomCryptoPrimitivesTest, X25519MatchesRfc7748Vectors) {
  // All three fields are hex text, 64 digits for 32 bytes.
  struct Case {
    const char* scalar;
    const char* u;
    const char* out;
  };
  const Case cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const Case& c : cases) EXPECT_EQ(toHex(primitives::x25519(fromHex(c.scalar), fromHex(c.u))), c.out);
}

// RFC 7748 section 6.1, through the key pair and the Diffie-Hellman step the boxes use.
TEST(RoomCryptoPrimitivesTest, DiffieHellmanMatchesRfc7748Section6) {
  // Fixed private keys make the derived public keys predictable, so both can be compared with the
  // published values.
  auto alice = DeviceKeyPair::fromPrivate(fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  auto bob = DeviceKeyPair::fromPrivate(fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
  EXPECT_EQ(toHex(alice->publicKey()), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(toHex(bob->publicKey()), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  // Each side combines its own private key with the other's public key, and both must reach the
  // same secret.
  EXPECT_EQ(toHex(dh(*alice, bob->publicKey())), shared);
  EXPECT_EQ(toHex(dh(*bob, alice->publicKey())), shared);
  // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters without padding.
  EXPECT_EQ(alice->publicB64u().size(), 43u);
}

TEST(RoomCryptoPrimitivesTest, DiffieHellmanRefusesLowOrderAndWrongSizedKeys) {
  auto pair = DeviceKeyPair::generate();
  try {
    // This key has the right length, so it passes the size check and must be refused for its low
    // order.
    dh(*pair, Bytes(32, 0));
    // Reached only when nothing was thrown; FAIL also returns from the test.
    FAIL();
  } catch (const ArgumentError& e) {
    EXPECT_STREQ(e.what(), "Khoá công khai bậc thấp");
  }
  try {
    dh(*pair, Bytes(31, 9));
    FAIL();
  } catch (const ArgumentError& e) {
    EXPECT_STREQ(e.what(), "Khoá công khai cần 32 byte");
  }
  try {
    DeviceKeyPair::fromPrivate(Bytes(33, 1));
    FAIL();
  } catch (const ArgumentError& e) {
    EXPECT_STREQ(e.what(), "Khoá riêng cần 32 byte");
  }
}

// RFC 5869 appendix A, test cases 1 and 3.
TEST(RoomCryptoPrimitivesTest, HkdfMatchesRfc5869Vectors) {
  const Bytes ikm(22, 0x0b);
  // 42 bytes is more than one 32-byte SHA-256 output, so the expand step has to run twice and cut
  // the second block.
  EXPECT_EQ(toHex(primitives::hkdfSha256(fromHex("000102030405060708090a0b0c"), ikm, fromHex("f0f1f2f3f4f5f6f7f8f9"), 42)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // Empty salt and empty info are valid input, not errors.
  EXPECT_EQ(toHex(primitives::hkdfSha256({}, ikm, {}, 42)),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(RoomCryptoPrimitivesTest, Sha256AndAesGcmRoundTrip) {
  EXPECT_EQ(toHex(primitives::sha256(bytesOf("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const Bytes key(32, 7), nonce(12, 1), aad = bytesOf("aad");
  Bytes sealed = primitives::aesGcmSeal(key, nonce, aad, bytesOf("hello"));
  // GCM keeps the length of the text, 5 bytes, and the 16-byte tag is added to it.
  EXPECT_EQ(sealed.size(), 5u + 16u);
  EXPECT_EQ(primitives::aesGcmOpen(key, nonce, aad, sealed), bytesOf("hello"));
  // One flipped ciphertext bit breaks the tag, so opening must throw instead of returning altered
  // text.
  sealed[0] ^= 1;
  EXPECT_THROW(primitives::aesGcmOpen(key, nonce, aad, sealed), primitives::AuthFailure);
}

TEST(RoomCryptoBytesTest, Base64UrlIsUnpaddedAndStrict) {
  EXPECT_EQ(b64u(Bytes(32, 0xff)).size(), 43u);
  EXPECT_EQ(b64u({}), "");
  EXPECT_TRUE(unB64u("").empty());
  // The bits 11111011 11111111 split into 62, 63 and, after two zero bits are added, 60: the
  // characters "-", "_" and "8". Standard Base64 would write "+" and "/" for the first two.
  EXPECT_EQ(b64u(bytesOf("\xfb\xff")), "-_8");
  EXPECT_EQ(unB64u("-_8"), bytesOf("\xfb\xff"));
  // Lengths 0 to 39 cover every remainder modulo 3, so endings with no, one and two leftover bytes
  // are all tried.
  for (size_t n = 0; n < 40; ++n) {
    Bytes bytes;
    for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<uint8_t>(i * 37 + n));
    EXPECT_EQ(unB64u(b64u(bytes)), bytes) << n;
  }
  struct Case {
    std::string text;
    const char* message;
  };
  // 43 characters hold 258 bits, two more than the 32 bytes need, so the last character has two
  // spare bits that must be zero.
  std::string nonCanonical = b64u(Bytes(32, 0));
  nonCanonical.back() = 'B';  // a bit beyond the 32 decoded bytes
  // "abcde" fails on length, as its fifth character has only 6 bits and cannot complete a byte.
  // "AB" decodes to one byte but leaves a nonzero spare bit, so it gets the other message.
  const Case refused[] = {
      {"ab+c", "Base64url không hợp lệ"},  {"ab/c", "Base64url không hợp lệ"},
      {"abc=", "Base64url không hợp lệ"},  {"abcde", "Base64url không hợp lệ"},
      {"ab c", "Base64url không hợp lệ"},  {nonCanonical, "Base64url không chuẩn tắc"},
      {"AB", "Base64url không chuẩn tắc"},
  };
  for (const Case& c : refused) {
    try {
      unB64u(c.text);
      // Unlike FAIL, this records the failure and goes on, so the remaining cases still run.
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.text;
    }
  }
}

TEST(RoomCryptoBytesTest, U32BigEndianCoversItsRangeOnly) {
  EXPECT_EQ(u32be(0), Bytes(4, 0));
  EXPECT_EQ(u32be(4294967295), Bytes(4, 0xff));
  EXPECT_EQ(u32be(0x01020304), (Bytes{1, 2, 3, 4}));
  // One past the range at either end must throw, not wrap round to 0 or 4294967295.
  EXPECT_THROW(u32be(4294967296), RangeError);
  EXPECT_THROW(u32be(-1), RangeError);
}

TEST(RoomCryptoBytesTest, BytesEqualComparesLengthAndEveryByte) {
  EXPECT_TRUE(bytesEqual({}, {}));
  // The shared bytes are equal here, so only the length tells the two apart; both orders are
  // tried.
  EXPECT_FALSE(bytesEqual({1, 2}, {1, 2, 3}));
  EXPECT_FALSE(bytesEqual({1, 2, 3}, {1, 2}));
  EXPECT_FALSE(bytesEqual({1, 2, 3}, {1, 2, 4}));
  EXPECT_TRUE(bytesEqual({1, 2, 3}, {1, 2, 3}));
  EXPECT_EQ(concat({Bytes{1}, Bytes{}, Bytes{2, 3}}), (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace plimo::room_crypto::testing
