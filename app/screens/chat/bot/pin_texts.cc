/*
 * Turns numbers, messages and refusal codes into the texts that the pin views show. The functions
 * keep no state, but the number separator and the translated texts follow the current language at
 * the time of the call. Meter values and the refusal for too many characters both format their
 * numbers through groupedNumber, so they match wherever they appear.
 */
#include "app/screens/chat/bot/pin_texts.h"

#include <glib.h>

#include "app/localisation/localisation.h"
#include "app/voice/voice_labels.h"

namespace plimo::chat {

std::string groupedNumber(int64_t n) {
  const bool negative = n < 0;
  // The magnitude as unsigned: the lowest int64 has no positive counterpart.
  uint64_t magnitude = negative ? uint64_t(0) - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  const std::string digits = std::to_string(magnitude);
  const char separator = currentLanguage() == "en" ? ',' : '.';
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A separator goes in where the digits left are a multiple of three: 1234567 gets one before
    // the 2, with six left, and one before the 5, with three left.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return negative ? "-" + out : out;
}

std::string meterValue(int64_t used, int64_t add, int64_t max) {
  if (add < 1) return groupedNumber(used) + " / " + groupedNumber(max);
  return groupedNumber(used) + " → " + groupedNumber(used + add) + " / " + groupedNumber(max);
}

bool blankForServer(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    // The length bounds the read, as a string_view need not end in a null byte. Invalid and
    // incomplete sequences come back as -1 and -2.
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    // A broken sequence is something, not blank.
    if (c == gunichar(-1) || c == gunichar(-2)) return false;
    const bool blank = (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
                       c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
                       c == 0x205F || c == 0x3000;
    if (!blank) return false;
    p = g_utf8_next_char(p);
  }
  return true;
}

std::string pinQuote(const ChatMessage& message) {
  if (!message.file) return message.text;
  if (std::optional<std::string> voice = voice::voiceQuote(message)) return *voice;
  const ChatFile& file = *message.file;
  std::string label = file.kind == "photo" ? std::string(tr("[Ảnh]")) : file.isVideo() ? "[Video]" : std::string(tr("[Tệp]"));
  std::string whole = label + " " + (message.text.empty() ? file.name : message.text);
  // Trimming also removes the space after the label when text and file name are both empty.
  const auto b = whole.find_first_not_of(" \t\n\r"), e = whole.find_last_not_of(" \t\n\r");
  return b == std::string::npos ? std::string() : whole.substr(b, e - b + 1);
}

std::string rememberRefusal(const std::string& code, int64_t left) {
  if (code == "remember_limit") {
    return std::string(tr("Đã đủ 10 tin bot nhớ. Bỏ nhớ bớt một tin trong “Tất cả tin ghim” rồi thử lại."));
  }
  if (code == "remember_chars") {
    return trf("Tin này làm tổng vượt 4.000 chữ (còn {n} chữ).", {{"n", groupedNumber(left)}});
  }
  if (code == "remember_no_text") return std::string(tr("Tin không có chữ nên bot không nhớ được."));
  return {};
}

std::string beforeFullStop(std::string preview) {
  const size_t n = preview.size();
  // A lone "." becomes empty.
  if (n >= 1 && preview[n - 1] == '.' && (n < 2 || preview[n - 2] != '.')) preview.pop_back();
  return preview;
}

}  // namespace plimo::chat
