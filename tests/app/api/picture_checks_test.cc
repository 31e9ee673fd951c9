// The picture checks over hand-made files whose every byte is known, plus real encoder output.

#include "app/api/picture_checks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/app/screens/avatar/picture_samples.h"

namespace plimo {
namespace {

using testing::encodedPicture;
using testing::pngHeaderOnly;

// Builds tiny PNG, GIF, WebP, JPEG and AVIF files as byte strings and compares the answers of
// pictureHeader, pictureIntact and jpegScanShort with known ones. The small writers fix the byte
// order, the container builders stack their output into files, and table tests run one check over
// rows of such files. Output of a real encoder then confirms the JPEG verdicts, and a last test
// ignores the answers and only exercises the reads on cut and altered files. The tests share no
// state, so their order does not matter.
std::string be16(uint32_t v) { return {char((v >> 8) & 255), char(v & 255)}; }
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
std::string le24(uint32_t v) { return {char(v & 255), char((v >> 8) & 255), char((v >> 16) & 255)}; }
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += char(b);
  return s;
}

// The length field counts its own two bytes but not the marker, hence the + 2: the 14-byte JFIF
// body gets length 16.
std::string segment(int marker, const std::string& body) { return bytes({0xFF, marker}) + be16(body.size() + 2) + body; }

// The defaults describe a baseline 16 x 16 picture, four blocks, with no scan data. Rows name just
// the fields they change, and designated initializers must follow the declaration order.
struct JpegParts {
  int frame = 0xC0;
  int width = 16;
  int height = 16;
  int restartInterval = 0;
  int dcValue = 0;       // the one DC category the table holds
  // The first and last coefficient of the scan, then two 4-bit precision fields in one byte. A
  // non-zero high half marks a refinement scan, so 0x10 refines while 0 is a first pass.
  int ss = 0, se = 63, ahAl = 0;
  std::string data;      // the entropy-coded data of the one scan
  bool endMarker = true;
  bool scanBeforeFrame = false;
};

// A grey JPEG with one component and one-code Huffman tables: the DC code "0" (category dcValue)
// and the AC code "0" (end of block), so each block of a sequential scan is the two bits "00" and
// each block of a progressive DC scan the one bit "0".
std::string jpeg(const JpegParts& p) {
  const std::string app = segment(0xE0, "JFIF" + std::string(10, '\0'));
  // JPEG stores the height before the width. 0x11 is 1 x 1 sampling, so each coded unit is a
  // single 8 x 8 block.
  const std::string frame = segment(p.frame, bytes({8}) + be16(p.height) + be16(p.width) + bytes({1, 1, 0x11, 0}));
  // A table is its class and id byte, 16 counts of codes per length, then the symbols. A count of
  // 1 followed by 15 zeros gives a single one-bit code, "0", so a "1" bit where a code is due
  // matches nothing.
  std::string tables = bytes({0x00, 1}) + std::string(15, '\0') + bytes({p.dcValue});
  tables += bytes({0x10, 1}) + std::string(15, '\0') + bytes({0x00});
  const std::string dht = segment(0xC4, tables);
  const std::string dri = p.restartInterval ? segment(0xDD, be16(p.restartInterval)) : "";
  const std::string sos = segment(0xDA, bytes({1, 1, 0x00, p.ss, p.se, p.ahAl}));
  std::string out = bytes({0xFF, 0xD8}) + app;
  // With the scan first, a reader meets SOS before it knows the size or the components; the
  // restart interval is left out of that order.
  out += p.scanBeforeFrame ? dht + sos + frame : frame + dht + dri + sos;
  out += p.data;
  if (p.endMarker) out += bytes({0xFF, 0xD9});
  return out;
}

// The RIFF size stays 0, yet rows built here still expect a header, so pictureHeader must not rely
// on that field.
std::string webp(const std::string& chunk, const std::string& rest) { return "RIFF" + be32(0) + "WEBP" + chunk + rest; }

// brands holds the major brand, a 4-byte minor version and then the compatible brands. The box
// size includes its own 8-byte header, so "avif" plus a version gives 16.
std::string avifFile(const std::string& brands, const std::string& boxes) {
  return be32(8 + brands.size()) + "ftyp" + brands + boxes;
}
std::string ispe(uint32_t w, uint32_t h) { return be32(20) + "ispe" + be32(0) + be32(w) + be32(h); }

TEST(PictureHeaderTest, EdgeCasesOfEveryFormat) {
  std::string png = pngHeaderOnly(300, 200);
  // VP8X stores each side minus one in 24 bits, so 639 and 479 mean 640 x 480. The height ends at
  // byte 30, which is why the 29-byte row fails.
  const std::string vp8x = webp("VP8X", be32(10) + be32(0) + le24(639) + le24(479));
  // After the 0x2F signature, the four bytes read little-endian as 0x001FC03F. The low 14 bits are
  // 63 and the next 14 are 127, each one less than the side, giving 64 x 128.
  const std::string vp8l = webp("VP8L", be32(5) + bytes({0x2F}) + bytes({0x3F, 0xC0, 0x1F, 0x00}));
  // Three bytes of frame tag, the start code 9D 01 2A, then little-endian sides stored as they
  // are: 0x0140 is 320 and 0x00F0 is 240.
  const std::string vp8 = webp("VP8 ", be32(10) + bytes({0, 0, 0, 0x9D, 0x01, 0x2A}) + bytes({0x40, 0x01, 0xF0, 0x00}));
  // The name starts 10 bytes before the limit, leaving 6 bytes for the 12 of version, width and
  // height. The file runs on 16 bytes past the limit, so the limit and not the end of the file
  // must refuse it.
  std::string far = avifFile("avif" + be32(0), std::string(1048576, 'x'));
  far.replace(1048576 - 10, 4, "ispe");  // its numbers would lie past the first megabyte
  std::string cutFrame = jpeg({});
  // Six bytes keep the marker, the length, the precision and half of the height.
  cutFrame.resize(cutFrame.find(bytes({0xFF, 0xC0})) + 6);
  struct Row {
    const char* what;
    std::string bytes;
    // nullopt stands both for an unknown format and for a known one whose size cannot be read.
    std::optional<PictureHeader> header;
  } rows[] = {
      {"PNG of exactly 24 bytes", png.substr(0, 24), PictureHeader{"png", 300, 200}},
      {"PNG cut inside the size", png.substr(0, 23), std::nullopt},
      {"GIF", std::string("GIF87a\x29\x00\x11\x00", 10), PictureHeader{"gif", 41, 17}},
      {"GIF of 9 bytes", std::string("GIF89a\x29\x00\x11", 9), std::nullopt},
      {"VP8X of 30 bytes", vp8x, PictureHeader{"webp", 640, 480}},
      {"VP8X of 29 bytes", vp8x.substr(0, 29), std::nullopt},
      {"VP8L", vp8l, PictureHeader{"webp", 64, 128}},
      {"VP8L without its signature byte", webp("VP8L", be32(5) + bytes({0x2E, 0, 0, 0, 0})), std::nullopt},
      {"VP8", vp8, PictureHeader{"webp", 320, 240}},
      {"VP8 without its start code", webp("VP8 ", be32(10) + bytes({0, 0, 0, 0x9D, 0x01, 0x2B, 0, 0, 0, 0})), std::nullopt},
      {"other WebP chunk", webp("ALPH", std::string(20, '\0')), std::nullopt},
      {"JPEG after application segments", jpeg({.width = 33, .height = 21}), PictureHeader{"jpeg", 33, 21}},
      {"JPEG with fill bytes before markers", bytes({0xFF, 0xD8, 0xFF, 0xFF, 0xFF}) + jpeg({}).substr(3),
       PictureHeader{"jpeg", 16, 16}},
      {"JPEG with its scan before any frame", jpeg({.scanBeforeFrame = true}), std::nullopt},
      {"arithmetic-coded JPEG", jpeg({.frame = 0xC9, .width = 7, .height = 5}), PictureHeader{"jpeg", 7, 5}},
      {"JPEG cut inside the frame", cutFrame, std::nullopt},
      {"AVIF as a compatible brand", avifFile("mif1" + be32(0) + "mif1miafavif", ispe(1920, 1080)),
       PictureHeader{"avif", 1920, 1080}},
      {"AVIF sequence brand", avifFile("avis" + be32(0), ispe(8, 6)), PictureHeader{"avif", 8, 6}},
      {"AVIF thumbnail then picture", avifFile("avif" + be32(0), ispe(160, 90) + ispe(4000, 3000)),
       PictureHeader{"avif", 4000, 3000}},
      {"AVIF picture then thumbnail", avifFile("avif" + be32(0), ispe(4000, 3000) + ispe(160, 90)),
       PictureHeader{"avif", 4000, 3000}},
      {"AVIF of equal areas keeps the first", avifFile("avif" + be32(0), ispe(20, 10) + ispe(10, 20)),
       PictureHeader{"avif", 20, 10}},
      {"AVIF areas past 32 bits", avifFile("avif" + be32(0), ispe(0xFFFFFFFF, 2) + ispe(0x10000, 0x10000)),
       PictureHeader{"avif", 0xFFFFFFFF, 2}},
      {"AVIF without ispe", avifFile("avif" + be32(0), "meta"), std::nullopt},
      {"AVIF with ispe only past the first megabyte", far, std::nullopt},
      {"HEIF that is not AVIF", avifFile("heic" + be32(0) + "mif1", ispe(10, 10)), std::nullopt},
      {"ftyp box larger than the file", be32(0x7FFFFFFF) + "ftypavif", std::nullopt},
      {"nothing", "", std::nullopt},
      {"random bytes", bytes({0x13, 0x37, 0xFF, 0xD8}), std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(pictureHeader(row.bytes), row.header) << row.what;
}

TEST(PictureIntactTest, OnlyAPngWithADamagedHeaderChunkFails) {
  std::string badCrc = pngHeaderOnly(4, 4);
  // In a PNG the header chunk's CRC fills bytes 29 to 32, so this flips one bit of the checksum
  // and leaves the size untouched.
  badCrc[30] ^= 1;
  // One CRC byte is gone, so there is nothing complete to compare, and the file must pass. Only
  // proven damage counts as not intact.
  std::string damagedButShort = badCrc.substr(0, 32);
  struct Row {
    const char* what;
    std::string bytes;
    bool intact;
  } rows[] = {
      {"whole header chunk", pngHeaderOnly(4, 4), true},
      {"wrong CRC", badCrc, false},
      {"wrong CRC but only 32 bytes", damagedButShort, true},
      {"PNG of 24 bytes", pngHeaderOnly(4, 4).substr(0, 24), true},
      {"GIF", std::string("GIF89a\x29\x00\x11\x00", 10), true},
      {"JPEG", jpeg({}), true},
      {"random bytes", bytes({0x89, 0x50, 0x4E, 0x47, 1, 2, 3}), true},
  };
  for (const Row& row : rows) EXPECT_EQ(pictureIntact(row.bytes), row.intact) << row.what;
}

TEST(JpegScanShortTest, JudgesTheFirstScanOnly) {
  const std::string eightBlocks(2, '\0');  // 64 x 8: eight blocks of "00"
  struct Row {
    const char* what;
    std::string bytes;
    // Three answers: true when the first scan lacks blocks or cannot be decoded, false when all
    // its blocks are there, nullopt when no verdict is given, as for arithmetic coding or a first
    // progressive scan that is not a first DC pass.
    std::optional<bool> shortScan;
  } rows[] = {
      {"complete", jpeg({.width = 64, .height = 8, .data = eightBlocks}), false},
      {"complete without its end marker", jpeg({.width = 64, .height = 8, .data = eightBlocks, .endMarker = false}), false},
      {"cut before the last blocks", jpeg({.width = 64, .height = 8, .data = eightBlocks.substr(0, 1), .endMarker = false}),
       true},
      {"a marker where data was due", jpeg({.width = 64, .height = 8, .data = eightBlocks.substr(0, 1)}), true},
      {"cut right after the scan header", jpeg({.data = "", .endMarker = false}), true},
      {"restart markers in place", jpeg({.width = 16, .height = 8, .restartInterval = 1, .data = bytes({0x3F, 0xFF, 0xD0, 0x3F})}),
       false},
      {"restart markers missing", jpeg({.width = 16, .height = 8, .restartInterval = 1, .data = bytes({0x3F, 0x3F})}), true},
      {"an undecodable code", jpeg({.data = bytes({0xFE, 0xFE, 0xFE})}), true},
      {"a DC category above 11", jpeg({.dcValue = 12, .data = bytes({0x00, 0x00})}), true},
      {"progressive, first scan DC, later scans missing", jpeg({.frame = 0xC2, .se = 0, .data = bytes({0x0F}), .endMarker = false}),
       false},
      {"progressive, first DC scan cut", jpeg({.frame = 0xC2, .width = 128, .height = 8, .se = 0, .data = bytes({0x0F})}), true},
      {"progressive, first scan not DC", jpeg({.frame = 0xC2, .ss = 1, .se = 5, .data = bytes({0x00})}), std::nullopt},
      {"progressive, first scan refines", jpeg({.frame = 0xC2, .se = 0, .ahAl = 0x10, .data = bytes({0x0F})}), std::nullopt},
      {"arithmetic coding", jpeg({.frame = 0xC9, .data = bytes({0x00})}), std::nullopt},
      {"scan before any frame", jpeg({.scanBeforeFrame = true}), std::nullopt},
      {"picture ends before any scan", bytes({0xFF, 0xD8}) + segment(0xE0, "JFIF") + bytes({0xFF, 0xD9, 0, 0}), std::nullopt},
      {"segment longer than the file", bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x40, 0x00, 0, 0}), std::nullopt},
      {"not a JPEG", pngHeaderOnly(4, 4), std::nullopt},
  };
  // In the restart rows 0x3F is one block "00" padded with ones, so two blocks need the marker
  // between them. In the progressive rows 0x0F holds four one-bit blocks: enough for 16 x 16, too
  // few for the 16 blocks of 128 x 8.
  for (const Row& row : rows) EXPECT_EQ(jpegScanShort(row.bytes), row.shortScan) << row.what;
}

TEST(JpegScanShortTest, RealEncoderOutput) {
  const std::string whole = encodedPicture("jpeg", 320, 240, "85");
  const size_t sos = whole.find(bytes({0xFF, 0xDA}));
  ASSERT_NE(sos, std::string::npos);
  // The scan header's length includes its own two bytes, so a length of 8 puts the data at sos +
  // 10. The casts keep bytes above 127 from turning negative where char is signed.
  const size_t data = sos + 2 + ((uint8_t(whole[sos + 2]) << 8) | uint8_t(whole[sos + 3]));
  EXPECT_EQ(jpegScanShort(whole), std::optional<bool>(false));
  // Losing just the end marker leaves every block in place, so the scan is not short.
  EXPECT_EQ(jpegScanShort(whole.substr(0, whole.size() - 2)), std::optional<bool>(false));
  // Forty bytes take the end marker and 38 bytes of coded data with it.
  EXPECT_EQ(jpegScanShort(whole.substr(0, whole.size() - 40)), std::optional<bool>(true));
  EXPECT_EQ(jpegScanShort(whole.substr(0, data)), std::optional<bool>(true));
}

// Every prefix and every one-byte change of real and hand-made files: the checks answer without
// reading outside the buffer (the address sanitizer build catches any read that does).
TEST(PictureChecksTest, DamagedFilesAreReadInsideTheirBytes) {
  const std::string samples[] = {
      encodedPicture("jpeg", 24, 16, "80"), jpeg({.frame = 0xC2, .se = 0, .data = bytes({0x0F})}),
      jpeg({.width = 16, .height = 8, .restartInterval = 1, .data = bytes({0x3F, 0xFF, 0xD0, 0x3F})}),
      pngHeaderOnly(4, 4), avifFile("avif" + be32(0), ispe(4, 4) + ispe(8, 8)),
      webp("VP8X", be32(10) + be32(0) + le24(639) + le24(479))};
  for (const std::string& sample : samples) {
    // The bounds include the empty string and the whole sample.
    for (size_t n = 0; n <= sample.size(); ++n) {
      const std::string prefix = sample.substr(0, n);  // its own allocation, so a read past it is caught
      pictureHeader(prefix);
      pictureIntact(prefix);
      jpegScanShort(prefix);
    }
    // The cap keeps the larger encoded sample affordable, as each position costs four copies and
    // eight checks.
    for (size_t at = 0; at < sample.size() && at < 400; ++at) {
      // 0xFF can forge a marker or a huge length, and 0x00 an empty length or size.
      for (int value : {0x00, 0x01, 0x7F, 0xFF}) {
        std::string changed = sample;
        changed[at] = char(value);
        pictureHeader(changed);
        jpegScanShort(changed);
      }
    }
  }
}

}  // namespace
}  // namespace plimo
