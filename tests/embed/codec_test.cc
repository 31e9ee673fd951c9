/*
 * Pins down the byte format of values, method calls and reply envelopes, and what decoding
 * refuses. Values are written as a kind byte followed by their content, with sizes and counts in a
 * compact form; calls and envelopes are built from such values. Each direction is checked by round
 * trips and, where the layout matters, against exact bytes. Malformed input must end in a
 * CodecError, including input with bytes left over.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "embed/method_codec.h"
#include "embed/standard_codec.h"

namespace plimo::embed {
namespace {

// Wraps a number in `depth` lists: nested(2) is [[7]].
EncodableValue nested(int depth) {
  EncodableValue value = EncodableValue(int32_t{7});
  for (int i = 0; i < depth; ++i) value = EncodableValue(EncodableList{value});
  return value;
}

TEST(StandardCodec, RoundTripsEveryKind) {
  EncodableMap map;
  map.emplace("name", "Đang kết nối lại…");
  map.emplace(int32_t{1}, EncodableList{EncodableValue(), EncodableValue(true)});
  // Maps take keys of any kind, here a list, and one map may mix them.
  map.emplace(EncodableList{EncodableValue(2.5)}, ByteArray{0, 255});
  // Chosen for the edges. Texts of 253 and 254 bytes, and of 65535 and 65536, sit on either side
  // of the points where the size field grows. The text with a zero byte shows that length, not a
  // terminator, ends it. The last entry is the deepest nesting allowed.
  const std::vector<EncodableValue> values = {
      EncodableValue(),
      EncodableValue(true),
      EncodableValue(false),
      EncodableValue(std::numeric_limits<int32_t>::min()),
      EncodableValue(std::numeric_limits<int32_t>::max()),
      EncodableValue(std::numeric_limits<int64_t>::min()),
      EncodableValue(int64_t{5}),
      EncodableValue(0.0),
      EncodableValue(-0.0),
      EncodableValue(std::numeric_limits<double>::infinity()),
      EncodableValue(std::numeric_limits<double>::quiet_NaN()),
      EncodableValue(1e-300),
      EncodableValue(""),
      EncodableValue(std::string(253, 'a')),
      EncodableValue(std::string(254, 'b')),
      EncodableValue(std::string(65535, 'c')),
      EncodableValue(std::string(65536, 'd')),
      EncodableValue(std::string("nul\0inside", 10)),
      EncodableValue(ByteArray{}),
      EncodableValue(ByteArray(300, 0x80)),
      EncodableValue(EncodableList{}),
      EncodableValue(EncodableMap{}),
      EncodableValue(map),
      nested(StandardCodec::kMaxDepth),
  };
  for (const auto& value : values) {
    SCOPED_TRACE(value.index());
    ByteArray bytes = StandardCodec::encode(value);
    EncodableValue back = StandardCodec::decode(bytes);
    // The list holds a NaN, so equality of values must treat a NaN as equal to itself, unlike
    // plain double comparison.
    EXPECT_EQ(back, value);
    // Compares the kind as well, so that a value cannot come back equal but in another form.
    EXPECT_EQ(back.index(), value.index());
  }
}

TEST(StandardCodec, KeepsIntegerWidths) {
  EXPECT_TRUE(StandardCodec::decode(StandardCodec::encode(EncodableValue(int32_t{1}))).getIf<int32_t>());
  EXPECT_TRUE(StandardCodec::decode(StandardCodec::encode(EncodableValue(int64_t{1}))).getIf<int64_t>());
  // The same number in two widths is two different values, so callers must compare with the width
  // they expect.
  EXPECT_NE(EncodableValue(int32_t{1}), EncodableValue(int64_t{1}));
}

TEST(StandardCodec, WritesLittleEndianWithCompactSizes) {
  // The kind byte 3, then the lowest byte first.
  EXPECT_EQ(StandardCodec::encode(EncodableValue(int32_t{0x01020304})), (ByteArray{3, 4, 3, 2, 1}));
  EXPECT_EQ(StandardCodec::encode(EncodableValue("hi")), (ByteArray{6, 2, 'h', 'i'}));
  ByteArray medium = StandardCodec::encode(EncodableValue(std::string(300, 'x')));
  // 300 does not fit the one-byte form, so 254 announces a 16-bit size: 300 is 0x012C, written 2C
  // 01.
  EXPECT_EQ((ByteArray(medium.begin(), medium.begin() + 4)), (ByteArray{6, 254, 0x2C, 0x01}));
  ByteArray large = StandardCodec::encode(EncodableValue(ByteArray(70000, 1)));
  // 70000 is beyond 16 bits, so 255 announces a 32-bit size: 0x00011170, written 70 11 01 00.
  EXPECT_EQ((ByteArray(large.begin(), large.begin() + 6)), (ByteArray{7, 255, 0x70, 0x11, 0x01, 0x00}));
}

TEST(StandardCodec, RefusesNestingBeyondTheLimitWhenEncoding) {
  // One level more than the deepest value in the round trip above, which puts the limit exactly at
  // kMaxDepth.
  EXPECT_THROW(StandardCodec::encode(nested(StandardCodec::kMaxDepth + 1)), CodecError);
}

struct MalformedCase {
  const char* name;
  ByteArray bytes;
};

// Writes the bytes by hand, because the encoder refuses to go past the limit. deepList(2) is kList
// 1 kList 1 kNull: a list of one list of one null.
ByteArray deepList(int depth) {
  ByteArray bytes;
  for (int i = 0; i < depth; ++i) {
    bytes.push_back(StandardCodec::kList);
    bytes.push_back(1);
  }
  bytes.push_back(StandardCodec::kNull);
  return bytes;
}

TEST(StandardCodec, RefusesMalformedInput) {
  // Each entry breaks one rule. The huge sizes and counts promise far more than the few bytes that
  // follow. In the UTF-8 case 0xC3 opens a two-byte character, and 0x28 is no continuation byte.
  // The duplicate key case has two well-formed entries, both under "k".
  const std::vector<MalformedCase> cases = {
      {"empty", {}},
      {"unknown kind", {42}},
      {"truncated int32", {3, 1, 2}},
      {"truncated int64", {4, 1, 2, 3, 4, 5, 6, 7}},
      {"truncated double", {5, 0, 0}},
      {"text shorter than its size", {6, 5, 'a'}},
      {"truncated 16-bit size", {6, 254, 1}},
      {"truncated 32-bit size", {7, 255, 1, 0}},
      {"huge text size", {6, 255, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}},
      {"huge list count", {8, 255, 0xFF, 0xFF, 0xFF, 0x7F, 0}},
      {"huge map count", {9, 255, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0}},
      {"list shorter than its count", {8, 3, 0, 0}},
      {"map missing a value", {9, 1, 0}},
      {"duplicate map key", {9, 2, 6, 1, 'k', 0, 6, 1, 'k', 1}},
      {"invalid UTF-8", {6, 2, 0xC3, 0x28}},
      {"trailing bytes", {0, 0}},
      {"nesting beyond the limit", deepList(StandardCodec::kMaxDepth + 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(StandardCodec::decode(c.bytes), CodecError);
  }
  // The limit itself is still accepted, so the refusal above comes from the one extra level.
  EXPECT_NO_THROW(StandardCodec::decode(deepList(StandardCodec::kMaxDepth)));
}

TEST(StandardMethodCodec, RoundTripsCallsAndEnvelopes) {
  const auto& codec = StandardMethodCodec::instance();
  EncodableMap arguments;
  arguments.emplace("a", int64_t{-3});
  MethodCall call{"watch", EncodableValue(arguments)};
  MethodCall back = codec.decodeMethodCall(codec.encodeMethodCall(call));
  EXPECT_EQ(back.method, "watch");
  EXPECT_EQ(back.arguments, call.arguments);

  MethodResponse success = codec.decodeEnvelope(codec.encodeSuccessEnvelope(EncodableValue("ok")));
  EXPECT_EQ(success.kind, MethodResponse::Kind::kSuccess);
  EXPECT_EQ(success.value, EncodableValue("ok"));

  MethodResponse error = codec.decodeEnvelope(codec.encodeErrorEnvelope("busy", "try later", EncodableValue(2.0)));
  EXPECT_EQ(error.kind, MethodResponse::Kind::kError);
  EXPECT_EQ(error.code, "busy");
  EXPECT_EQ(error.message, "try later");
  EXPECT_EQ(error.details, EncodableValue(2.0));

  // A missing message is written as null and read back as no message, distinct from an empty text.
  MethodResponse bare = codec.decodeEnvelope(codec.encodeErrorEnvelope("x", std::nullopt, EncodableValue()));
  EXPECT_FALSE(bare.message.has_value());

  // An empty reply is the envelope for "not implemented"; it is not an error, unlike an empty
  // value or an empty call.
  EXPECT_EQ(codec.decodeEnvelope({}).kind, MethodResponse::Kind::kNotImplemented);
}

TEST(StandardMethodCodec, RefusesMalformedCallsAndEnvelopes) {
  const auto& codec = StandardMethodCodec::instance();
  // A call is a text for the name and then exactly one value for the arguments. A call without
  // arguments still needs a null there, which is why the name alone is refused.
  const std::vector<MalformedCase> calls = {
      {"empty", {}},
      {"name is not a text", {3, 1, 0, 0, 0, 0}},
      {"no arguments", {6, 1, 'w'}},
      {"trailing bytes", {6, 1, 'w', 0, 0}},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(codec.decodeMethodCall(c.bytes), CodecError);
  }
  // The first byte is 0 for success, followed by one value, or 1 for an error, followed by code,
  // message and details. Code must be a text, message a text or null, and details must be present
  // even when null.
  const std::vector<MalformedCase> envelopes = {
      {"unknown envelope", {2, 0}},
      {"success without value", {0}},
      {"error code not a text", {1, 0, 0, 0}},
      {"error message neither text nor null", {1, 6, 1, 'e', 1, 0}},
      {"error without details", {1, 6, 1, 'e', 0}},
      {"trailing bytes", {0, 0, 0}},
  };
  for (const auto& c : envelopes) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(codec.decodeEnvelope(c.bytes), CodecError);
  }
}

}  // namespace
}  // namespace plimo::embed
