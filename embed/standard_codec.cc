/*
 * Converts EncodableValue trees to bytes and back, and gives the values their total order.
 * writeValue and Reader::readValue are recursive mirrors of each other: both work from the kind
 * byte, so a new kind needs a branch in each. Every read ends in take, which checks the bounds and
 * moves the one shared position, so the order of the read statements fixes the layout. A refused
 * value raises CodecError, and on writing the output may by then hold part of it.
 */
#include "embed/standard_codec.h"

#include <glib.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace plimo::embed {
namespace {

// Numbers are copied by memcpy in both directions without swapping bytes, so a big-endian host
// would produce a different format.
static_assert(std::endian::native == std::endian::little, "the codec writes the host's little-endian form");

template <typename T>
void writeRaw(ByteArray& out, T value) {
  uint8_t raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  out.insert(out.end(), raw, raw + sizeof(T));
}

// 253 is written as the single byte 253, 254 as 254, 254, 0, and 300 as 254, 44, 1. From 65536 on
// the 255 form is used: 255, 0, 0, 1, 0.
void writeSize(ByteArray& out, size_t size) {
  // Checked before the casts below, which would silently cut off the high bits.
  if (size > UINT32_MAX) throw CodecError("value too large to encode");
  if (size < 254) {
    out.push_back(static_cast<uint8_t>(size));
  } else if (size <= UINT16_MAX) {
    out.push_back(254);
    writeRaw(out, static_cast<uint16_t>(size));
  } else {
    out.push_back(255);
    writeRaw(out, static_cast<uint32_t>(size));
  }
}

// UTF-8 validity, with U+0000 allowed (GLib's check refuses it).
bool validUtf8(const char* text, size_t size) {
  const char* end = text + size;
  while (text < end) {
    // Checks the pieces between NULs one by one: "a\0b" is validated as "a", then as "b". No
    // multi-byte UTF-8 sequence contains a zero byte, so cutting there cannot split a valid
    // character.
    const char* nul = static_cast<const char*>(std::memchr(text, '\0', end - text));
    const char* stop = nul != nullptr ? nul : end;
    if (!g_utf8_validate_len(text, stop - text, nullptr)) return false;
    text = nul != nullptr ? nul + 1 : end;
  }
  return true;
}

// The rank is the position of the alternative in the variant, so reordering the alternatives
// changes the sort order. An int32 1 and an int64 1 have different ranks and do not compare equal.
int kindRank(const EncodableValue& v) { return static_cast<int>(v.index()); }

// The built-in comparison of doubles is only partial, which a strong ordering cannot use.
// std::strong_order puts -0.0 before 0.0 and makes a NaN equal to a NaN with the same bits.
std::strong_ordering compareDoubles(double a, double b) { return std::strong_order(a, b); }

}  // namespace

std::strong_ordering operator<=>(const EncodableValue& a, const EncodableValue& b) {
  // Past this line both sides hold the same alternative, so the std::get on the right side below
  // cannot throw.
  if (auto c = kindRank(a) <=> kindRank(b); c != 0) return c;
  return std::visit(
      [&b](const auto& left) -> std::strong_ordering {
        using T = std::decay_t<decltype(left)>;
        const T& right = std::get<T>(b);
        if constexpr (std::is_same_v<T, std::monostate>) {
          return std::strong_ordering::equal;
        } else if constexpr (std::is_same_v<T, double>) {
          return compareDoubles(left, right);
        } else if constexpr (std::is_same_v<T, EncodableMap>) {
          // Entries are compared pairwise, key before value; when one map is a prefix of the
          // other, the shorter one sorts first.
          return std::lexicographical_compare_three_way(
              left.begin(), left.end(), right.begin(), right.end(), [](const auto& x, const auto& y) {
                if (auto c = x.first <=> y.first; c != 0) return c;
                return x.second <=> y.second;
              });
        } else if constexpr (std::is_same_v<T, EncodableList>) {
          return std::lexicographical_compare_three_way(left.begin(), left.end(), right.begin(), right.end(),
                                                        [](const auto& x, const auto& y) { return x <=> y; });
        } else if constexpr (std::is_same_v<T, ByteArray> || std::is_same_v<T, std::string>) {
          return std::lexicographical_compare_three_way(left.begin(), left.end(), right.begin(), right.end());
        } else {
          return left <=> right;
        }
      },
      static_cast<const EncodableVariant&>(a));
}

