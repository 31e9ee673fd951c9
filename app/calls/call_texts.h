#pragma once

// The words and numbers a call shows: the status line of the call screen and bar, the clock of a
// call, the outcome of a logged call (chat bubble, calls tab), the quality details and the sizing of
// a row of round call buttons. Pure functions: the views and their tests share them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/calls/call_quality.h"
#include "app/calls/call_records.h"

namespace plimo::calls {

class CallController;

// m:ss below one hour, h:mm:ss from one hour; a negative duration counts as zero.
std::string clockLabel(std::chrono::seconds duration);
// The clock of a logged call (same form as clockLabel).
std::string callClock(int64_t seconds);

// An incoming call that never got through. An outgoing call is never missed.
bool callIsMissed(bool incoming, const std::string& outcome);
// The icon name of a logged call: missed, received or made.
std::string callIcon(bool incoming, const std::string& outcome);
// "Cuộc gọi đến · 1:05", "Cuộc gọi nhỡ", "Máy bận" ...
std::string callOutcomeText(bool incoming, const std::string& outcome, int64_t duration = 0);

// What the status line reads from the controller.
struct CallStatusInput {
  CallPhase phase = CallPhase::idle;
  std::string peerName;
  bool isCallee = false;
  bool answered = false;  // the call became active at some point
  // Answered, but its audio path has not come up yet (CallController::awaitingMedia).
  bool awaitingMedia = false;
  std::optional<CallEndReason> endReason;
  std::optional<std::string> endCode;
  std::optional<std::string> elsewhereLabel;

  static CallStatusInput of(const CallController& controller);
};

std::string callStatusText(const CallStatusInput& in, std::optional<std::chrono::milliseconds> elapsed);
std::string callStatusText(const CallController& controller, std::optional<std::chrono::milliseconds> elapsed);

// Talk time so far: none before the call became active; after the end, up to the end.
std::optional<std::chrono::milliseconds> callElapsed(const CallController& controller, int64_t nowMs);
std::optional<std::chrono::milliseconds> callElapsed(CallPhase phase, std::optional<int64_t> answeredAtMs,
                                                     std::optional<int64_t> endedAtMs, int64_t nowMs);

// The lines of the quality panel: one line for each figure the sample measured, then whether the
// path is relayed; "Chưa đo được" alone without a sample and for a sample that measured nothing.
std::vector<std::string> qualityLines(const std::optional<QualityFigures>& sample);

// A row of n round buttons in w units: each wants 84 wide with 10-unit gaps; narrower rows shrink
// the gaps in proportion and share the rest evenly among the buttons, never above 84.
struct RowSizing {
  double gap = 10;
  double button = 84;
};
RowSizing callRowSizing(int buttons, double width);

}  // namespace plimo::calls
