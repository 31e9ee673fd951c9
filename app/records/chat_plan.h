#pragma once

// A bot chat's plan: groups of items, each item with an optional job, and the jobs that belong to no
// item. The readers never fail: a malformed identity gives none, a malformed optional member its
// default, and a malformed list entry is dropped while the others stay.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/json_read.h"
#include "app/records/job_eta.h"
#include "app/records/job_tokens.h"
#include "app/records/plan_status.h"

namespace plimo {

// Times of the plan records are seconds since the epoch, fractions allowed.
using PlanSeconds = std::optional<double>;

struct PlanGroup {
  int64_t id = 0;
  std::string title;

  friend bool operator==(const PlanGroup&, const PlanGroup&) = default;
};

struct PlanJob {
  std::string id;     // 1 to 16 of A-Z a-z 0-9 _ -
  std::string state;  // "running", "done", "failed", "lost" or "stopped"
  PlanSeconds startedAt;  // none also outside 0..2^40
  PlanSeconds endedAt;
  std::optional<int64_t> exitCode;
  std::string kind;
  std::string model;
  std::string family;  // the model family; the views colour by it
  std::optional<JobTokens> tokens;
  std::optional<JobEta> estimate;

  static std::optional<PlanJob> tryParse(const Json& value);

  // Failed, lost or stopped ("done" has not ended).
  bool ended() const { return state == "failed" || state == "lost" || state == "stopped"; }
  bool running() const { return state == "running"; }

  friend bool operator==(const PlanJob&, const PlanJob&) = default;
};

struct PlanItem {
  int64_t id = 0;
  int64_t group = 0;  // one of the plan's group ids
  std::string title;
  std::string note;
  PlanStatus status = PlanStatus::pending;
  PlanSeconds createdAt;
  PlanSeconds startedAt;
  PlanSeconds endedAt;
  std::optional<PlanJob> job;  // an invalid job leaves the item without one

  static std::optional<PlanItem> tryParse(const Json& value);

  // Still `doing` while its job has ended.
  bool failed() const;

  friend bool operator==(const PlanItem&, const PlanItem&) = default;
};

struct UnfiledJob {
  std::string title;
  PlanJob job;

  static std::optional<UnfiledJob> tryParse(const Json& value);

  friend bool operator==(const UnfiledJob&, const UnfiledJob&) = default;
};

struct ChatPlan {
  std::string planId;  // eight of a-z 0-9
  int64_t revision = 0;
  PlanSeconds createdAt;
  PlanSeconds updatedAt;
  std::vector<PlanGroup> groups;
  std::vector<PlanItem> items;
  std::vector<UnfiledJob> unfiled;

  // None unless the value is an object with "v" 1 and a valid "plan_id". Duplicate group or item ids
  // keep the first; items of unknown groups are dropped.
  static std::optional<ChatPlan> tryParse(const Json& value);

  // Some item is open, or some unfiled job runs.
  bool hasOpenWork() const;

  friend bool operator==(const ChatPlan&, const ChatPlan&) = default;
};

}  // namespace plimo
