/*
 * Turns chat state into numbers to draw and spoken text into a mood. poseFor picks a pose,
 * mascotFrame turns it with a blink phase, a level and a loop phase into a MascotFrame, and lerp
 * blends two such frames. moodOf lowercases and composes the text, then searches it for fixed
 * phrases with contains. Composing rests on kVowels, whose columns must stay in the order in which
 * toneOf numbers the tones. Apart from lookup tables built on first use, nothing is kept between
 * calls.
 */
#include "app/screens/voice_chat/mascot_model.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <string>

#include "app/kit/text.h"

namespace plimo::voice_chat_views {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Start and end of each blink as fractions of the blink phase. The second ends at 1.0, where the
// eyes are open again, so the phase can wrap to 0 without a jump.
constexpr double kWindows[2][2] = {{0.39545454545454545, 0.4090909090909091}, {0.9863636363636363, 1.0}};
constexpr size_t kMoodCodePoints = 240;

std::u32string toCodePoints(std::string_view utf8) {
  std::u32string out;
  const icu::UnicodeString text = kit::toUnicode(utf8);
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) out.push_back(static_cast<char32_t>(text.char32At(i)));
  return out;
}

// The word characters: Unicode letters, digits and combining marks.
bool wordChar(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK | U_GC_M_MASK)) != 0;
}

bool whiteSpace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

// Whether `phrase` stands in `text` as a whole word; with `negation`, an occurrence right after
// "chưa" or "không" (white space only between) does not count.
bool contains(const std::u32string& text, const std::u32string& phrase, bool negation) {
  // A boundary is checked only where the phrase itself ends in a word character, so "✅" matches in
  // "xong✅" while "sorry" does not match in "sorrys". The phrase must not be empty.
  const bool wordStart = wordChar(phrase.front());
  const bool wordEnd = wordChar(phrase.back());
  for (size_t at = text.find(phrase); at != std::u32string::npos; at = text.find(phrase, at + 1)) {
    if (wordStart && at > 0 && wordChar(text[at - 1])) continue;
    const size_t after = at + phrase.size();
    if (wordEnd && after < text.size() && wordChar(text[after])) continue;
    if (negation) {
      // Step back over white space, then over one word. In "chưa hoàn tất" that word is "chưa" and
      // the occurrence is skipped; in "không, hoàn tất" the comma stops both walks, the word is
      // empty and the occurrence counts.
      size_t end = at;
      while (end > 0 && whiteSpace(text[end - 1])) --end;
      size_t start = end;
      while (start > 0 && wordChar(text[start - 1])) --start;
      const std::u32string word = text.substr(start, end - start);
      if (word == U"chưa" || word == U"không") continue;
    }
    return true;
  }
  return false;
}

// Columns 0 to 5 are no tone, grave, acute, tilde, hook above and dot below, as toneOf numbers
// them. Only lower case is listed, so capitals pass through composeVietnamese unchanged.
constexpr std::array<std::u32string_view, 12> kVowels = {U"aàáãảạ", U"ăằắẵẳặ", U"âầấẫẩậ", U"eèéẽẻẹ",
                                                         U"êềếễểệ", U"iìíĩỉị", U"oòóõỏọ", U"ôồốỗổộ",
                                                         U"ơờớỡởợ", U"uùúũủụ", U"ưừứữửự", U"yỳýỹỷỵ"};

struct VowelPart {
  char32_t base;
  int tone;
};

const std::map<char32_t, VowelPart>& vowelParts() {
  static const std::map<char32_t, VowelPart> parts = [] {
    std::map<char32_t, VowelPart> out;
    for (std::u32string_view row : kVowels) {
      for (size_t tone = 0; tone < row.size(); ++tone) out[row[tone]] = {row[0], static_cast<int>(tone)};
    }
    return out;
  }();
  return parts;
}

int toneOf(char32_t mark) {
  switch (mark) {
    case 0x0300: return 1;
    case 0x0301: return 2;
    case 0x0303: return 3;
    case 0x0309: return 4;
    case 0x0323: return 5;
    default: return 0;
  }
}

bool modifier(char32_t mark) { return mark == 0x0302 || mark == 0x0306 || mark == 0x031B; }

