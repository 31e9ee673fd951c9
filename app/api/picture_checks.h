#pragma once

// What can be told about a picture from its bytes without decoding it: its format and size from the
// header, whether a PNG's header chunk is intact, and whether a JPEG's scan data ends early.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plimo {

struct PictureHeader {
  std::string format;  // "png", "gif", "webp", "jpeg" or "avif"
  int64_t width = 0;
  int64_t height = 0;

  friend bool operator==(const PictureHeader&, const PictureHeader&) = default;
};

// The format and size read from the header; none when no format matches or the header is cut short.
// An AVIF file reports its largest picture found in the first megabyte.
std::optional<PictureHeader> pictureHeader(std::string_view bytes);
// False only for a PNG (signature, "IHDR" first, more than 32 bytes) whose IHDR CRC-32 is wrong.
bool pictureIntact(std::string_view bytes);
// For a Huffman-coded 8-bit JPEG (baseline, extended or progressive): true when its first scan is cut
// short or cannot be decoded, false when it decodes completely (later scans are not looked at); none
// when it cannot tell (not a JPEG, the picture ends before a scan, a progressive first scan that is not
// a first DC scan, arithmetic or lossless coding, broken segments). Reads only inside `bytes`.
// Synchronous; call it off the loop.
std::optional<bool> jpegScanShort(std::string_view bytes);

// The CRC-32 of PNG chunks and zlib.
uint32_t crc32Of(std::string_view bytes);

}  // namespace plimo
