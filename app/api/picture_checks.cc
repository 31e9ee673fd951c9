#include "app/api/picture_checks.h"

#include <algorithm>
#include <array>
#include <vector>

namespace plimo {
namespace {

uint32_t be32(std::string_view b, size_t at) {
  return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) | (uint32_t(uint8_t(b[at + 2])) << 8) |
         uint32_t(uint8_t(b[at + 3]));
}
uint32_t be16(std::string_view b, size_t at) { return (uint32_t(uint8_t(b[at])) << 8) | uint32_t(uint8_t(b[at + 1])); }
uint32_t le16(std::string_view b, size_t at) { return uint32_t(uint8_t(b[at])) | (uint32_t(uint8_t(b[at + 1])) << 8); }
uint32_t le24(std::string_view b, size_t at) { return le16(b, at) | (uint32_t(uint8_t(b[at + 2])) << 16); }

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

bool isPng(std::string_view b) { return b.size() > 32 && b.starts_with(kPngSignature) && b.substr(12, 4) == "IHDR"; }

std::optional<PictureHeader> pngHeader(std::string_view b) {
  if (b.size() < 24 || !b.starts_with(kPngSignature) || b.substr(12, 4) != "IHDR") return std::nullopt;
  return PictureHeader{"png", be32(b, 16), be32(b, 20)};
}

std::optional<PictureHeader> gifHeader(std::string_view b) {
  if (b.size() < 10 || !(b.starts_with("GIF87a") || b.starts_with("GIF89a"))) return std::nullopt;
  return PictureHeader{"gif", le16(b, 6), le16(b, 8)};
}

std::optional<PictureHeader> webpHeader(std::string_view b) {
  if (b.size() < 16 || !b.starts_with("RIFF") || b.substr(8, 4) != "WEBP") return std::nullopt;
  const std::string_view chunk = b.substr(12, 4);
  if (chunk == "VP8 " && b.size() >= 30) return PictureHeader{"webp", le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
  if (chunk == "VP8L" && b.size() >= 25) {
    const uint32_t bits = uint32_t(uint8_t(b[21])) | (uint32_t(uint8_t(b[22])) << 8) | (uint32_t(uint8_t(b[23])) << 16) |
                          (uint32_t(uint8_t(b[24])) << 24);
    return PictureHeader{"webp", (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  if (chunk == "VP8X" && b.size() >= 30) return PictureHeader{"webp", le24(b, 24) + 1, le24(b, 27) + 1};
  return std::nullopt;
}

bool isFrameMarker(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

std::optional<PictureHeader> jpegHeader(std::string_view b) {
  if (b.size() < 4 || uint8_t(b[0]) != 0xFF || uint8_t(b[1]) != 0xD8) return std::nullopt;
  size_t at = 2;
  while (at + 4 <= b.size()) {
    if (uint8_t(b[at]) != 0xFF) return std::nullopt;
    const uint8_t marker = uint8_t(b[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    const uint32_t length = be16(b, at + 2);
    if (isFrameMarker(marker)) {
      if (at + 9 > b.size()) return std::nullopt;
      return PictureHeader{"jpeg", be16(b, at + 7), be16(b, at + 5)};
    }
    if (length < 2) return std::nullopt;
    at += 2 + length;
  }
  return std::nullopt;
}

std::optional<PictureHeader> avifHeader(std::string_view b) {
  if (b.size() < 12 || b.substr(4, 4) != "ftyp") return std::nullopt;
  const uint32_t boxSize = be32(b, 0);
  if (boxSize < 16 || boxSize > b.size()) return std::nullopt;
  bool avif = false;
  for (size_t at = 8; at + 4 <= boxSize; at += 4) {
    if (at == 12) continue;  // the minor version
    const std::string_view brand = b.substr(at, 4);
    if (brand == "avif" || brand == "avis") avif = true;
  }
  if (!avif) return std::nullopt;
  // The size sits in the "ispe" property: a 4-byte version and flags, then width and height.
  const size_t ispe = b.find("ispe");
  if (ispe == std::string_view::npos || ispe + 16 > b.size()) return std::nullopt;
  return PictureHeader{"avif", be32(b, ispe + 8), be32(b, ispe + 12)};
}

}  // namespace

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
  for (auto read : {pngHeader, gifHeader, webpHeader, jpegHeader, avifHeader}) {
    if (std::optional<PictureHeader> header = read(bytes)) return header;
  }
  return std::nullopt;
}

bool pictureIntact(std::string_view bytes) {
  if (!isPng(bytes)) return true;
  // Length 13, then "IHDR" and its data, then the CRC of type and data.
  return crc32Of(bytes.substr(12, 17)) == be32(bytes, 29);
}


// ---- The JPEG scan follower ---------------------------------------------------------------------------

namespace {

struct CannotTell {};
struct DataEnded {};

struct HuffmanTable {
  bool present = false;
  std::array<int32_t, 17> maxCode{};  // the largest code of each length, -1 when none
  std::array<int32_t, 17> valueAt{};  // index of the first symbol of each length, less its first code
  std::vector<uint8_t> symbols;
};

HuffmanTable buildTable(std::string_view counts, std::string_view symbols) {
  HuffmanTable t;
  t.present = true;
  t.symbols.assign(symbols.begin(), symbols.end());
  int32_t code = 0;
  int32_t index = 0;
  for (int length = 1; length <= 16; ++length) {
    const int32_t n = uint8_t(counts[size_t(length - 1)]);
    if (n == 0) {
      t.maxCode[size_t(length)] = -1;
    } else {
      t.valueAt[size_t(length)] = index - code;
      code += n;
      index += n;
      t.maxCode[size_t(length)] = code - 1;
    }
    code <<= 1;
  }
  return t;
}

// Reads the entropy-coded data of one scan: stuffed zero bytes are dropped, restart markers are
// reported, any other marker ends the data.
class ScanBits {
 public:
  ScanBits(std::string_view bytes, size_t at) : _b(bytes), _at(at) {}

  int bit() {
    if (_count == 0) {
      if (_at >= _b.size()) throw DataEnded{};
      uint8_t byte = uint8_t(_b[_at]);
      if (byte == 0xFF) {
        if (_at + 1 >= _b.size()) throw DataEnded{};
        if (uint8_t(_b[_at + 1]) != 0x00) throw DataEnded{};  // a marker where data was still due
        ++_at;
      }
      ++_at;
      _byte = byte;
      _count = 8;
    }
    --_count;
    return (_byte >> _count) & 1;
  }
  int bits(int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | bit();
    return v;
  }
  int decode(const HuffmanTable& t) {
    if (!t.present) throw CannotTell{};
    int32_t code = 0;
    for (int length = 1; length <= 16; ++length) {
      code = (code << 1) | bit();
      if (code <= t.maxCode[size_t(length)]) {
        const size_t index = size_t(t.valueAt[size_t(length)] + code);
        if (index >= t.symbols.size()) throw CannotTell{};
        return t.symbols[index];
      }
    }
    throw CannotTell{};  // no such code: damaged data
  }
  // Drops the partial byte and expects a restart marker next.
  void restart() {
    _count = 0;
    while (_at < _b.size() && uint8_t(_b[_at]) != 0xFF) ++_at;  // padding left by odd encoders
    if (_at + 1 >= _b.size()) throw DataEnded{};
    const uint8_t marker = uint8_t(_b[_at + 1]);
    if (marker < 0xD0 || marker > 0xD7) throw DataEnded{};
    _at += 2;
  }
  // Where the next marker starts, after the scan's data.
  size_t end() {
    _count = 0;
    while (_at + 1 < _b.size()) {
      if (uint8_t(_b[_at]) == 0xFF && uint8_t(_b[_at + 1]) != 0x00 &&
          !(uint8_t(_b[_at + 1]) >= 0xD0 && uint8_t(_b[_at + 1]) <= 0xD7)) {
        return _at;
      }
      ++_at;
    }
    return _b.size();
  }

 private:
  std::string_view _b;
  size_t _at;
  uint8_t _byte = 0;
  int _count = 0;
};

struct Component {
  int id = 0;
  int h = 1;
  int v = 1;
};

void skipBlock(ScanBits& in, const HuffmanTable& dc, const HuffmanTable& ac) {
  const int size = in.decode(dc);
  if (size > 11) throw CannotTell{};
  in.bits(size);
  for (int k = 1; k < 64;) {
    const int rs = in.decode(ac);
    const int run = rs >> 4;
    const int bits = rs & 15;
    if (bits == 0) {
      if (run != 15) break;
      k += 16;
      continue;
    }
    k += run;
    in.bits(bits);
    ++k;
  }
}

}  // namespace

std::optional<bool> jpegScanShort(std::string_view b) {
  if (b.size() < 4 || uint8_t(b[0]) != 0xFF || uint8_t(b[1]) != 0xD8) return std::nullopt;
  std::array<HuffmanTable, 4> dcTables, acTables;
  std::vector<Component> components;
  int64_t width = 0, height = 0;
  int restartInterval = 0;
  size_t at = 2;
  try {
    while (true) {
      if (at + 2 > b.size() || uint8_t(b[at]) != 0xFF) return std::nullopt;
      const uint8_t marker = uint8_t(b[at + 1]);
      if (marker == 0xFF) {
        ++at;
        continue;
      }
      if (marker == 0xD9) return false;  // the end, every scan complete
      if (at + 4 > b.size()) return std::nullopt;
      const size_t length = be16(b, at + 2);
      if (length < 2 || at + 2 + length > b.size()) return std::nullopt;
      const std::string_view body = b.substr(at + 4, length - 2);
      if (isFrameMarker(marker)) {
        // Only the sequential Huffman codings with 8-bit samples are followed.
        if ((marker != 0xC0 && marker != 0xC1) || body.size() < 6 || uint8_t(body[0]) != 8) return std::nullopt;
        height = be16(body, 1);
        width = be16(body, 3);
        const size_t n = uint8_t(body[5]);
        if (width == 0 || height == 0 || n == 0 || body.size() < 6 + 3 * n) return std::nullopt;
        for (size_t i = 0; i < n; ++i) {
          const uint8_t sampling = uint8_t(body[6 + 3 * i + 1]);
          const Component c{uint8_t(body[6 + 3 * i]), sampling >> 4, sampling & 15};
          if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4) return std::nullopt;
          components.push_back(c);
        }
      } else if (marker == 0xC4) {
        size_t p = 0;
        while (p < body.size()) {
          if (p + 17 > body.size()) return std::nullopt;
          const uint8_t classAndId = uint8_t(body[p]);
          size_t total = 0;
          for (size_t i = 0; i < 16; ++i) total += uint8_t(body[p + 1 + i]);
          if ((classAndId & 15) > 3 || (classAndId >> 4) > 1 || total > 256 || p + 17 + total > body.size()) {
            return std::nullopt;
          }
          HuffmanTable table = buildTable(body.substr(p + 1, 16), body.substr(p + 17, total));
          ((classAndId >> 4) ? acTables : dcTables)[classAndId & 15] = std::move(table);
          p += 17 + total;
        }
      } else if (marker == 0xDD) {
        if (body.size() < 2) return std::nullopt;
        restartInterval = int(be16(body, 0));
      } else if (marker == 0xDA) {
        if (components.empty() || body.empty()) return std::nullopt;
        const size_t n = uint8_t(body[0]);
        if (n == 0 || body.size() < 1 + 2 * n) return std::nullopt;
        int hMax = 1, vMax = 1;
        for (const Component& c : components) hMax = std::max(hMax, c.h), vMax = std::max(vMax, c.v);
        struct InScan {
          Component c;
          int dc, ac;
        };
        std::vector<InScan> scan;
        for (size_t i = 0; i < n; ++i) {
          const int id = uint8_t(body[1 + 2 * i]);
          const uint8_t tables = uint8_t(body[2 + 2 * i]);
          auto found = std::find_if(components.begin(), components.end(), [&](const Component& c) { return c.id == id; });
          if (found == components.end() || (tables >> 4) > 3 || (tables & 15) > 3) return std::nullopt;
          scan.push_back({*found, tables >> 4, tables & 15});
        }
        ScanBits in(b, at + 2 + length);
        // One component alone is coded block by block over its own size; several go MCU by MCU.
        int64_t units = 0;
        if (scan.size() == 1) {
          const int64_t cw = (width * scan[0].c.h + hMax - 1) / hMax;
          const int64_t ch = (height * scan[0].c.v + vMax - 1) / vMax;
          units = ((cw + 7) / 8) * ((ch + 7) / 8);
          scan[0].c.h = scan[0].c.v = 1;
        } else {
          units = ((width + 8 * hMax - 1) / (8 * hMax)) * ((height + 8 * vMax - 1) / (8 * vMax));
        }
        try {
          for (int64_t unit = 0; unit < units; ++unit) {
            if (restartInterval > 0 && unit > 0 && unit % restartInterval == 0) in.restart();
            for (const InScan& member : scan) {
              for (int blocks = member.c.h * member.c.v; blocks > 0; --blocks) {
                skipBlock(in, dcTables[size_t(member.dc)], acTables[size_t(member.ac)]);
              }
            }
          }
        } catch (const DataEnded&) {
          return true;
        }
        at = in.end();
        if (at >= b.size()) return false;  // complete, though the end marker is missing
        continue;
      }
      at += 2 + length;
    }
  } catch (const CannotTell&) {
    return std::nullopt;
  }
}

}  // namespace plimo
