/*
 * Judges pictures from their raw bytes without producing pixels. Three independent entry points
 * share one bounds-checked reader: `pictureHeader` tries one parser per format and takes the first
 * match, `pictureIntact` recomputes a PNG checksum, and `jpegScanShort` walks the JPEG segments,
 * gathers the frame and its Huffman tables, then runs through the codes of the first scan and
 * keeps none of the values. Where a parser reads past the end, the exception becomes "none" at the
 * entry point. Only the CRC table, built once, outlives a call.
 */
#include "app/api/picture_checks.h"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

namespace plimo {
namespace {

// Thrown by every read that would go past the end of the bytes and caught at the entry points, so
// that no path through the readers can touch memory outside the buffer.
struct PastTheEnd {};

// Reads numbers out of the file's bytes, each read checked against the end.
class Bytes {
 public:
  // Holds a view, so the caller's bytes must outlive this object and any `text` taken from it.
  explicit Bytes(std::string_view b) : _b(b) {}

  size_t size() const { return _b.size(); }
  // The wider reads are built on this one and inherit its check: a number that straddles the end
  // throws instead of coming back partial.
  uint32_t u8(size_t at) const {
    if (at >= _b.size()) throw PastTheEnd{};
    // Through uint8_t first: where char is signed, 0x89 would otherwise widen to a huge number
    // instead of 137.
    return uint8_t(_b[at]);
  }
  uint32_t be16(size_t at) const { return (u8(at) << 8) | u8(at + 1); }
  uint32_t le16(size_t at) const { return u8(at) | (u8(at + 1) << 8); }
  uint32_t le24(size_t at) const { return le16(at) | (u8(at + 2) << 16); }
  uint32_t be32(size_t at) const { return (u8(at) << 24) | (u8(at + 1) << 16) | (u8(at + 2) << 8) | u8(at + 3); }
  uint32_t le32(size_t at) const { return le16(at) | (le16(at + 2) << 16); }
  // True when the whole of `pattern` stands at `at`.
  bool starts(std::string_view pattern, size_t at = 0) const {
    // Subtracting from the size, not adding to `at`, avoids wrap-around. Too few bytes give false
    // and not a throw, so testing for a format never ends the search for others.
    return at <= _b.size() && _b.size() - at >= pattern.size() && _b.substr(at, pattern.size()) == pattern;
  }
  // Not covered by PastTheEnd: the caller must keep `from` <= `to` and `from` within the bytes.
  std::string_view text(size_t from, size_t to) const { return _b.substr(from, to - from); }

