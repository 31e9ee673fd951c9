/*
 * Turns call state and figures into display text and button sizes, keeping nothing between calls.
 * The status line takes a snapshot of the controller through CallStatusInput::of, so its text is
 * chosen from plain values; the caller supplies the elapsed time, which callElapsed works out from
 * the answer and end times. Logged calls go another way, from a direction and an outcome string,
 * with callIsMissed deciding first for both icon and text. Both ways meet in callClock.
 */
#include "app/calls/call_texts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/calls/call_controller.h"
#include "app/kit/machine_number.h"
#include "app/localisation/localisation.h"

namespace plimo::calls {

std::string clockLabel(std::chrono::seconds duration) { return callClock(duration.count()); }

// 65 gives 1:05 and 3725 gives 1:02:05: minutes are padded only once an hour stands before them.
std::string callClock(int64_t seconds) {
  const int64_t s = std::max<int64_t>(seconds, 0);
  const int64_t h = s / 3600;
  const int64_t m = (s % 3600) / 60;
  const int64_t r = s % 60;
  char text[48];
  if (h == 0) {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(m), static_cast<long long>(r));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(h), static_cast<long long>(m),
                  static_cast<long long>(r));
  }
  return text;
}

bool callIsMissed(bool incoming, const std::string& outcome) {
  return incoming && (outcome == "missed" || outcome == "cancelled" || outcome == "unreachable" || outcome == "busy");
}

std::string callIcon(bool incoming, const std::string& outcome) {
  if (callIsMissed(incoming, outcome)) return "call_missed";
  return incoming ? "call_received" : "call_made";
}

std::string callOutcomeText(bool incoming, const std::string& outcome, int64_t duration) {
  // Incoming missed, cancelled, unreachable and busy calls all end here, so the missed, cancelled
  // and busy branches below serve outgoing calls alone.
  if (callIsMissed(incoming, outcome)) return std::string(tr("Cuộc gọi nhỡ"));
  if (outcome == "answered") {
    std::string text(tr(incoming ? "Cuộc gọi đến" : "Cuộc gọi đi"));
    // An answered call of 0 seconds shows its direction without a clock.
    if (duration >= 1) text += " · " + callClock(duration);
    return text;
  }
  if (outcome == "missed") return std::string(tr("Không trả lời"));
  if (outcome == "declined") return std::string(tr(incoming ? "Đã từ chối" : "Cuộc gọi bị từ chối"));
  if (outcome == "cancelled") return std::string(tr("Đã huỷ"));
  if (outcome == "busy") return std::string(tr("Máy bận"));
  // An outgoing unreachable call lands here, and so does any outcome not named above.
  return std::string(tr("Không liên lạc được"));
}

CallStatusInput CallStatusInput::of(const CallController& controller) {
  CallStatusInput in;
  in.phase = controller.phase();
  if (controller.peer()) in.peerName = controller.peer()->name();
  in.isCallee = controller.isCallee();
  in.answered = controller.answeredAtMs().has_value();
  in.awaitingMedia = controller.awaitingMedia();
  in.endReason = controller.endReason();
  in.endCode = controller.endCode();
  in.elsewhereLabel = controller.elsewhereLabel();
  return in;
}

namespace {

std::string clockOf(std::optional<std::chrono::milliseconds> elapsed) {
  // Part seconds are cut off, not rounded: 1999 ms shows 0:01. No elapsed time shows 0:00.
  return clockLabel(std::chrono::duration_cast<std::chrono::seconds>(elapsed.value_or(std::chrono::milliseconds(0))));
}

// An unknown code gives nothing, which lets endedText go on to the end reason instead of showing a
// raw code.
std::optional<std::string> codeText(const std::string& code, const std::string& name) {
  if (code == "privacy") return trf("{name} chưa nhận cuộc gọi từ bạn", {{"name", name}});
  if (code == "you_blocked") return std::string(tr("Bỏ chặn để gọi"));
  if (code == "rate_limited") return std::string(tr("Bạn gọi quá nhiều lần, thử lại sau ít phút"));
  if (code == "new_account") return std::string(tr("Tài khoản mới chưa gọi được người lạ"));
  if (code == "calls_off") return std::string(tr("Gọi thoại đang tắt"));
  if (code == "offline") return std::string(tr("Chưa có mạng nên chưa gọi được, thử lại nhé"));
  if (code == "max_duration") return std::string(tr("Cuộc gọi đã quá 4 giờ nên tự kết thúc"));
  return std::nullopt;
}

// The first cause that applies wins: a pickup on another device, then a known end code, then the
// end reason, and last the plain ending, with the talk time if there is one.
std::string endedText(const CallStatusInput& in, std::optional<std::chrono::milliseconds> elapsed) {
  if (in.elsewhereLabel) {
    if (in.elsewhereLabel->empty()) return std::string(tr("Đã nhấc trên máy khác"));
    return trf("Đã nhấc trên {device}", {{"device", *in.elsewhereLabel}});
  }
  if (in.endCode) {
    if (auto text = codeText(*in.endCode, in.peerName)) return *text;
  }
  if (in.endReason) {
    const CallEndReason r = *in.endReason;
    if (r == CallEndReason::busy) return std::string(tr("Máy bận"));
    // The callee's case is tested first, so the unreachable and timeout lines after it speak to
    // the caller only.
    if ((r == CallEndReason::unreachable || r == CallEndReason::timeout || r == CallEndReason::cancel) && in.isCallee)
      return std::string(tr("Cuộc gọi nhỡ"));
    if (r == CallEndReason::unreachable) return std::string(tr("Không liên lạc được — đã báo cuộc gọi nhỡ"));
    if (r == CallEndReason::timeout) return std::string(tr("Không trả lời"));
    if (r == CallEndReason::failed && !in.answered) return std::string(tr("Chưa gọi được, thử lại nhé"));
    if (r == CallEndReason::decline && !in.isCallee) return trf("{name} đã từ chối cuộc gọi", {{"name", in.peerName}});
  }
  // Also reached when a reason is set but matched nothing above, as when an answered call fails or
  // the callee declines.
  if (!elapsed) return std::string(tr("Đã kết thúc"));
  return trf("Đã kết thúc · {time}", {{"time", clockOf(elapsed)}});
}

}  // namespace

