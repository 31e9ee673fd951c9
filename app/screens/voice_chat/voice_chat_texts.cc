/*
 * Builds the words of the voice chat views from a PanelInputs snapshot and keeps no state: the
 * time comes in as nowMs, so a clock moves only when the caller passes a newer snapshot. In the
 * title, the status lines and the bar, `calling` outranks the state. The text being read is cut
 * into spans counted in UTF-16 units, while the strings are UTF-8; byteOfUnit() turns such a
 * position back into a byte offset.
 */
#include "app/screens/voice_chat/voice_chat_texts.h"

#include "app/localisation/localisation.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>

namespace plimo::voice_chat_views {

// Whole seconds, held between 0 and 99:59:59, so a start that lies in the future shows 0:00. 65
// seconds give "1:05" and 3661 seconds "1:01:01"; the hours appear only once there is one.
std::string clockLabel(int64_t micros) {
  int64_t s = std::clamp<int64_t>(micros / 1000000, 0, 359999);
  const int64_t h = s / 3600, m = (s % 3600) / 60, r = s % 60;
  char out[32];
  if (h == 0) {
    std::snprintf(out, sizeof out, "%lld:%02lld", static_cast<long long>(m), static_cast<long long>(r));
  } else {
    std::snprintf(out, sizeof out, "%lld:%02lld:%02lld", static_cast<long long>(h), static_cast<long long>(m),
                  static_cast<long long>(r));
  }
  return out;
}

std::string voiceChatSubtitle() { return std::string(tr("đang gọi thoại")); }

namespace {

std::u16string utf16Of(const std::string& text) {
  glong n = 0;
  gunichar2* units = g_utf8_to_utf16(text.data(), static_cast<glong>(text.size()), nullptr, &n, nullptr);
  // GLib returns null for invalid UTF-8; the empty result then makes readingSpans() return no
  // spans.
  if (units == nullptr) return {};
  std::u16string out(reinterpret_cast<char16_t*>(units), static_cast<size_t>(n));
  g_free(units);
  return out;
}

bool sentenceMark(char16_t c) { return c == u'.' || c == u'!' || c == u'?' || c == u'…' || c == u'\n'; }
bool lowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

// The spans are half-open, follow each other without a gap and cover the whole text, spaces
// included; an empty text has none. Each starts where the last one ended, so a changed cut moves
// all later ones.
std::vector<std::pair<int, int>> readingSpans(const std::string& text) {
  const std::u16string u = utf16Of(text);
  const int length = static_cast<int>(u.size());
  std::vector<std::pair<int, int>> spans;
  int start = 0;
  while (start < length) {
    const int limit = spans.empty() ? 120 : 300;
    int end = std::min(length, start + limit);
    if (end < length) {
      int cut = -1;
      // Looks backwards for the last sentence mark, but not within the first third, which would
      // leave a very short segment. In the first segment it tries units 119 down to 41, so a full
      // stop at 30 is passed over.
      for (int i = end - 1; i > start + limit / 3; --i) {
        if (sentenceMark(u[static_cast<size_t>(i)])) {
          cut = i + 1;
          break;
        }
      }
      if (cut < 0) {
        // Without a sentence mark the last space serves. The search begins at `end` itself, so a
        // space right there stays with this segment, which is then one unit over the limit. With
        // no space either, the cut falls at the limit.
        for (int i = end; i > start; --i) {
          if (u[static_cast<size_t>(i)] == u' ') {
            cut = i + 1;
            break;
          }
        }
      }
      if (cut > start) end = cut;
      // A cut between the two halves of a surrogate pair would split a character (an emoji) into
      // invalid text: the cut moves back one unit, so the whole character goes to the next segment.
      if (end < length && end - 1 > start && lowSurrogate(u[static_cast<size_t>(end)])) --end;
    }
    // `end` is past `start` on every pass, since a cut counts only beyond `start` and the
    // surrogate step leaves at least one unit; the loop relies on this to finish.
    spans.emplace_back(start, end);
    start = end;
  }
  return spans;
}

// Walks the characters and counts UTF-16 units as it goes. In "a😀b" unit 1 is byte 1 and unit 3 is
// byte 5; unit 2, inside the pair, also gives byte 5, past the whole emoji. A unit beyond the end
// gives the text's size.
size_t byteOfUnit(const std::string& text, int unit) {
  size_t byte = 0;
  int units = 0;
  while (byte < text.size() && units < unit) {
    const gunichar c = g_utf8_get_char_validated(text.data() + byte, static_cast<gssize>(text.size() - byte));
    // These two values mark invalid and incomplete UTF-8. The walk stops there, because
    // g_utf8_next_char() trusts the lead byte and could step past the end.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) break;
    units += c >= 0x10000 ? 2 : 1;
    byte = static_cast<size_t>(g_utf8_next_char(text.data() + byte) - text.data());
  }
  return std::min(byte, text.size());
}

std::string upper(const std::string& text) {
  // Works on whole characters, so "đ" becomes "Đ"; the result may differ in byte length and must
  // be freed with g_free().
  gchar* up = g_utf8_strup(text.data(), static_cast<gssize>(text.size()));
  std::string out = up != nullptr ? up : text;
  g_free(up);
  return out;
}

namespace {
std::string sinceLabel(std::optional<int64_t> since, int64_t nowMs) {
  // Milliseconds become the microseconds clockLabel() takes; without a start the label is 0:00.
  return clockLabel(since ? (nowMs - *since) * 1000 : 0);
}
bool hearing(VoiceChatState s) {
  return s == VoiceChatState::idle || s == VoiceChatState::listening || s == VoiceChatState::capturing;
}
}  // namespace

std::string panelTitle(const PanelInputs& in) {
  if (in.calling) return std::string(tr("Đang gọi…"));
  switch (in.state) {
    case VoiceChatState::idle:
    case VoiceChatState::listening:
    case VoiceChatState::capturing:
      return std::string(tr("Đang nghe..."));
    case VoiceChatState::sending:
      return std::string(tr("Đang chuyển chữ..."));
    case VoiceChatState::waitingBot:
      return trf("{name} đang làm việc · {time}", {{"name", in.botName}, {"time", sinceLabel(in.waitingSince, in.nowMs)}});
    case VoiceChatState::speaking:
      return trf("{name} đang nói", {{"name", in.botName}});
    case VoiceChatState::paused:
      return std::string(tr("Tạm dừng|trạng thái"));
    case VoiceChatState::offline:
      return std::string(tr("Mất kết nối — đang thử lại"));
    case VoiceChatState::ended:
      return std::string(tr("Đã kết thúc"));
  }
  return {};
}

std::string clockLine(const PanelInputs& in) {
  // Until connectedAt is set, the calling words stand in the clock's place instead of 0:00.
  const std::string clock =
      in.connectedAt ? sinceLabel(in.connectedAt, in.nowMs) : std::string(tr("Đang gọi…"));
  return std::string(tr("Gọi thoại")) + " · " + clock;
}

// The state's lines come first and the notice last. Sending, speaking, offline and ended have no
// line of their own.
std::vector<PanelLine> panelLines(const PanelInputs& in) {
  std::vector<PanelLine> lines;
  if (!in.calling) {
    if (in.state == VoiceChatState::paused) {
      if (in.waitsForTap) {
        lines.push_back({std::string(tr("Chạm để tiếp tục")), LineTone::accent});
      } else {
        lines.push_back({std::string(tr("Cuộc gọi hoặc ứng dụng khác đang dùng âm thanh — hết là em nghe tiếp, "
                                        "hoặc chạm để thử lại")),
                         LineTone::muted});
      }
    } else if (hearing(in.state)) {
      lines.push_back({std::string(in.holdToTalk ? tr("Giữ nút micro để nói")
                                                 : tr("Nói tự nhiên. Ngừng một chút là em gửi.")),
                       LineTone::muted});
    } else if (in.state == VoiceChatState::waitingBot) {
      // A status of just "…" counts as none. At most three jobs follow, in the order given, and
      // the rest are left out.
      if (!in.botStatus.empty() && in.botStatus != "…") lines.push_back({in.botStatus, LineTone::muted});
      for (size_t i = 0; i < in.jobs.size() && i < 3; ++i) {
        std::string line = "• " + in.jobs[i].title;
        if (!in.jobs[i].status.empty()) line += " · " + in.jobs[i].status;
        lines.push_back({line, LineTone::muted});
      }
    }
  }
  // Outside the `calling` test, so a notice shows during calling too.
  if (in.notice == VoiceChatNotice::sentMore) {
    lines.push_back({std::string(tr("Đã gửi thêm — bot sẽ làm sau")), LineTone::accent});
  } else if (in.notice == VoiceChatNotice::sendFailed) {
    lines.push_back({std::string(tr("Chưa gửi được — tin chờ trong chat")), LineTone::warning});
  }
  return lines;
}

std::string panelHint(const PanelInputs& in) {
  // The hint tells how to interrupt the bot, so there is one only while it speaks.
  if (in.state != VoiceChatState::speaking) return {};
  if (in.docked) return std::string(in.bargeIn ? tr("Nói hoặc nhấn Space để ngắt") : tr("Nhấn Space hoặc chạm để ngắt"));
  return std::string(in.bargeIn ? tr("Nói hoặc chạm để ngắt lời") : tr("Chạm để ngắt lời"));
}

Card panelCard(const PanelInputs& in) {
  const bool speaking = in.state == VoiceChatState::speaking;
  // While the bot speaks the reading card shows even if its text is still empty; a stopped reading
  // needs text. A stopped reading goes before the transcript, so during sending the user's own
  // words appear only when no stopped text remains.
  const bool reading = speaking || (in.readingStopped && !in.readingText.empty());
  if (reading) {
    if (speaking) return {CardKind::reading, upper(in.botName), in.readingText};
    return {CardKind::stopped, upper(trf("{name} · đã dừng", {{"name", in.botName}})), in.readingText};
  }
  if (!in.transcript.empty() && (in.state == VoiceChatState::sending || in.state == VoiceChatState::waitingBot)) {
    return {CardKind::transcript, upper(std::string(tr("Anh|người nói"))), in.transcript};
  }
  return {};
}

std::string activityOf(VoiceChatState state) {
  switch (state) {
    case VoiceChatState::idle:
    case VoiceChatState::listening:
    case VoiceChatState::capturing:
      return std::string(tr("đang nghe"));
    case VoiceChatState::sending:
      return std::string(tr("đang gửi"));
    case VoiceChatState::waitingBot:
      return std::string(tr("đang làm"));
    case VoiceChatState::speaking:
      return std::string(tr("đang nói"));
    case VoiceChatState::paused:
      return std::string(tr("tạm dừng"));
    case VoiceChatState::offline:
      return std::string(tr("mất kết nối"));
    case VoiceChatState::ended:
      return std::string(tr("Đã kết thúc"));
  }
  return {};
}

// While calling, the bar leaves out activity and clock; afterwards it reads like "Bot · đang nói ·
// 1:05".
std::string barWords(const PanelInputs& in) {
  if (in.calling) return in.botName + " · " + std::string(tr("Đang gọi…"));
  const std::string clock =
      in.connectedAt ? sinceLabel(in.connectedAt, in.nowMs) : std::string(tr("Đang gọi…"));
  return in.botName + " · " + activityOf(in.state) + " · " + clock;
}

}  // namespace plimo::voice_chat_views
