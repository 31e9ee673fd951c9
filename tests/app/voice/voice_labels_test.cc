// The one-line labels of voice and audio messages.

#include "app/voice/voice_labels.h"

#include <gtest/gtest.h>

namespace plimo::voice {
namespace {

// Sets only the text and the file, so the other message fields keep their defaults. With nullopt
// facts the file has a kind and a name but no length, title or transcript, which is how the
// fallback labels are reached.
ChatMessage withFile(const std::string& kind, const std::string& text, std::optional<VoiceInfo> facts,
                     const std::string& name = "clip.ogg") {
  ChatMessage m;
  m.text = text;
  ChatFile file;
  file.id = "f";
  file.kind = kind;
  file.name = name;
  file.voice = std::move(facts);
  m.file = file;
  return m;
}

VoiceInfo said(int64_t ms, const std::string& status, const std::string& words) {
  VoiceInfo info;
  info.durationMs = ms;
  info.transcript.status = status;
  info.transcript.text = words;
  return info;
}

// Appends the whole string each time, so a character of several bytes stays intact; the fill
// constructor of std::string repeats a single char and could not do that.
std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(VoiceLabelsTest, QuotesAndShortLabelsFollowTheMessage) {
  // 58 + 2 + 20 characters: the 60th is the second space, yet the expected quote ends right after
  // the last a, so blanks at the cut go before the ellipsis is added.
  const std::string eighty = std::string(58, 'a') + "  " + std::string(20, 'b');
  struct Case {
    const char* name;
    ChatMessage message;
    bool words;
    std::optional<std::string> quote;
  };
  // Lengths show as minutes and seconds, 65'000 ms as 1:05. The emoji takes two UTF-16 units, the
  // 60th and 61st after 59 letters, so a cut at 60 would halve it and the quote keeps 59.
  const std::vector<Case> cases = {
      {"a transcript of 80 characters is cut at 60", withFile("voice", "", said(65'000, "ok", eighty)), true,
       "🎤 Tin nhắn thoại 1:05 · «" + std::string(58, 'a') + "…»"},
      {"the cut counts UTF-16 units, not bytes", withFile("voice", "", said(5'000, "ok", repeat("ệ", 70))), true,
       "🎤 Tin nhắn thoại 0:05 · «" + repeat("ệ", 60) + "…»"},
      {"a pair of units is never split", withFile("voice", "", said(5'000, "ok", std::string(59, 'a') + "😀bc")), true,
       "🎤 Tin nhắn thoại 0:05 · «" + std::string(59, 'a') + "…»"},
      {"without words", withFile("voice", "", said(65'000, "ok", "xin chào")), false, "🎤 Tin nhắn thoại 1:05"},
      {"a pending transcript adds nothing", withFile("voice", "", said(3'000, "pending", "xin")), true,
       "🎤 Tin nhắn thoại 0:03"},
      {"a caption wins over the transcript", withFile("voice", "chú\nthích", said(3'000, "ok", "xin")), true,
       "🎤 0:03 · chú thích"},
      {"audio with a title and no performer", withFile("audio", "", VoiceInfo{.title = "Bài ca"}), true,
       "🎵 Bài ca"},
      {"audio without facts", withFile("audio", "", std::nullopt, "song.mp3"), true, "🎵 song.mp3"},
      {"a document", withFile("document", "", std::nullopt), true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(voiceQuote(c.message, c.words), c.quote) << c.name;
  }
  // A voice file without facts still gets a label, with a dash for its length, while a message
  // with no file gets none.
  EXPECT_EQ(voiceShort(withFile("voice", "", std::nullopt)), "🎤 —");
  EXPECT_EQ(voiceShort(ChatMessage{}), std::nullopt);
}

TEST(VoiceLabelsTest, ATranscriptReadsLeniently) {
  EXPECT_EQ(Transcript::fromJson(Json::array()).status, "off");
  EXPECT_EQ(Transcript::fromJson(nullptr).status, "off");
  EXPECT_EQ(Transcript::fromJson(Json{{"status", ""}}).status, "off");
  // The string "true" is not a JSON boolean and does not count as one.
  EXPECT_FALSE(Transcript::fromJson(Json{{"status", "ok"}, {"edited", "true"}}).edited);
  EXPECT_FALSE(transcriptHasText(Transcript::fromJson(Json{{"status", "ok"}, {"text", " \n "}})));
}

}  // namespace
}  // namespace plimo::voice