void StandardCodec::writeValue(ByteArray& out, const EncodableValue& value, int depth) {
  // The root is at depth 0, so a value at depth 64 is still written and one at 65 is refused.
  // readValue applies the same limit, so nesting that can be written can also be read.
  if (depth > kMaxDepth) throw CodecError("value nested too deeply");
  std::visit(
      [&out, depth](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out.push_back(kNull);
        } else if constexpr (std::is_same_v<T, bool>) {
          out.push_back(v ? kTrue : kFalse);
        } else if constexpr (std::is_same_v<T, int32_t>) {
          out.push_back(kInt32);
          writeRaw(out, v);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out.push_back(kInt64);
          writeRaw(out, v);
        } else if constexpr (std::is_same_v<T, double>) {
          out.push_back(kDouble);
          writeRaw(out, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          out.push_back(kString);
          writeSize(out, v.size());
          out.insert(out.end(), v.begin(), v.end());
        } else if constexpr (std::is_same_v<T, ByteArray>) {
          out.push_back(kBytes);
          writeSize(out, v.size());
          out.insert(out.end(), v.begin(), v.end());
        } else if constexpr (std::is_same_v<T, EncodableList>) {
          out.push_back(kList);
          writeSize(out, v.size());
          for (const auto& item : v) writeValue(out, item, depth + 1);
        } else if constexpr (std::is_same_v<T, EncodableMap>) {
          out.push_back(kMap);
          writeSize(out, v.size());
          for (const auto& [key, item] : v) {
            writeValue(out, key, depth + 1);
            writeValue(out, item, depth + 1);
          }
        }
      },
      static_cast<const EncodableVariant&>(value));
}

ByteArray StandardCodec::encode(const EncodableValue& value) {
  ByteArray out;
  writeValue(out, value);
  return out;
}

EncodableValue StandardCodec::decode(std::span<const uint8_t> bytes) {
  Reader reader(bytes);
  EncodableValue value = reader.readValue();
  // Reader itself allows further values to follow, as the method codec needs; the rule of a single
  // value is enforced here.
  if (!reader.atEnd()) throw CodecError("trailing bytes after value");
  return value;
}

// The returned span points into the caller's buffer, which must therefore outlive the Reader;
// nothing is copied until a value is built.
std::span<const uint8_t> StandardCodec::Reader::take(size_t count) {
  // Comparing with what remains avoids the sum of position and count, which could overflow. The
  // position moves only after the check passes.
  if (count > remaining()) throw CodecError("message truncated");
  auto part = _bytes.subspan(_pos, count);
  _pos += count;
  return part;
}

uint8_t StandardCodec::Reader::readByte() { return take(1)[0]; }

// Undoes writeSize: 254, 44, 1 yields 300. The result is only a claim until take or a count check
// compares it with the bytes that remain.
size_t StandardCodec::Reader::readSize() {
  uint8_t first = readByte();
  if (first < 254) return first;
  if (first == 254) {
    uint16_t size;
    // The number may start at any offset, so it is copied out instead of being read through a
    // possibly misaligned pointer.
    std::memcpy(&size, take(sizeof size).data(), sizeof size);
    return size;
  }
  uint32_t size;
  std::memcpy(&size, take(sizeof size).data(), sizeof size);
  return size;
}

EncodableValue StandardCodec::Reader::readValue(int depth) {
  if (depth > kMaxDepth) throw CodecError("value nested too deeply");
  switch (readByte()) {
    case kNull:
      return EncodableValue();
    case kTrue:
      return EncodableValue(true);
    case kFalse:
      return EncodableValue(false);
    case kInt32: {
      int32_t v;
      std::memcpy(&v, take(sizeof v).data(), sizeof v);
      return EncodableValue(v);
    }
    case kInt64: {
      int64_t v;
      std::memcpy(&v, take(sizeof v).data(), sizeof v);
      return EncodableValue(v);
    }
    case kDouble: {
      double v;
      std::memcpy(&v, take(sizeof v).data(), sizeof v);
      return EncodableValue(v);
    }
    case kString: {
      // The size is consumed first, then that many bytes; take refuses an oversized claim before
      // the string is allocated.
      auto raw = take(readSize());
      const char* text = reinterpret_cast<const char*>(raw.data());
      if (!validUtf8(text, raw.size())) throw CodecError("text is not valid UTF-8");
      return EncodableValue(std::string(text, raw.size()));
    }
    case kBytes: {
      auto raw = take(readSize());
      return EncodableValue(ByteArray(raw.begin(), raw.end()));
    }
    case kList: {
      size_t count = readSize();
      // Every element takes at least one byte: a count beyond that is a lie, not an allocation.
      if (count > remaining()) throw CodecError("list size beyond message");
      EncodableList list;
      list.reserve(count);
      for (size_t i = 0; i < count; ++i) list.push_back(readValue(depth + 1));
      return EncodableValue(std::move(list));
    }
    case kMap: {
      size_t count = readSize();
      // A pair needs at least two bytes, one kind byte for the key and one for the value: with 5
      // bytes left, a count of 2 passes and 3 is refused.
      if (count > remaining() / 2) throw CodecError("map size beyond message");
      EncodableMap map;
      for (size_t i = 0; i < count; ++i) {
        EncodableValue key = readValue(depth + 1);
        EncodableValue item = readValue(depth + 1);
        // emplace keeps the first entry and reports false for an equal key; without this check the
        // second value would vanish unnoticed.
        if (!map.emplace(std::move(key), std::move(item)).second) throw CodecError("duplicate map key");
      }
      return EncodableValue(std::move(map));
    }
    default:
      throw CodecError("unknown value kind");
  }
}

}  // namespace plimo::embed
