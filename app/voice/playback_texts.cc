/*
 * Turns playback state, message data and file names into the strings and numbers that the playback
 * views paint. No playback state is kept here: the caller passes in the item, segment and position
 * and gets plain values back. The title line is chosen by the item's kind and goes through the
 * speech label for read-aloud text. A saved file's name is matched against a pattern, and its
 * numbers pass an overflow check before they are formatted as a length.
 */
#include "app/voice/playback_texts.h"

#include <glib.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

#include "app/kit/machine_number.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/localisation/size_text.h"
#include "app/records/instant.h"
#include "app/records/voice_info.h"

namespace plimo::voice {

namespace {

// Gives "" when GLib cannot make a local time from the date or cannot format it, so the title line
// then carries no time.
std::string localClock(const ChatMessage& message) {
  GDateTime* at = g_date_time_new_from_unix_local(wholeSeconds(message.date));
  if (at == nullptr) return "";
  gchar* text = g_date_time_format(at, "%H:%M");
  std::string shown = text != nullptr ? text : "";
  g_free(text);
  g_date_time_unref(at);
  return shown;
}

std::string joined(std::string head, const std::string& tail) {
  if (!tail.empty()) head += " · " + tail;
  return head;
}

// A group of decimal digits as a number; none when it does not fit.
std::optional<int64_t> digits(const icu::RegexMatcher& match, int group) {
  UErrorCode status = U_ZERO_ERROR;
  // A group that took no part in the match starts at -1 and counts as 0: a name with only "5 giây"
  // reads as 0 minutes and 5 seconds.
  if (match.start(group, status) < 0 || U_FAILURE(status)) return int64_t{0};
  std::string text;
  match.group(group, status).toUTF8String(text);
  if (U_FAILURE(status)) return std::nullopt;
  int64_t value = 0;
  // A number beyond 64 bits comes back as an error in ec; the end check refuses text that was read
  // only in part.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string rateLabel(double rate) {
  return shownDecimal(kit::shortestNumber(rate)) + "×";
}

std::string speechBarLabel(const std::string& voiceName, int n, int total) {
  if (total < 2) return trf("Đang đọc bằng giọng {name}", {{"name", voiceName}});
  return trf("Đang đọc bằng giọng {name} · Đoạn {n}/{total}", {{"name", voiceName}, {"n", n}, {"total", total}});
}

NowPlayingTitle nowPlayingTitle(const Playable& playable, const std::string& sender, int segmentIndex,
                                const std::string& voiceName) {
  NowPlayingTitle line;
  const ChatMessage* message = playable.chatMessage.get();
  if (message != nullptr) line.time = localClock(*message);
  switch (playable.kind) {
    case PlayableKind::voice:
      line.title = joined(std::string(tr("Tin thoại")), sender);
      break;
    case PlayableKind::audio: {
      const ChatFile* file = message != nullptr && message->file ? &*message->file : nullptr;
      const VoiceInfo* facts = file != nullptr && file->voice ? &*file->voice : nullptr;
      // The title from the voice facts wins over the file name, and that over the generic word. An
      // empty string counts as missing at each step.
      std::string title = facts != nullptr && !facts->title.empty() ? facts->title
                          : file != nullptr && !file->name.empty() ? file->name
                                                                   : std::string(tr("Âm thanh"));
      line.title = joined(std::move(title), facts != nullptr && !facts->performer.empty() ? facts->performer : sender);
      break;
    }
    case PlayableKind::speech:
      // segmentIndex counts from 0 and the label from 1, so index 0 of 3 segments shows 1/3.
      // Without a voice name or segments the item's own label is shown.
      line.title = !voiceName.empty() && playable.segments > 0
                       ? speechBarLabel(voiceName, segmentIndex + 1, playable.segments)
                       : playable.label;
      break;
    case PlayableKind::preview:
      line.title = playable.label;
      break;
  }
  return line;
}

std::optional<std::string> voiceFromSavedName(const std::string& name) {
  // Compiled once, on the first call. If that fails the pointer stays null and every later call
  // gives none.
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8("^Tin nhắn thoại(?: (\\d+) phút)?(?: (\\d+) giây)?\\.ogg$"), 0, status));
    return U_SUCCESS(status) ? std::move(compiled) : nullptr;
  }();
  if (!pattern) return std::nullopt;
  // The matcher refers to this string instead of copying it, so the string must be declared first
  // and outlive the matcher.
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(kit::trim(name));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> match(pattern->matcher(text, status));
  if (U_FAILURE(status) || !match->matches(status) || U_FAILURE(status)) return std::nullopt;
  const bool anyPart = match->start(1, status) >= 0 || match->start(2, status) >= 0;
  if (!anyPart) return std::string("🎤");
  // \d also takes digits of other scripts, which from_chars refuses: those names give none too.
  const std::optional<int64_t> minutes = digits(*match, 1);
  const std::optional<int64_t> seconds = digits(*match, 2);
  if (!minutes || !seconds) return std::nullopt;
  // 2 minutes 5 seconds give 120000 + 5000 = 125000 ms, shown as 2:05. Minutes above
  // 153722867280912 already overflow in the first product.
  int64_t minuteMs = 0, secondMs = 0, total = 0;
  if (__builtin_mul_overflow(*minutes, int64_t{60000}, &minuteMs) ||
      __builtin_mul_overflow(*seconds, int64_t{1000}, &secondMs) ||
      __builtin_add_overflow(minuteMs, secondMs, &total)) {
    return std::nullopt;
  }
  return "🎤 " + formatVoiceDuration(total);
}

std::vector<int> waveColumnLevels(const std::vector<int>& levels) {
  std::vector<int> columns(100, 0);
  const size_t n = levels.size();
  if (n == 0) return columns;
  // With 4 levels, columns 0 to 24 take level 0 and 25 to 49 take level 1; with 200 levels, column
  // i takes level 2i and the odd ones are skipped.
  for (size_t i = 0; i < 100; ++i) columns[i] = levels[std::min(i * n / 100, n - 1)];
  return columns;
}

PlayedState playedState(const Playable& item, const Playable* current, int64_t positionUs, int64_t durationUs,
                        int64_t placeMs) {
  PlayedState played;
  const bool same = item.same(current);
  // The player's figures count only when it holds this very item. Until it reports a duration, the
  // item's known length stands in.
  played.totalMs = same && durationUs > 0 ? durationUs / 1000 : item.knownDurationMs();
  played.positionMs = same ? positionUs / 1000 : placeMs;
  // An unknown length leaves the fraction at 0 and avoids a division by zero; the position is
  // still returned. Otherwise 30000 of 120000 ms gives 0.25.
  if (played.totalMs < 1) return played;
  played.fraction = static_cast<double>(played.positionMs) / static_cast<double>(played.totalMs);
  return played;
}

}  // namespace plimo::voice
