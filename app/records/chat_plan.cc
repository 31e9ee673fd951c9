/*
 * Turns the JSON of a chat's plan into checked records. ChatPlan::tryParse checks the version and
 * plan id, then reads groups before items, because an item is kept only when its group was kept.
 * PlanItem and UnfiledJob both hand their job to PlanJob, with different results: an item survives
 * a bad job, an unfiled job does not. Two sets local to the parse hold the ids seen so far and
 * decide duplicates and unknown groups.
 */
#include "app/records/chat_plan.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "app/kit/json_read.h"

namespace plimo {

namespace {

constexpr double kMaxJobTime = 1099511627776.0;  // 2^40

// The size is counted in bytes and the letters are ASCII ranges, so "ab12cd34" passes while
// "AB12cd34" and accented letters fail, whatever the locale.
bool isPlanId(const std::string& id) {
  return id.size() == 8 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
         });
}

bool isJobId(const std::string& id) {
  return !id.empty() && id.size() <= 16 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-';
         });
}

bool isJobState(const std::string& state) {
  return state == "running" || state == "done" || state == "failed" || state == "lost" || state == "stopped";
}

// Item and plan times are taken as they come if finite, with no range check; job times go through
// jobSecs.
PlanSeconds secs(const Json& obj, std::string_view key) { return kit::finiteNumber(kit::memberOrNull(obj, key)); }

PlanSeconds jobSecs(const Json& obj, std::string_view key) {
  PlanSeconds s = secs(obj, key);
  // Both ends are allowed: 0 and 2^40 stay, while -1 or 2^40 + 1 becomes none and the job itself
  // is kept.
  if (s && (*s < 0 || *s > kMaxJobTime)) return std::nullopt;
  return s;
}

// A missing "v" leaves an empty optional, which does not equal 1.
bool isVersionOne(const Json& obj) { return kit::asInt(kit::memberOrNull(obj, "v")) == int64_t{1}; }

}  // namespace

std::optional<PlanJob> PlanJob::tryParse(const Json& value) {
  std::optional<std::string> id = kit::asString(kit::memberOrNull(value, "id"));
  std::optional<std::string> state = kit::asString(kit::memberOrNull(value, "state"));
  // Id and state form the identity. An unknown state such as "queued" rejects the job, so ended()
  // and running() can rely on the fixed set.
  if (!id || !isJobId(*id) || !state || !isJobState(*state)) return std::nullopt;
  PlanJob job;
  job.id = std::move(*id);
  job.state = std::move(*state);
  job.startedAt = jobSecs(value, "started_at");
  job.endedAt = jobSecs(value, "ended_at");
  job.exitCode = kit::asInt(kit::memberOrNull(value, "exit_code"));
  job.kind = kit::stringOr(value, "kind");
  job.model = kit::stringOr(value, "model");
  job.family = kit::stringOr(value, "fam");
  job.tokens = JobTokens::fromJson(kit::memberOrNull(value, "tok"));
  job.estimate = JobEta::fromJson(kit::memberOrNull(value, "eta"));
  return job;
}

std::optional<PlanItem> PlanItem::tryParse(const Json& value) {
  std::optional<int64_t> id = kit::asInt(kit::memberOrNull(value, "id"));
  std::optional<int64_t> group = kit::asInt(kit::memberOrNull(value, "group"));
  std::optional<std::string> title = kit::asString(kit::memberOrNull(value, "title"));
  std::optional<PlanStatus> status = parsePlanStatus(kit::memberOrNull(value, "status"));
  // An item with an unknown status is dropped even if its other members are fine.
  if (!id || !group || !title || !status) return std::nullopt;
  PlanItem item;
  item.id = *id;
  item.group = *group;
  item.title = std::move(*title);
  item.note = kit::stringOr(value, "note");
  item.status = *status;
  item.createdAt = secs(value, "created_at");
  item.startedAt = secs(value, "started_at");
  item.endedAt = secs(value, "ended_at");
  // A rejected job reads as no job, so failed() is then false whatever state the JSON named.
  item.job = PlanJob::tryParse(kit::memberOrNull(value, "job"));
  return item;
}

// A `doing` item with a "lost" job has failed; with a "done" job, or with none, it has not.
// Nothing is stored, so the answer follows a change to either part.
bool PlanItem::failed() const { return status == PlanStatus::doing && job && job->ended(); }

std::optional<UnfiledJob> UnfiledJob::tryParse(const Json& value) {
  std::optional<std::string> title = kit::asString(kit::memberOrNull(value, "title"));
  if (!title) return std::nullopt;
  std::optional<PlanJob> job = PlanJob::tryParse(kit::memberOrNull(value, "job"));
  if (!job) return std::nullopt;
  return UnfiledJob{std::move(*title), std::move(*job)};
}

std::optional<ChatPlan> ChatPlan::tryParse(const Json& value) {
  if (!kit::isObject(value) || !isVersionOne(value)) return std::nullopt;
  std::optional<std::string> planId = kit::asString(kit::memberOrNull(value, "plan_id"));
  if (!planId || !isPlanId(*planId)) return std::nullopt;

  ChatPlan plan;
  plan.planId = std::move(*planId);
  std::set<int64_t> groupIds;
  // When "groups" is not a list the id set stays empty, so the items below are dropped too.
  if (const Json& groups = kit::memberOrNull(value, "groups"); groups.is_array()) {
    for (const Json& entry : groups) {
      std::optional<int64_t> id = kit::asInt(kit::memberOrNull(entry, "id"));
      std::optional<std::string> title = kit::asString(kit::memberOrNull(entry, "title"));
      // The insert must run after the other tests: an untitled entry with id 3 then does not claim
      // 3, and a later titled one is kept.
      if (!id || !title || !groupIds.insert(*id).second) continue;
      plan.groups.push_back(PlanGroup{*id, std::move(*title)});
    }
  }
  plan.revision = kit::asInt(kit::memberOrNull(value, "revision")).value_or(0);
  plan.createdAt = secs(value, "created_at");
  plan.updatedAt = secs(value, "updated_at");
  std::set<int64_t> itemIds;
  if (const Json& items = kit::memberOrNull(value, "items"); items.is_array()) {
    for (const Json& entry : items) {
      std::optional<PlanItem> item = PlanItem::tryParse(entry);
      // An item of an unknown group does not use up its id. Swapping the last two tests would let
      // it shadow a later good item.
      if (!item || !groupIds.contains(item->group) || !itemIds.insert(item->id).second) continue;
      plan.items.push_back(std::move(*item));
    }
  }
  if (const Json& unfiled = kit::memberOrNull(value, "unfiled"); unfiled.is_array()) {
    for (const Json& entry : unfiled) {
      if (std::optional<UnfiledJob> job = UnfiledJob::tryParse(entry)) plan.unfiled.push_back(std::move(*job));
    }
  }
  return plan;
}

// For plan items the status decides and the attached job is not looked at; a job's state counts
// for the unfiled ones. With both lists empty the result is false.
bool ChatPlan::hasOpenWork() const {
  return std::any_of(items.begin(), items.end(), [](const PlanItem& item) { return isOpenStatus(item.status); }) ||
         std::any_of(unfiled.begin(), unfiled.end(), [](const UnfiledJob& job) { return job.job.running(); });
}

}  // namespace plimo
