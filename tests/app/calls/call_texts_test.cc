/*
 * Pins the wording and sizes that the call screens and the call history show. The functions under
 * test take plain values and return text, flags or sizes, so most cases are rows of a table. The
 * one shared state is the current language, which the fixture sets to Vietnamese before each test.
 * The status cases also fix an order of precedence, since several fields of the input can be set
 * at once. The quality cases separate a figure that was measured as zero from one that was never
 * measured.
 */
#include "app/calls/call_texts.h"

#include <gtest/gtest.h>

#include "app/localisation/localisation.h"

namespace plimo::calls {
namespace {

using std::chrono::milliseconds;

class CallTextsTest : public ::testing::Test {
 protected:
  // The language is global to the process and the expected texts are Vietnamese, so it is set here
  // and not left to whichever test ran before.
  void SetUp() override { setCurrentLanguage("vi"); }
};

TEST_F(CallTextsTest, ClockPadsMinutesOnlyUnderAnHour) {
  struct Case {
    int64_t seconds;
    const char* text;
  };
  // Minutes get a leading zero only once hours are shown: 65 is 1:05, while 3725 = 3600 + 2 * 60 +
  // 5 is 1:02:05. Hours do not roll over into days, so 108000 s reads 30:00:00, and a negative
  // count reads as zero.
  for (const Case& c : {Case{0, "0:00"}, Case{59, "0:59"}, Case{65, "1:05"}, Case{600, "10:00"}, Case{3599, "59:59"},
                        Case{3600, "1:00:00"}, Case{3725, "1:02:05"}, Case{36000 * 3, "30:00:00"}, Case{-5, "0:00"}}) {
    EXPECT_EQ(callClock(c.seconds), c.text) << c.seconds;
    EXPECT_EQ(clockLabel(std::chrono::seconds(c.seconds)), c.text) << c.seconds;
  }
}

TEST_F(CallTextsTest, OutcomeTextsMissedFlagsAndIcons) {
  struct Case {
    bool incoming;
    const char* outcome;
    int64_t duration;
    const char* text;
    bool missed;
    const char* icon;
  };
  // The duration is added only to answered calls and only when above zero. An incoming call that
  // was missed, cancelled, unreachable or busy counts as missed, but one declined here does not.
  // An outcome that is not known reads like failed, and its duration of 12 is ignored. The icon
  // follows the direction unless the call was missed.
  for (const Case& c : {
           Case{true, "answered", 0, "Cuộc gọi đến", false, "call_received"},
           Case{false, "answered", 0, "Cuộc gọi đi", false, "call_made"},
           Case{true, "answered", 59, "Cuộc gọi đến · 0:59", false, "call_received"},
           Case{false, "answered", 3600, "Cuộc gọi đi · 1:00:00", false, "call_made"},
           Case{true, "missed", 0, "Cuộc gọi nhỡ", true, "call_missed"},
           Case{true, "cancelled", 0, "Cuộc gọi nhỡ", true, "call_missed"},
           Case{true, "unreachable", 0, "Cuộc gọi nhỡ", true, "call_missed"},
           Case{true, "busy", 0, "Cuộc gọi nhỡ", true, "call_missed"},
           Case{false, "busy", 0, "Máy bận", false, "call_made"},
           Case{false, "missed", 0, "Không trả lời", false, "call_made"},
           Case{true, "declined", 0, "Đã từ chối", false, "call_received"},
           Case{false, "declined", 0, "Cuộc gọi bị từ chối", false, "call_made"},
           Case{false, "cancelled", 0, "Đã huỷ", false, "call_made"},
           Case{false, "unreachable", 0, "Không liên lạc được", false, "call_made"},
           Case{true, "failed", 0, "Không liên lạc được", false, "call_received"},
           Case{false, "something-new", 12, "Không liên lạc được", false, "call_made"},
       }) {
    EXPECT_EQ(callOutcomeText(c.incoming, c.outcome, c.duration), c.text) << c.outcome << " " << c.incoming;
    EXPECT_EQ(callIsMissed(c.incoming, c.outcome), c.missed) << c.outcome << " " << c.incoming;
    EXPECT_EQ(callIcon(c.incoming, c.outcome), c.icon) << c.outcome << " " << c.incoming;
  }
}

TEST_F(CallTextsTest, OutcomeTextsFollowTheLanguage) {
  setCurrentLanguage("en");
  EXPECT_EQ(callOutcomeText(true, "answered", 65), "Incoming call · 1:05");
  EXPECT_EQ(callOutcomeText(true, "busy"), "Missed call");
  // Tests outside this fixture do not reset the language, so it is put back here.
  setCurrentLanguage("vi");
}

// Starts from the defaults of CallStatusInput, so a test sets only the fields it is about. The
// name is needed by the texts that mention the other person.
CallStatusInput at(CallPhase phase) {
  CallStatusInput in;
  in.phase = phase;
  in.peerName = "Lan";
  return in;
}

TEST_F(CallTextsTest, StatusOfTheLivePhases) {
  struct Case {
    CallPhase phase;
    std::optional<milliseconds> elapsed;
    const char* text;
  };
  // Idle reads as a microphone that could not be turned on. Elapsed time is cut to whole seconds,
  // not rounded: 65999 ms is still 1:05. It is shown while active only; reconnecting ignores its
  // 5000 ms.
  for (const Case& c : {Case{CallPhase::idle, std::nullopt, "Chưa bật được micro"},
                        Case{CallPhase::outgoing, std::nullopt, "Đang gọi…"},
                        Case{CallPhase::ringingOut, std::nullopt, "Đang đổ chuông…"},
                        Case{CallPhase::incoming, std::nullopt, "Gọi thoại PLIMO Chat"},
                        Case{CallPhase::connecting, std::nullopt, "Đang nối…"},
                        Case{CallPhase::active, std::nullopt, "0:00"},
                        Case{CallPhase::active, milliseconds(65999), "1:05"},
                        Case{CallPhase::active, milliseconds(3725000), "1:02:05"},
                        Case{CallPhase::reconnecting, milliseconds(5000), "Đang nối lại…"}}) {
    EXPECT_EQ(callStatusText(at(c.phase), c.elapsed), c.text) << c.text;
  }
}

TEST_F(CallTextsTest, StatusAfterTheEnd) {
  struct Case {
    const char* what;
    // An empty string is not the same as nullopt: it means that the call was taken on a device
    // without a name, and still wins over everything else.
    std::optional<std::string> elsewhere;
    std::optional<std::string> code;
    std::optional<CallEndReason> reason;
    bool callee;
    bool answered;
    std::optional<milliseconds> elapsed;
    const char* text;
  };
  const auto s65 = std::optional<milliseconds>(milliseconds(65000));
  // The order is: taken elsewhere, then a known code, then the reason. The first row sets all
  // three and the device wins. Codes match exactly, so "Privacy" is unknown and the reason busy
  // decides. For max_duration the code wins over hangup, and the 65 s are not shown. With only a
  // reason, the text depends on the side: cancel is a missed call for the callee and a plain end
  // for the caller.
  for (const Case& c : {
           Case{"taken on a named device", "Laptop", "privacy", CallEndReason::busy, false, false, {}, "Đã nhấc trên Laptop"},
           Case{"taken on an unnamed device", "", std::nullopt, std::nullopt, true, false, {}, "Đã nhấc trên máy khác"},
           Case{"privacy", {}, "privacy", CallEndReason::failed, false, false, {}, "Lan chưa nhận cuộc gọi từ bạn"},
           Case{"blocked", {}, "you_blocked", {}, false, false, {}, "Bỏ chặn để gọi"},
           Case{"rate", {}, "rate_limited", {}, false, false, {}, "Bạn gọi quá nhiều lần, thử lại sau ít phút"},
           Case{"new", {}, "new_account", {}, false, false, {}, "Tài khoản mới chưa gọi được người lạ"},
           Case{"off", {}, "calls_off", {}, false, false, {}, "Gọi thoại đang tắt"},
           Case{"offline", {}, "offline", {}, false, false, {}, "Chưa có mạng nên chưa gọi được, thử lại nhé"},
           Case{"4 h", {}, "max_duration", CallEndReason::hangup, false, true, s65, "Cuộc gọi đã quá 4 giờ nên tự kết thúc"},
           Case{"unknown code falls through", {}, "Privacy", CallEndReason::busy, false, false, {}, "Máy bận"},
           Case{"callee unreachable", {}, {}, CallEndReason::unreachable, true, false, {}, "Cuộc gọi nhỡ"},
           Case{"callee timeout", {}, {}, CallEndReason::timeout, true, false, {}, "Cuộc gọi nhỡ"},
           Case{"callee cancel", {}, {}, CallEndReason::cancel, true, false, {}, "Cuộc gọi nhỡ"},
           Case{"caller cancel", {}, {}, CallEndReason::cancel, false, false, {}, "Đã kết thúc"},
           Case{"caller unreachable", {}, {}, CallEndReason::unreachable, false, false, {},
                "Không liên lạc được — đã báo cuộc gọi nhỡ"},
           Case{"caller timeout", {}, {}, CallEndReason::timeout, false, false, {}, "Không trả lời"},
           Case{"failed before active", {}, {}, CallEndReason::failed, false, false, {}, "Chưa gọi được, thử lại nhé"},
           Case{"failed after active", {}, {}, CallEndReason::failed, false, true, s65, "Đã kết thúc · 1:05"},
           Case{"declined by them", {}, {}, CallEndReason::decline, false, false, {}, "Lan đã từ chối cuộc gọi"},
           Case{"declined here", {}, {}, CallEndReason::decline, true, false, {}, "Đã kết thúc"},
           Case{"hung up", {}, {}, CallEndReason::hangup, false, true, s65, "Đã kết thúc · 1:05"},
       }) {
    CallStatusInput in = at(CallPhase::ended);
    in.elsewhereLabel = c.elsewhere;
    in.endCode = c.code;
    in.endReason = c.reason;
    in.isCallee = c.callee;
    in.answered = c.answered;
    EXPECT_EQ(callStatusText(in, c.elapsed), c.text) << c.what;
  }
}

TEST_F(CallTextsTest, ElapsedRunsFromTheAnswerToTheEnd) {
  // Without an answer time there is nothing to count from, which is different from a count of
  // zero.
  EXPECT_EQ(callElapsed(CallPhase::connecting, std::nullopt, std::nullopt, 5000), std::nullopt);
  EXPECT_EQ(callElapsed(CallPhase::active, 1000, std::nullopt, 1000), milliseconds(0));
  EXPECT_EQ(callElapsed(CallPhase::active, 1000, std::nullopt, 4500), milliseconds(3500));
  // An answer stamped later than now (a clock ahead on the other side) counts as zero.
  EXPECT_EQ(callElapsed(CallPhase::active, 9000, std::nullopt, 4500), milliseconds(0));
  // Once the end is known the current time no longer matters: 66000 - 1000 = 65000, whatever now
  // is.
  EXPECT_EQ(callElapsed(CallPhase::ended, 1000, 66000, 99000), milliseconds(65000));
  // An end without its time keeps counting to now.
  EXPECT_EQ(callElapsed(CallPhase::ended, 1000, std::nullopt, 9000), milliseconds(8000));
}

TEST_F(CallTextsTest, QualityLines) {
  EXPECT_EQ(qualityLines(std::nullopt), std::vector<std::string>{"Chưa đo được"});
  // Halves round up, 120.5 to 121 and 2.5 to 3, and loss keeps one decimal. Designated
  // initialisers must follow the order in which the fields are declared, so they are not in the
  // order of the lines shown.
  EXPECT_EQ(qualityLines(QualityFigures{.jitter = 2.5, .loss = 0.26, .relay = true, .rtt = 120.5}),
            (std::vector<std::string>{"Độ trễ (RTT): 121 ms", "Mất gói: 0.3%", "Jitter: 3 ms", "Qua máy chuyển tiếp: có"}));
  // A jitter of 0.4 was measured, so its line stays although it rounds to 0 ms. Loss shows its
  // decimal even for a whole number.
  EXPECT_EQ(qualityLines(QualityFigures{.jitter = 0.4, .loss = 3, .relay = false, .rtt = 48.49}),
            (std::vector<std::string>{"Độ trễ (RTT): 48 ms", "Mất gói: 3.0%", "Jitter: 0 ms", "Qua máy chuyển tiếp: không"}));
}

// What the panel reads of one full sample as the stack reports it. The stack writes 0 for what it
// has nothing for: a path that never carried a check has no round-trip time, and before any audio
// packet arrived there is neither loss nor jitter to speak of.
TEST_F(CallTextsTest, QualityLinesOfSamplesWithoutMeasurement) {
  struct Case {
    const char* what;
    Json stats;
    bool relay;
    std::vector<std::string> lines;
  };
  const std::vector<std::string> none{"Chưa đo được"};
  // Zero loss is shown only when something proves it was measured: with 120 packets in it reads
  // 0.0%, without packets it is left out. Loss above zero speaks for itself and needs no packets.
  // The relay line appears only beside at least one measured figure, so a relayed path without
  // figures still gives the single fallback line.
  const Case cases[] = {
      {"no path and no audio", Json{{"rtt_ms", 0}, {"loss_pct", 0.0}, {"jitter_ms", 0}, {"relay", 0}}, false, none},
      {"the same through a relay", Json{{"rtt_ms", 0}, {"loss_pct", 0.0}, {"jitter_ms", 0}, {"relay", 1}}, true, none},
      {"an inbound report with no packet yet",
       Json{{"rtt_ms", 0}, {"loss_pct", 0.0}, {"jitter_ms", 0}, {"relay", 0}, {"packets_in", 0}}, false, none},
      {"an empty report", Json::object(), false, none},
      {"a path but no audio (a muted peer)", Json{{"rtt_ms", 45}, {"loss_pct", 0.0}, {"jitter_ms", 0}, {"relay", 1}},
       true, {"Độ trễ (RTT): 45 ms", "Qua máy chuyển tiếp: có"}},
      {"audio before the first round-trip report",
       Json{{"rtt_ms", 0}, {"loss_pct", 0.0}, {"jitter_ms", 2}, {"relay", 0}, {"packets_in", 120}}, false,
       {"Mất gói: 0.0%", "Jitter: 2 ms", "Qua máy chuyển tiếp: không"}},
      {"loss the peer reports of what it gets, nothing heard here",
       Json{{"rtt_ms", 0}, {"loss_pct", 12.5}, {"jitter_ms", 0}, {"relay", 0}}, false,
       {"Mất gói: 12.5%", "Qua máy chuyển tiếp: không"}},
      {"everything measured",
       Json{{"rtt_ms", 121}, {"loss_pct", 0.26}, {"jitter_ms", 3}, {"relay", 1}, {"packets_in", 500}}, true,
       {"Độ trễ (RTT): 121 ms", "Mất gói: 0.3%", "Jitter: 3 ms", "Qua máy chuyển tiếp: có"}},
  };
  for (const Case& c : cases) {
    const QualityFigures figures = QualityFigures::of(c.stats, c.relay);
    EXPECT_EQ(qualityLines(figures), c.lines) << c.what;
    // measured() must agree with the text: it is false exactly where the fallback line is shown.
    EXPECT_EQ(figures.measured(), c.lines != none) << c.what;
  }
}

TEST_F(CallTextsTest, AnAnsweredCallWithoutAudioYetReadsConnectingNotAClock) {
  CallStatusInput in = at(CallPhase::active);
  in.answered = true;
  in.awaitingMedia = true;
  // The 125 s that have passed are held back while no audio has come; clearing the flag shows them
  // at once as 2:05.
  EXPECT_EQ(callStatusText(in, milliseconds(125000)), "Đang nối…");
  in.awaitingMedia = false;
  EXPECT_EQ(callStatusText(in, milliseconds(125000)), "2:05");
  // Reconnecting and the end read as always, whatever the path did.
  in.awaitingMedia = true;
  in.phase = CallPhase::reconnecting;
  EXPECT_EQ(callStatusText(in, milliseconds(125000)), "Đang nối lại…");
  in.phase = CallPhase::ended;
  in.endReason = CallEndReason::hangup;
  EXPECT_EQ(callStatusText(in, milliseconds(125000)), "Đã kết thúc · 2:05");
}

TEST_F(CallTextsTest, RowSizing) {
  // Three buttons of 84 with two gaps of 10 need 272. At 240 both shrink by the same factor, 240 /
  // 272 = 0.882, which gives 74.1 and 8.8 and fills the row exactly.
  const RowSizing narrow = callRowSizing(3, 240);
  EXPECT_NEAR(narrow.gap, 8.8, 0.05);
  EXPECT_NEAR(narrow.button, 74.1, 0.1);
  EXPECT_NEAR(3 * narrow.button + 2 * narrow.gap, 240, 0.01);
  // Spare width is not used: the sizes stop at 84 and 10.
  const RowSizing wide = callRowSizing(3, 400);
  EXPECT_DOUBLE_EQ(wide.gap, 10);
  EXPECT_DOUBLE_EQ(wide.button, 84);
  // The boundary: 2 * 84 + 10 = 178 just fits without shrinking.
  const RowSizing exact = callRowSizing(2, 178);
  EXPECT_DOUBLE_EQ(exact.gap, 10);
  EXPECT_DOUBLE_EQ(exact.button, 84);
  // A row without width must give a button of zero, not a negative size.
  const RowSizing none = callRowSizing(1, 0);
  EXPECT_DOUBLE_EQ(none.button, 0);
}

}  // namespace
}  // namespace plimo::calls
