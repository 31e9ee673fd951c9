/*
 * Checks SHA-256 against one table of known digests, reached in one call, in pieces through a
 * reused hasher, and from a file.
 */
#include "app/kit/sha256.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_home.h"

namespace plimo::kit {
namespace {

// The tests below pick rows by index (0 empty, 1 "abc", 2 the 56-byte text, 3 the million), so a
// new row belongs at the end.
struct Vector {
  std::string input;
  const char* hex;
};

// FIPS 180-2 examples and the empty input.
const std::vector<Vector> kVectors = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, KnownVectors) {
  for (const Vector& v : kVectors) EXPECT_EQ(sha256Hex(v.input), v.hex);
  EXPECT_EQ(toHex(std::string("\x00\x0f\xf0\xff", 4)), "000ff0ff");
}

TEST(Sha256, IncrementalMatchesOneShotAndStartsOverAfterFinish) {
  Sha256 hash;
  const std::string& million = kVectors[3].input;
  // 4099 is 64 * 64 + 3, so each piece starts 3 bytes further into a 64-byte block; substr cuts
  // the last one to 3943 bytes.
  for (size_t at = 0; at < million.size(); at += 4099) hash.update(std::string_view(million).substr(at, 4099));
  EXPECT_EQ(hash.finishHex(), kVectors[3].hex);
  hash.update("ab");
  hash.update("");
  hash.update("c");
  EXPECT_EQ(hash.finishHex(), kVectors[1].hex);
  EXPECT_EQ(hash.finishHex(), kVectors[0].hex);
}

TEST(Sha256, FileDigest) {
  testing::TempHome home;
  const auto path = home.root() / "blob";
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // the file is hashed.
  std::ofstream(path, std::ios::binary) << kVectors[2].input;
  EXPECT_EQ(sha256FileHex(path), kVectors[2].hex);
  EXPECT_EQ(sha256FileHex(home.root() / "missing"), std::nullopt);
}

}  // namespace
}  // namespace plimo::kit