// The vowel a modifier makes of a base vowel, or 0 when the pair does not compose.
char32_t modified(char32_t base, char32_t mark) {
  if (mark == 0x0302) return base == U'a' ? U'â' : base == U'e' ? U'ê' : base == U'o' ? U'ô' : 0;
  if (mark == 0x0306) return base == U'a' ? U'ă' : 0;
  if (mark == 0x031B) return base == U'o' ? U'ơ' : base == U'u' ? U'ư' : 0;
  return 0;
}

char32_t vowelWithTone(char32_t base, int tone) {
  for (std::u32string_view row : kVowels) {
    if (row[0] == base) return row[static_cast<size_t>(tone)];
  }
  return base;
}

const std::vector<std::u32string>& sorryPhrases() {
  static const std::vector<std::u32string> phrases = {U"xin lỗi",  U"rất tiếc", U"tiếc là", U"không thể",
                                                      U"chưa thể",  U"thất bại", U"gặp lỗi", U"bị lỗi",
                                                      U"không thành công", U"không làm được", U"sorry", U"❌"};
  return phrases;
}

const std::vector<std::u32string>& happyPhrases() {
  static const std::vector<std::u32string> phrases = {U"đã xong",   U"xong rồi",  U"hoàn tất", U"thành công",
                                                      U"chúc mừng", U"tuyệt vời", U"hoan hô",  U"🎉",
                                                      U"✅",        U"😄",        U"😊"};
  return phrases;
}

