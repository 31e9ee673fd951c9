/*
 * Checks the WAV wrapper and the loudness measure for raw 16-bit little-endian samples. The header
 * is decoded by small helpers here and then read again by the external program soxi, so a
 * misreading shared by the code and the helpers would still show. Loudness is compared with
 * calculated values to within 0.001 dB.
 */
#include "app/voice_chat/pcm16.h"

#include "tests/support/test_files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace plimo::voice_chat {
namespace {

// Repeats the whole list, not each value: {100, -100} twice gives 100, -100, 100, -100.
std::vector<uint8_t> samples(std::initializer_list<int16_t> values, size_t repeat = 1) {
  std::vector<uint8_t> out;
  for (size_t r = 0; r < repeat; ++r) {
    for (int16_t v : values) {
      out.push_back(static_cast<uint8_t>(v & 0xff));
      out.push_back(static_cast<uint8_t>((v >> 8) & 0xff));
    }
  }
  return out;
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is widened to unsigned first, because shifting it by 24 as an int could reach the
  // sign bit.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

TEST(WavOfPcm16, WritesTheHeaderOf16kHzMono16BitThenTheBytesUnchanged) {
  // Covers empty data, odd lengths and 3200 bytes, which is 100 ms at 32000 bytes per second.
  for (size_t n : {0u, 1u, 3200u, 32001u}) {
    std::vector<uint8_t> pcm(n);
    for (size_t i = 0; i < n; ++i) pcm[i] = static_cast<uint8_t>(i * 7);
    const auto wav = wavOfPcm16(pcm);
    SCOPED_TRACE(n);
    ASSERT_EQ(wav.size(), 44 + n) << "no pad byte after odd data";
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(le32(wav, 4), n + 36);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(wav, 16), 16u);
    EXPECT_EQ(le16(wav, 20), 1);
    EXPECT_EQ(le16(wav, 22), 1);
    EXPECT_EQ(le32(wav, 24), 16000u);
    EXPECT_EQ(le32(wav, 28), 32000u);
    EXPECT_EQ(le16(wav, 32), 2);
    EXPECT_EQ(le16(wav, 34), 16);
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(le32(wav, 40), n);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), wav.begin() + 44));
  }
}

// Returns what the command prints on standard output. The result is empty both when the pipe
// cannot be opened and when nothing is printed, and the check for soxi relies on the latter.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  return out;
}

TEST(WavOfPcm16, SoxiReadsTheClipAs16kHzMono16Bit) {
  ASSERT_FALSE(run("command -v soxi").empty()) << "soxi missing: scripts/install-deps installs sox";
  // The process id keeps test processes running side by side from sharing a file.
  const auto path = std::filesystem::temp_directory_path() / ("plimo-wav-" + std::to_string(getpid()) + ".wav");
  // Four values repeated 4000 times make the 16000 samples that soxi has to count.
  const auto wav = wavOfPcm16(samples({100, -100, 2000, -2000}, 4000));  // 1 s
  testing::writeText(path, std::string(wav.begin(), wav.end()));
  EXPECT_EQ(run("soxi -r '" + path.string() + "'"), "16000\n");
  EXPECT_EQ(run("soxi -c '" + path.string() + "'"), "1\n");
  EXPECT_EQ(run("soxi -b '" + path.string() + "'"), "16\n");
  EXPECT_EQ(run("soxi -s '" + path.string() + "'"), "16000\n");
  std::filesystem::remove(path);
}

TEST(DbfsOfPcm16, MeasuresTheRmsAgainstFullScale) {
  struct Case {
    std::vector<uint8_t> pcm;
    double dbfs;
  };
  // Full scale is an RMS of 32768. Half of that gives 20 * log10(0.5) = -6.0206, and silence gives
  // the floor of -100 instead of minus infinity. In the last case one sample in four is loud, so
  // the RMS is 32767 / sqrt(4).
  const Case cases[] = {
      {{}, -100},
      {{0x7f}, -100},                        // a lone byte is no sample
      {samples({0}, 800), -100},
      {samples({-32768}, 800), 0},
      {samples({16384}, 800), -6.0206},
      {samples({16384, -16384}, 400), -6.0206},
      {samples({1}, 800), -90.3090},
      {samples({0, 0, 0, 32767}), 20 * std::log10(32767 / 2.0 / 32768)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pcm.size());
    EXPECT_NEAR(dbfsOfPcm16(c.pcm), c.dbfs, 1e-3);
  }
  auto odd = samples({16384}, 10);
  odd.push_back(0xff);
  EXPECT_NEAR(dbfsOfPcm16(odd), -6.0206, 1e-3) << "a trailing odd byte is ignored";
}

}  // namespace
}  // namespace plimo::voice_chat