 private:
  std::string_view _b;
};

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

std::optional<PictureHeader> pngHeader(const Bytes& b) {
  // Eight signature bytes and a four-byte chunk length come before the type at 12; the chunk's
  // data starts at 16 with width, then height.
  if (!b.starts(kPngSignature) || !b.starts("IHDR", 12)) return std::nullopt;
  return PictureHeader{"png", b.be32(16), b.be32(20)};
}

std::optional<PictureHeader> gifHeader(const Bytes& b) {
  if (!b.starts("GIF87a") && !b.starts("GIF89a")) return std::nullopt;
  return PictureHeader{"gif", b.le16(6), b.le16(8)};
}

std::optional<PictureHeader> webpHeader(const Bytes& b) {
  if (!b.starts("RIFF") || !b.starts("WEBP", 8)) return std::nullopt;
  if (b.starts("VP8X", 12)) {
    if (b.size() <= 29) return std::nullopt;
    // Each side is stored less one in 24 bits: a stored 799 means 800.
    return PictureHeader{"webp", int64_t(b.le24(24)) + 1, int64_t(b.le24(27)) + 1};
  }
  if (b.starts("VP8L", 12)) {
    if (b.u8(20) != 0x2F) return std::nullopt;
    const uint32_t w = b.le32(21);
    // Two 14-bit fields, each stored less one, packed from the lowest bit up: 799 | (599 << 14)
    // gives 800x600.
    return PictureHeader{"webp", (w & 0x3FFF) + 1, ((w >> 14) & 0x3FFF) + 1};
  }
  if (b.starts("VP8 ", 12)) {
    if (b.u8(23) != 0x9D || b.u8(24) != 0x01 || b.u8(25) != 0x2A) return std::nullopt;
    // Here the low 14 bits are the size itself, with nothing to add; the upper two bits are a
    // scaling hint and are masked off.
    return PictureHeader{"webp", b.le16(26) & 0x3FFF, b.le16(28) & 0x3FFF};
  }
  return std::nullopt;
}

// The three exceptions lie inside the range of frame markers but do not start a frame; 0xC4, for
// one, defines Huffman tables.
bool isFrameMarker(uint32_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

std::optional<PictureHeader> jpegHeader(const Bytes& b) {
  if (!b.starts("\xFF\xD8")) return std::nullopt;
  size_t p = 2;
  while (b.u8(p) == 0xFF) {
    size_t i = p + 1;
    while (b.u8(i) == 0xFF) ++i;  // fill bytes
    const uint32_t m = b.u8(i);
    // These markers stand alone. Taking the bytes after them for a length would send the walk to a
    // wrong place.
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      p = i + 1;
    } else if (isFrameMarker(m)) {
      // `i` is on the marker code: two length bytes and one precision byte follow, then the
      // height, which comes before the width.
      return PictureHeader{"jpeg", b.be16(i + 6), b.be16(i + 4)};
    } else if (m == 0xD9 || m == 0xDA) {
      return std::nullopt;
    } else {
      p = i + 1 + b.be16(i + 1);  // always past i, so the walk moves on
    }
  }
  return std::nullopt;
}

// The AVIF box search never looks further than this.
constexpr size_t kAvifSearchLimit = 1048576;

std::optional<PictureHeader> avifHeader(const Bytes& b) {
  if (!b.starts("ftyp", 4)) return std::nullopt;
  const size_t boxSize = b.be32(0);
  // A box size below 8 gives an empty brand list instead of a reversed range, and one beyond the
  // file is cut to the file.
  const size_t brandsEnd = std::min(std::max<size_t>(boxSize, 8), b.size());
  const std::string_view brands = b.text(8, brandsEnd);
  if (brands.find("avif") == std::string_view::npos && brands.find("avis") == std::string_view::npos) {
    return std::nullopt;
  }
  // A file may carry several pictures (a thumbnail beside the main one): the largest is the picture.
  std::optional<PictureHeader> kept;
  uint64_t keptArea = 0;
  const size_t limit = std::min(b.size(), kAvifSearchLimit);
  // A plain byte search, not a walk of the nested boxes. The 16 bytes are the type, four bytes of
  // version and flags, the width and the height.
  for (size_t i = 4; i + 16 <= limit; ++i) {
    if (b.u8(i) != 'i' || !b.starts("ispe", i)) continue;
    const uint32_t width = b.be32(i + 8);
    const uint32_t height = b.be32(i + 12);
    const uint64_t area = uint64_t(width) * uint64_t(height);  // no overflow: both below 2^32
    // The test of `kept` lets a first picture of zero area in; with equal areas the earlier one
    // stays.
    if (!kept || area > keptArea) {
      kept = PictureHeader{"avif", width, height};
      keptArea = area;
    }
  }
  return kept;
}

}  // namespace

// Works a byte at a time through a table built on the first call. The text "123456789" gives
// 0xCBF43926.
uint32_t crc32Of(std::string_view bytes) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (char ch : bytes) crc = table[(crc ^ uint8_t(ch)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::optional<PictureHeader> pictureHeader(std::string_view bytes) {
  const Bytes b(bytes);
  try {
    // The readers test their signatures without throwing, so PastTheEnd can only come from a
    // format that already matched, and leaving the loop then loses no other candidate.
    for (auto read : {pngHeader, gifHeader, webpHeader, jpegHeader, avifHeader}) {
      if (std::optional<PictureHeader> header = read(b)) return header;
    }
  } catch (const PastTheEnd&) {
  }
  return std::nullopt;
}

bool pictureIntact(std::string_view bytes) {
  const Bytes b(bytes);
  // The CRC occupies bytes 29 to 32, so more than 32 bytes are needed for the read below to stay
  // inside.
  if (!b.starts(kPngSignature) || !b.starts("IHDR", 12) || bytes.size() <= 32) return true;
  // "IHDR" and its 13 data bytes, then their CRC.
  return crc32Of(bytes.substr(12, 17)) == b.be32(29);
}

// ---- The JPEG scan check ------------------------------------------------------------------------------

namespace {

// One Huffman decoding table, indexed by code length 1 to 16 (entry 0 unused).
struct Huffman {
  std::array<int64_t, 17> smallest{};
  std::array<int64_t, 17> largest{};  // -1 where the length has no codes
  std::array<int64_t, 17> firstIndex{};
  std::vector<uint8_t> values;
};

// Codes of one length are consecutive, and the next length starts at twice the value after the
// last. With two codes of length 2 and one of length 3, length 2 covers 0 to 1 and length 3 starts
// at (0 + 2) * 2 = 4, with `firstIndex` 2.
Huffman buildHuffman(const Bytes& b, size_t countsAt, size_t valuesAt, size_t valueCount) {
  Huffman t;
  int64_t code = 0;
  int64_t k = 0;
  for (size_t length = 1; length <= 16; ++length) {
    const int64_t count = b.u8(countsAt + length - 1);
    t.smallest[length] = code;
    t.firstIndex[length] = k;
    t.largest[length] = count > 0 ? code + count - 1 : -1;
    k += count;
    code = (code + count) * 2;
  }
  t.values.reserve(valueCount);
  for (size_t i = 0; i < valueCount; ++i) t.values.push_back(uint8_t(b.u8(valuesAt + i)));
  return t;
}

// The bit reader over a scan's entropy-coded data. -1 stands for "the data ends here": the end of
// the file or a marker where data should continue.
class Bits {
 public:
  Bits(const Bytes& b, size_t at) : _b(b), _next(at) {}

  int bit() {
    if (_left == 0) {
      if (_next >= _b.size()) return -1;
      const uint32_t byte = _b.u8(_next);
      // A data byte 0xFF is stored as FF 00, and the zero is dropped here. FF before anything else
      // is a marker, so the data stops without moving past it.
      if (byte == 0xFF) {
        if (_next + 1 >= _b.size() || _b.u8(_next + 1) != 0x00) return -1;
        ++_next;
      }
      ++_next;
      _byte = byte;
      _left = 8;
    }
    --_left;
    return int((_byte >> _left) & 1);
  }
  // Skips `n` bits; false when the data ends first.
  bool skip(int n) {
    for (int i = 0; i < n; ++i) {
      if (bit() < 0) return false;
    }
    return true;
  }
  // Lengthens the code bit by bit until it is no larger than the largest of its length; a length
  // without codes holds -1 and cannot match. In the example at buildHuffman, bits 100 give 4 + 2 -
  // 4 = 2, the third value. No match within 16 bits gives -1.
  int decode(const Huffman& t) {
    int64_t code = 0;
    for (size_t length = 1; length <= 16; ++length) {
      const int b = bit();
      if (b < 0) return -1;
      code = code * 2 + b;
      if (code <= t.largest[length]) {
        const int64_t index = code + t.firstIndex[length] - t.smallest[length];
        if (index < 0 || index >= int64_t(t.values.size())) return -1;
        return t.values[size_t(index)];
      }
    }
    return -1;
  }
  // Drops the padding bits left in the current byte, passes fill bytes and requires a restart
  // marker next. Any of the eight is accepted; their sequence is not compared.
  bool restart() {
    _left = 0;
    while (_next + 1 < _b.size() && _b.u8(_next) == 0xFF && _b.u8(_next + 1) == 0xFF) ++_next;
    if (_next + 1 >= _b.size() || _b.u8(_next) != 0xFF) return false;
    const uint32_t m = _b.u8(_next + 1);
    if (m < 0xD0 || m > 0xD7) return false;
    _next += 2;
    return true;
  }

 private:
  const Bytes& _b;
  size_t _next;
  uint32_t _byte = 0;
  int _left = 0;
};

struct Sampling {
  int64_t h = 0;
  int64_t v = 0;
};

struct Frame {
  int64_t width = 0;
  int64_t height = 0;
  bool progressive = false;
  int64_t restartInterval = 0;
  std::map<uint32_t, Sampling> components;
  // Keyed by the segment's class-and-slot byte: DC slot 1 is 1, AC slot 1 is 17. A later
  // definition of the same key replaces the earlier one.
  std::map<uint32_t, Huffman> tables;
};

struct BlockEntry {
  // Both point into Frame::tables, which must stay unchanged while the scan is read.
  const Huffman* dc;
  const Huffman* ac;  // none in a progressive DC scan
};

// True when a block's data ends early or cannot be decoded.
bool blockShort(Bits& in, const BlockEntry& entry) {
  const int d = in.decode(*entry.dc);
  // The decoded value is the count of extra bits that follow; they are skipped, since only their
  // presence matters.
  if (d < 0 || d > 11 || !in.skip(d)) return true;
  if (!entry.ac) return false;
  for (int k = 1; k < 64;) {
    const int rs = in.decode(*entry.ac);
    if (rs < 0) return true;
    const int run = rs >> 4;
    const int size = rs & 15;
    if (size == 0) {
      // With size 0, a run of 15 stands for sixteen zeros and the block goes on; any other run
      // ends it.
      if (run != 15) break;
      k += 16;
      continue;
    }
    if (size > 10 || !in.skip(size)) return true;
    k += run + 1;
  }
  return false;
}

// Rounds up, for `a` >= 0 and `b` > 0: ceilDiv(17, 8) is 24 / 8 = 3.
int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

std::optional<bool> scanShort(const Bytes& b, size_t s, size_t dataAt, const Frame& f) {
  if (f.width == 0 || f.height == 0 || f.components.empty()) return std::nullopt;
  const uint32_t ns = b.u8(s);
  // A scan of no components codes nothing to follow.
  if (ns == 0) return std::nullopt;
  // In a progressive file only a first DC scan can be checked: its spectral start and its previous
  // bit position are both 0.
  if (f.progressive && (b.u8(s + 2 * ns + 1) != 0 || (b.u8(s + 2 * ns + 3) >> 4) != 0)) return std::nullopt;
  int64_t hMax = 0, vMax = 0;
  for (const auto& [id, c] : f.components) hMax = std::max(hMax, c.h), vMax = std::max(vMax, c.v);
  if (hMax == 0 || vMax == 0) return std::nullopt;

  std::vector<BlockEntry> blocks;
  Sampling only;
  for (uint32_t c = 0; c < ns; ++c) {
    const uint32_t id = b.u8(s + 1 + 2 * c);
    const uint32_t selectors = b.u8(s + 2 + 2 * c);
    const auto component = f.components.find(id);
    const Sampling sampling = component == f.components.end() ? Sampling{} : component->second;
    const auto dc = f.tables.find(selectors >> 4);
    const auto ac = f.tables.find((selectors & 15) | 16);
    if (sampling.h == 0 || sampling.v == 0 || dc == f.tables.end()) return std::nullopt;
    if (!f.progressive && ac == f.tables.end()) return std::nullopt;
    const BlockEntry entry{&dc->second, f.progressive ? nullptr : &ac->second};
    // An interleaved unit holds h * v blocks of each component: factors 2x2, 1x1 and 1x1 make 6. A
    // component alone in its scan is coded one block per unit.
    const int64_t times = ns == 1 ? 1 : sampling.h * sampling.v;
    for (int64_t t = 0; t < times; ++t) blocks.push_back(entry);
    only = sampling;
  }
  // Sizes are at most 65535 and sampling factors at most 15, so these products stay small.
  const int64_t units = ns == 1 ? ceilDiv(ceilDiv(f.width * only.h, hMax), 8) * ceilDiv(ceilDiv(f.height * only.v, vMax), 8)
                                : ceilDiv(f.width, 8 * hMax) * ceilDiv(f.height, 8 * vMax);
  // For a 17x10 picture with largest factors 2x2, an interleaved scan has 2 * 1 = 2 units, while
  // the 2x2 component alone has 3 * 2 = 6, as blocks that are mere padding are left out.
  Bits in(b, dataAt);
  for (int64_t j = 0; j < units; ++j) {
    // The interval counts units, and no marker stands before the first. A missing one means the
    // data was cut.
    if (f.restartInterval > 0 && j > 0 && j % f.restartInterval == 0 && !in.restart()) return true;
    for (const BlockEntry& entry : blocks) {
      if (blockShort(in, entry)) return true;
    }
  }
  return false;
}

// Gathers tables, frame and restart interval in file order, because the scan uses whatever was
// defined before it.
std::optional<bool> walkToFirstScan(const Bytes& b) {
  if (!b.starts("\xFF\xD8")) return std::nullopt;
  Frame f;
  size_t i = 2;
  while (i + 4 <= b.size()) {
    if (b.u8(i) != 0xFF) return std::nullopt;
    const uint32_t m = b.u8(i + 1);
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
      i += 2;
      continue;
    }
    if (m == 0xD9) return std::nullopt;  // the picture ends before any scan
    if (m == 0xFF) {
      ++i;
      continue;
    }
    const size_t n = i + 2 + b.be16(i + 2);
    // The length counts its own two bytes, so less than 2 is broken; a segment reaching past the
    // file is not read.
    if (n > b.size() || n < i + 4) return std::nullopt;
    if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
      if (b.u8(i + 4) != 8) return std::nullopt;
      f.progressive = m == 0xC2;
      f.height = b.be16(i + 5);
      f.width = b.be16(i + 7);
      const uint32_t count = b.u8(i + 9);
      for (uint32_t c = 0; c < count; ++c) {
        const size_t at = i + 10 + 3 * c;
        const uint32_t sampling = b.u8(at + 1);
        // One byte holds both factors: 0x21 is h = 2, v = 1.
        f.components[b.u8(at)] = Sampling{sampling >> 4, sampling & 15};
      }
    } else if (isFrameMarker(m) || m == 0xCC) {
      return std::nullopt;  // lossless, hierarchical or arithmetic coding
    } else if (m == 0xC4) {
      // One segment may define several tables, each a key byte, 16 counts and as many values as
      // the counts add up to.
      for (size_t p = i + 4; p < n;) {
        const uint32_t key = b.u8(p);
        size_t total = 0;
        for (size_t c = 0; c < 16; ++c) total += b.u8(p + 1 + c);
        f.tables[key] = buildHuffman(b, p + 1, p + 17, total);
        p += 17 + total;
      }
    } else if (m == 0xDD) {
      f.restartInterval = b.be16(i + 4);
    } else if (m == 0xDA) {
      // The answer is that of the first scan; later scans are not looked at.
      return scanShort(b, i + 4, n, f);
    }
    i = n;
  }
  return std::nullopt;
}

}  // namespace

std::optional<bool> jpegScanShort(std::string_view bytes) {
  try {
    return walkToFirstScan(Bytes(bytes));
  } catch (const PastTheEnd&) {
    // Reached when a segment's fields run out, which tells nothing about the scan. Scan data that
    // runs out comes back from Bits as -1 and so ends as true.
    return std::nullopt;
  }
}

}  // namespace plimo