template <class T>
void mix(size_t& seed, const T& value) {
  seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

MascotFrame MascotFrame::lerp(const MascotFrame& a, const MascotFrame& b, double t) {
  // The ends are returned as they are, since the formula can miss b by a rounding error at t = 1
  // and the result would then not compare equal to it.
  if (t == 0) return a;
  if (t == 1) return b;
  auto mixed = [t](double x, double y) { return x + (y - x) * t; };
  MascotFrame out;
  out.dy = mixed(a.dy, b.dy);
  out.scaleX = mixed(a.scaleX, b.scaleX);
  out.scaleY = mixed(a.scaleY, b.scaleY);
  out.tilt = mixed(a.tilt, b.tilt);
  out.eyeScale = mixed(a.eyeScale, b.eyeScale);
  out.eyeOpen = mixed(a.eyeOpen, b.eyeOpen);
  out.lookX = mixed(a.lookX, b.lookX);
  out.lookY = mixed(a.lookY, b.lookY);
  out.mouthOpen = mixed(a.mouthOpen, b.mouthOpen);
  const MascotFrame& whole = t >= 0.5 ? b : a;
  out.dots = whole.dots;
  out.mood = whole.mood;
  return out;
}

size_t MascotFrameHash::operator()(const MascotFrame& f) const {
  size_t seed = 0;
  for (double v : {f.dy, f.scaleX, f.scaleY, f.tilt, f.eyeScale, f.eyeOpen, f.lookX, f.lookY, f.mouthOpen}) mix(seed, v);
  mix(seed, f.dots.has_value());
  mix(seed, f.dots.value_or(0));
  mix(seed, static_cast<int>(f.mood));
  return seed;
}

double blinkEyeOpen(double blink) {
  for (const auto& window : kWindows) {
    const double start = window[0], end = window[1];
    if (blink > start && blink < end) {
      // u runs 0 to 1 through the window while c falls from 1 to 0 and rises back. The eye stays
      // at 0.1 for u from 0.3 to 0.7; at u = 0.2, c is 0.6 and the result is 0.4.
      const double u = (blink - start) / (end - start);
      const double c = std::abs(1 - 2 * u);
      return 0.1 + 0.9 * std::clamp((c - 0.4) / 0.6, 0.0, 1.0);
    }
  }
  return 1;
}

MascotFrame mascotFrame(MascotPose pose, MascotMood mood, double blink, double level, double phase) {
  MascotFrame f;
  switch (pose) {
    case MascotPose::idle:
      f.eyeOpen = blinkEyeOpen(blink);
      break;
    case MascotPose::listen:
      f.scaleX = f.scaleY = 1 + 0.045 * level;
      f.tilt = -0.06981317007977318;
      f.eyeScale = 1.16;
      f.eyeOpen = level > 0 ? 1 : blinkEyeOpen(blink);
      f.lookX = -0.15;
      break;
    case MascotPose::think:
      f.eyeOpen = 0.82;
      f.lookX = 0.45;
      f.lookY = -0.6;
      f.dots = phase;
      break;
    case MascotPose::speak: {
      // Whole multiples of 2 * kPi let the motion repeat without a seam when phase wraps from 1 to
      // 0. abs folds the two sine waves into four hops per loop, and dy is negative because up is
      // negative.
      const double hop = std::abs(std::sin(4 * kPi * phase));
      f.dy = mood == MascotMood::sorry ? 1.2 : mood == MascotMood::happy ? -2.2 * hop : -1.6 * hop;
      f.scaleX = 1 - 0.02 * std::sin(8 * kPi * phase);
      f.scaleY = 1 + 0.025 * std::sin(8 * kPi * phase);
      f.tilt = mood == MascotMood::sorry ? 0.08726646259971647 : 0;
      f.lookY = mood == MascotMood::sorry ? 0.5 : 0;
      // Neutral speech never shuts the mouth fully, while the other moods can reach 0, which the
      // painter draws as a smile or a frown.
      const double rest = mood == MascotMood::neutral ? 0.25 : 0;
      f.mouthOpen = rest + 0.75 * std::abs(std::sin(6 * kPi * phase) * std::sin(2 * kPi * phase + 0.6));
      f.mood = mood;
      break;
    }
  }
  return f;
}

MascotPose poseFor(VoiceChatState state, bool muted) {
  switch (state) {
    case VoiceChatState::idle:
    case VoiceChatState::listening:
    case VoiceChatState::capturing:
      return muted ? MascotPose::idle : MascotPose::listen;
    case VoiceChatState::sending:
    case VoiceChatState::waitingBot:
      return MascotPose::think;
    case VoiceChatState::speaking:
      return MascotPose::speak;
    case VoiceChatState::paused:
    case VoiceChatState::offline:
    case VoiceChatState::ended:
      break;
  }
  return MascotPose::idle;
}

MascotStyle mascotStyleFor(const UserSettings& settings, const VoiceList* voices) {
  const VoiceList& list = voices != nullptr ? *voices : VoiceList::builtIn();
  const VoiceChoice* voice = list.find(list.chosen(settings.ttsVoice));
  return voice != nullptr && voice->gender == "male" ? MascotStyle::b : MascotStyle::c;
}

// Joins a listed vowel and the marks after it into one letter, whatever the order of the marks: e
// with U+0302 and U+0323 gives ệ either way. One tone at most fits, counting a tone already in the
// letter, so à with U+0301 is copied unchanged.
std::u32string composeVietnamese(std::u32string_view text) {
  const auto& parts = vowelParts();
  std::u32string out;
  size_t i = 0;
  while (i < text.size()) {
    const auto part = parts.find(text[i]);
    if (part == parts.end()) {
      out.push_back(text[i++]);
      continue;
    }
    size_t end = i + 1;
    while (end < text.size() && (toneOf(text[end]) != 0 || modifier(text[end]))) ++end;
    char32_t base = part->second.base;
    int tone = part->second.tone;
    char32_t mod = 0;
    bool spoiled = false;
    for (size_t k = i + 1; k < end && !spoiled; ++k) {
      if (const int t = toneOf(text[k]); t != 0) {
        spoiled = tone > 0;
        tone = t;
      } else {
        spoiled = mod != 0;
        mod = text[k];
      }
    }
    // The modifier joins the base without its tone: ạ with U+0302 is base a and tone 5, then â,
    // then ậ. A pair that does not compose, such as i with U+0302, leaves the run as it was.
    if (!spoiled && mod != 0) {
      const char32_t composed = modified(base, mod);
      if (composed == 0) spoiled = true;
      else base = composed;
    }
    if (spoiled) {
      out.append(text.substr(i, end - i));
    } else {
      out.push_back(vowelWithTone(base, tone));
    }
    i = end;
  }
  return out;
}

MascotMood moodOf(std::string_view text) {
  const std::string head = kit::truncateCodePoints(text, kMoodCodePoints);
  // Lower case comes before composing because kVowels holds no capitals.
  const std::u32string words = composeVietnamese(toCodePoints(kit::toLower(head)));
  // Sorry goes first because "không thành công" contains the happy phrase "thành công", and
  // because an apology wins when both kinds occur.
  for (const std::u32string& phrase : sorryPhrases()) {
    if (contains(words, phrase, false)) return MascotMood::sorry;
  }
  for (const std::u32string& phrase : happyPhrases()) {
    if (contains(words, phrase, true)) return MascotMood::happy;
  }
  return MascotMood::neutral;
}

}  // namespace plimo::voice_chat_views
