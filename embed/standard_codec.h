#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "embed/encodable_value.h"

namespace plimo::embed {

// Raised for any input the codec refuses: a truncated buffer, an unknown kind, a size beyond the
// bytes that remain, invalid UTF-8, a duplicate map key, nesting deeper than kMaxDepth, or bytes
// left over after the value.
class CodecError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The standard message codec: one kind byte, then the value, little-endian; texts, byte arrays,
// lists and maps carry their size first (one byte below 254; 254 then a 16-bit size; 255 then a
// 32-bit size). Doubles are the eight bytes of the IEEE value.
class StandardCodec {
 public:
  static constexpr int kMaxDepth = 64;

  enum Kind : uint8_t {
    kNull = 0,
    kTrue = 1,
    kFalse = 2,
    kInt32 = 3,
    kInt64 = 4,
    kDouble = 5,
    kString = 6,
    kBytes = 7,
    kList = 8,
    kMap = 9,
  };

  static ByteArray encode(const EncodableValue& value);
  // Decodes exactly one value that fills the whole buffer.
  static EncodableValue decode(std::span<const uint8_t> bytes);

  static void writeValue(ByteArray& out, const EncodableValue& value, int depth = 0);

  // Reads values one after the other from a buffer; every read is checked against what remains.
  class Reader {
   public:
    explicit Reader(std::span<const uint8_t> bytes) : _bytes(bytes) {}
    EncodableValue readValue(int depth = 0);
    uint8_t readByte();
    bool atEnd() const { return _pos == _bytes.size(); }
    size_t remaining() const { return _bytes.size() - _pos; }

   private:
    size_t readSize();
    std::span<const uint8_t> take(size_t count);

    std::span<const uint8_t> _bytes;
    size_t _pos = 0;
  };
};

}  // namespace plimo::embed
