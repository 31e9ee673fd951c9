#pragma once

// The stateless rules by which every view reads a bot's plan: sections, counts, the progress strip,
// the current entry, when the pin bar needs a plan row, the copied text form and the texts of the
// plan's actions. "Now" is always passed in (seconds since the epoch, as a real number).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/records/chat_plan.h"

namespace plimo {

// Finished work stays "recent" for this long.
inline constexpr double kPlanRecentSeconds = 86'400;

// A plan time that every rule may use: none when absent or outside the range of an Instant, so a
// hostile "1e300" never reaches a date conversion and counts as no time at all.
PlanSeconds planTime(PlanSeconds t);
// Present, usable and less than 24 h before now.
bool planRecent(PlanSeconds t, double now);
// The plan clock's reading of a wall clock in milliseconds.
inline double planSecondsOfMs(int64_t wallMs) { return static_cast<double>(wallMs) / 1000.0; }

struct GroupSection {
  PlanGroup group;
  std::vector<PlanItem> open;    // open items in plan order
  std::vector<PlanItem> recent;  // finished within 24 h, newest first
};

struct PlanSections {
  std::vector<UnfiledJob> unfiled;
  std::vector<GroupSection> groups;
  std::vector<PlanItem> earlier;  // finished without a recent end, newest first
};

struct PlanSummary {
  int64_t active = 0;
  int64_t pending = 0;
  int64_t failed = 0;
  int64_t done = 0;
  int64_t cancelled = 0;
  friend bool operator==(const PlanSummary&, const PlanSummary&) = default;
};

struct PlanCurrent {
  std::optional<PlanItem> item;
  std::optional<UnfiledJob> unfiled;  // exactly one of item and unfiled is set
  std::string label;                  // the item's group title, or "Chưa xếp"
  bool upNext = false;
  // The current entry's job, if any.
  const PlanJob* job() const { return item ? (item->job ? &*item->job : nullptr) : &unfiled->job; }
  const std::string& title() const { return item ? item->title : unfiled->title; }
};

struct UnfiledCounts {
  int64_t running = 0;
  int64_t recentFailed = 0;
  int64_t done = 0;
  friend bool operator==(const UnfiledCounts&, const UnfiledCounts&) = default;
};

using PlanSegment = std::pair<PlanStatus, int64_t>;

// "Chờ", "Đang làm", ...; "Lỗi" whenever failed.
std::string statusLabel(PlanStatus status, bool failed);

PlanSections planSections(const ChatPlan& plan, double now);
PlanSummary planSummary(const ChatPlan& plan, double now);
UnfiledCounts unfiledCounts(const ChatPlan& plan, double now);
// One segment per open entry up to 40 entries, else one weighted segment per status; in the order
// doing, review, deployed, pending.
std::vector<PlanSegment> planBarSegments(const ChatPlan& plan);
std::optional<PlanCurrent> planCurrent(const ChatPlan& plan);
// planCurrent, else the unfiled job that failed last within 24 h.
std::optional<PlanCurrent> planRowCurrent(const ChatPlan& plan, double now);
bool planNeedsRow(const ChatPlan& plan, double now);
// `plan` is an older revision of the same plan as `other`.
bool olderRevisionOfSame(const std::optional<ChatPlan>& plan, const std::optional<ChatPlan>& other);
// The latest moment of activity that brings a hidden plan back (0 without any).
double planAttention(const ChatPlan& plan);
// hiddenAt 0 or less: not hidden.
bool planShownAfter(const ChatPlan& plan, double hiddenAt);
// The plan as plain text for the clipboard; lines joined with "\n", no final newline.
std::string planAsText(const ChatPlan& plan, double now);

std::string planAskPrefix(const PlanItem& item);
std::string planAskJobPrefix(const UnfiledJob& job);
std::string planStopText(const UnfiledJob& job);
std::string planCancelText(const PlanItem& item);
std::string planDoFirstText(const PlanItem& item);

}  // namespace plimo