std::string callStatusText(const CallStatusInput& in, std::optional<std::chrono::milliseconds> elapsed) {
  switch (in.phase) {
    case CallPhase::idle: return std::string(tr("Chưa bật được micro"));
    case CallPhase::outgoing: return std::string(tr("Đang gọi…"));
    case CallPhase::ringingOut: return std::string(tr("Đang đổ chuông…"));
    case CallPhase::incoming: return std::string(tr("Gọi thoại PLIMO Chat"));
    case CallPhase::connecting: return std::string(tr("Đang nối…"));
    // No clock runs before the audio does: the call still connects as far as anyone can hear.
    case CallPhase::active:
      if (in.awaitingMedia) return std::string(tr("Đang nối…"));
      return clockOf(elapsed);
    case CallPhase::reconnecting: return std::string(tr("Đang nối lại…"));
    case CallPhase::ended: return endedText(in, elapsed);
  }
  return {};
}

std::string callStatusText(const CallController& controller, std::optional<std::chrono::milliseconds> elapsed) {
  return callStatusText(CallStatusInput::of(controller), elapsed);
}

std::optional<std::chrono::milliseconds> callElapsed(CallPhase phase, std::optional<int64_t> answeredAtMs,
                                                     std::optional<int64_t> endedAtMs, int64_t nowMs) {
  if (!answeredAtMs) return std::nullopt;
  // An ended call whose end time is unknown keeps counting up to nowMs; an end earlier than the
  // answer gives 0.
  const int64_t end = phase == CallPhase::ended && endedAtMs ? *endedAtMs : nowMs;
  return std::chrono::milliseconds(std::max<int64_t>(end - *answeredAtMs, 0));
}

std::optional<std::chrono::milliseconds> callElapsed(const CallController& controller, int64_t nowMs) {
  return callElapsed(controller.phase(), controller.answeredAtMs(), controller.endedAtMs(), nowMs);
}

std::vector<std::string> qualityLines(const std::optional<QualityFigures>& sample) {
  // The relay line below is added without a check of its own, so this return keeps it from
  // standing alone under a sample without figures.
  if (!sample || !sample->measured()) return {std::string(tr("Chưa đo được"))};
  const auto whole = [](double v) { return static_cast<int64_t>(std::llround(v)); };
  std::vector<std::string> lines;
  if (sample->rtt) lines.push_back(trf("Độ trễ (RTT): {n} ms", {{"n", whole(*sample->rtt)}}));
  // A decimal point in both languages, whatever LC_NUMERIC says.
  if (sample->loss) lines.push_back(trf("Mất gói: {n}%", {{"n", kit::fixedNumber(*sample->loss, 1)}}));
  if (sample->jitter) lines.push_back(trf("Jitter: {n} ms", {{"n", whole(*sample->jitter)}}));
  lines.push_back(trf("Qua máy chuyển tiếp: {yes}", {{"yes", tr(sample->relay ? "có" : "không")}}));
  return lines;
}

RowSizing callRowSizing(int buttons, double width) {
  // No buttons gives the default sizing and keeps the divisors below above 0.
  if (buttons <= 0) return {};
  // Full size for n buttons is 84n plus 10(n - 1), which is 94n - 10. Three buttons want 272; in a
  // width of 136 the scale is 0.5, the gap 5 and each button (136 - 10) / 3 = 42. In a wider row
  // the scale stops at 1 and the min holds buttons at 84, leaving the extra width unused.
  const double wanted = 94.0 * buttons - 10;
  const double s = std::clamp(width / wanted, 0.0, 1.0);
  RowSizing sizing;
  sizing.gap = 10 * s;
  sizing.button = std::min(84.0, std::max(0.0, width - sizing.gap * (buttons - 1)) / buttons);
  return sizing;
}

}  // namespace plimo::calls
