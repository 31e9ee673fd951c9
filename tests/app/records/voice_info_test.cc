/*
 * Checks the packed waveform, the duration text and the JSON form of voice messages. Levels are
 * packed five bits each, lowest bits first, and the bytes are then written as base64;
 * unpackWaveform takes the decoded bytes, so roundTrip decodes in between. The packed form carries
 * no level count, which is why some lengths come back with one extra zero.
 */
#include "app/records/voice_info.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/kit/base64.h"

namespace plimo {
namespace {

std::vector<int> roundTrip(const std::vector<int>& levels) {
  std::optional<std::string> bytes = kit::base64Decode(packWaveform(levels));
  // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void. A failed
  // decode goes on as an empty string.
  EXPECT_TRUE(bytes.has_value());
  return unpackWaveform(bytes.value_or(""));
}

TEST(Waveform, WorkedValues) {
  // 31 + (0 << 5) + (1 << 10) is 0x041F, stored low byte first as 1F 04.
  EXPECT_EQ(packWaveform({31, 0, 1}), "HwQ=");
  EXPECT_EQ(roundTrip({31, 0, 1}), (std::vector<int>{31, 0, 1}));
  // Ten bits need two bytes and leave six free, enough for unpacking to read a third level of 0.
  EXPECT_EQ(packWaveform({1, 2}), "QQA=");
  EXPECT_EQ(roundTrip({1, 2}), (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(packWaveform({}), "");
  EXPECT_TRUE(unpackWaveform("").empty());
}

TEST(Waveform, HundredLevelsTakeSixtyThreeBytesAndComeBackWhole) {
  std::vector<int> levels;
  // Steps of 7 modulo 32 pass through all 32 levels. The 500 bits fill 63 bytes with four left
  // over, too few for an extra level.
  for (int i = 0; i < 100; ++i) levels.push_back((i * 7) % 32);
  std::optional<std::string> bytes = kit::base64Decode(packWaveform(levels));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 63u);
  EXPECT_EQ(unpackWaveform(*bytes), levels);
}

TEST(Waveform, ExtraTrailingLevelOnlyWhenTheLastByteHasFiveSpareBits) {
  for (size_t n = 1; n <= 100; ++n) {
    std::vector<int> levels(n, 17);
    std::vector<int> back = roundTrip(levels);
    // This counts the bits used in the last byte, 0 meaning a full one. With 1, 2 or 3 used, at
    // least five are free and read as another level: n = 2 uses 2 and gains one, n = 1 uses 5 and
    // does not.
    const size_t spare = (5 * n) % 8;
    const bool extra = spare == 1 || spare == 2 || spare == 3;
    // Must stop the test on a mismatch, since std::equal below reads n elements from back.
    ASSERT_EQ(back.size(), n + (extra ? 1 : 0)) << n;
    EXPECT_TRUE(std::equal(levels.begin(), levels.end(), back.begin())) << n;
    if (extra) {
      EXPECT_EQ(back.back(), 0) << n;
    }
  }
}

TEST(Waveform, ClampsLevelsAndKeepsTheFirstHundred) {
  EXPECT_EQ(roundTrip({40, -3, 31}), (std::vector<int>{31, 0, 31}));
  std::vector<int> many(150, 5);
  // Index 99 is the last level kept and index 100 the first dropped; distinct values show an
  // off-by-one.
  many[99] = 9;
  many[100] = 30;
  std::vector<int> back = roundTrip(many);
  ASSERT_EQ(back.size(), 100u);
  EXPECT_EQ(back[99], 9);
}

TEST(Waveform, UnpackReadsAtMostHundredLevelsOfLongInput) {
  // 1000 bytes would hold 1600 levels.
  EXPECT_EQ(unpackWaveform(std::string(1000, '\xff')), std::vector<int>(100, 31));
}

TEST(VoiceDuration, Formats) {
  // Part seconds are cut off, not rounded. Minutes get a leading zero only once there are hours,
  // and the hours may grow to any width.
  EXPECT_EQ(formatVoiceDuration(0), "0:00");
  EXPECT_EQ(formatVoiceDuration(999), "0:00");
  EXPECT_EQ(formatVoiceDuration(65'000), "1:05");
  EXPECT_EQ(formatVoiceDuration(3'599'999), "59:59");
  EXPECT_EQ(formatVoiceDuration(3'600'000), "1:00:00");
  EXPECT_EQ(formatVoiceDuration(3'725'000), "1:02:05");
  EXPECT_EQ(formatVoiceDuration(-1), "—");
  EXPECT_EQ(formatVoiceDuration(std::nullopt), "—");
  EXPECT_EQ(formatVoiceDuration(INT64_MAX), "2562047788015:12:55");
}

TEST(VoiceInfoJson, ReadsTolerantly) {
  VoiceInfo v = VoiceInfo::fromJson(Json::parse(
      R"({"duration_ms": 1.5, "waveform": "not base64!", "transcript": 3, "listened": "true", "title": 4})"));
  // Each field falls back on its own, so wrong kinds throughout equal a default object; a duration
  // of 1.5 is not an integer and gives 0.
  EXPECT_EQ(v, VoiceInfo{});
  EXPECT_EQ(v.transcript.status, "off");
  EXPECT_EQ(VoiceInfo::fromJson(Json::parse(R"({"duration_ms": "5"})")).durationMs, 0);
  EXPECT_EQ(VoiceInfo::fromJson(Json::parse(R"({"waveform": 12})")).waveform.size(), 0u);
  EXPECT_EQ(VoiceInfo::fromJson(Json("x")), VoiceInfo{});
}

TEST(VoiceInfoJson, WritesInOrderAndReadsBack) {
  VoiceInfo v{.durationMs = 4200,
              .waveform = {31, 0, 1},
              .transcript = Transcript{"done", "chào", "vi", true, "stt"},
              .listened = true,
              .title = "Bài",
              .performer = "Ca sĩ"};
  const Json written = v.toJson();
  EXPECT_EQ(written.dump(),
            R"({"duration_ms":4200,"waveform":"HwQ=","transcript":{"status":"done","text":"chào","language":"vi",)"
            R"("edited":true,"source":"stt"},"listened":true,"title":"Bài","performer":"Ca sĩ"})");
  EXPECT_EQ(VoiceInfo::fromJson(written), v);
  EXPECT_EQ(VoiceInfo{}.toJson()["waveform"], "");
}

TEST(TranscriptJson, EmptyStatusIsOff) {
  EXPECT_EQ(Transcript::fromJson(Json::parse(R"({"status": "", "text": "a"})")).status, "off");
  EXPECT_EQ(Transcript::fromJson(Json::parse(R"({"status": 1})")).status, "off");
  // Other text is kept as it is; only an empty or non-string status becomes "off".
  EXPECT_EQ(Transcript::fromJson(Json::parse(R"({"status": "pending"})")).status, "pending");
}

}  // namespace
}  // namespace plimo
