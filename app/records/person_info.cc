/*
 * Reads and writes a person's profile with its presence, and turns the presence into the line
 * shown under the name. PersonInfo hands its "status" member to PersonStatus in both directions.
 * The status text then takes the first case that applies, so the order of its tests is part of its
 * meaning.
 */
#include "app/records/person_info.h"

#include <cstdio>
#include <ctime>

#include "app/kit/json_read.h"
#include "app/localisation/localisation.h"

namespace plimo {

namespace {

constexpr int64_t kMinuteMs = 60'000;
constexpr int64_t kHourMs = 3'600'000;
constexpr int64_t kDayMs = 86'400'000;

// dd/MM/yyyy of the local day; "" when the calendar cannot hold the date.
std::string localDate(Instant t) {
  const std::time_t seconds = static_cast<std::time_t>(wholeSeconds(t));
  std::tm local{};
  // Fails when the year does not fit the calendar structure; the caller then shows a date that is
  // empty.
  if (localtime_r(&seconds, &local) == nullptr) return "";
  char text[32];
  // Months count from 0 and years from 1900: day 5, month 0, year 124 gives 05/01/2024. The year
  // is widened before the addition so that it cannot overflow an int.
  std::snprintf(text, sizeof text, "%02d/%02d/%04lld", local.tm_mday, local.tm_mon + 1,
                static_cast<long long>(local.tm_year) + 1900);
  return text;
}

}  // namespace

PersonStatus PersonStatus::fromJson(const Json& value) {
  PersonStatus status;
  if (!kit::isObject(value)) return status;
  status.online = kit::flag(value, "online");
  status.hidden = kit::flag(value, "hidden");
  // Zero and negative values mean no time, matching the 0 that toJson() writes for none. A
  // positive value outside the Instant range also leaves lastSeen empty.
  if (std::optional<double> seconds = kit::finiteNumber(kit::memberOrNull(value, "last_seen")); seconds && *seconds > 0) {
    status.lastSeen = instantFromRealSeconds(*seconds);
  }
  // Set for an object without members too; the status text uses it to tell "seen long ago" from
  // "nothing known".
  status.known = true;
  return status;
}

Json PersonStatus::toJson() const {
  // A known status with no other data is still written, as an object with "last_seen" 0, so it
  // reads back as known.
  if (!known && !online && !hidden && !lastSeen) return Json();
  Json out = Json::object();
  if (online) out["online"] = true;
  if (hidden) out["hidden"] = true;
  out["last_seen"] = lastSeen ? wholeSeconds(*lastSeen) : 0;
  return out;
}

PersonInfo PersonInfo::fromJson(const Json& value) {
  PersonInfo p;
  p.id = kit::truncatedInt(kit::memberOrNull(value, "id"));
  p.username = kit::stringOr(value, "username");
  p.name = kit::stringOr(value, "name", p.username);
  p.avatar = kit::stringOr(value, "avatar");
  p.about = kit::stringOr(value, "about");
  p.alias = kit::stringOr(value, "alias");
  p.contact = kit::flag(value, "contact");
  p.blocked = kit::flag(value, "blocked");
  p.stranger = kit::flag(value, "stranger");
  p.needsUpdate = kit::flag(value, "needs_update");
  p.deleted = kit::flag(value, "deleted");
  p.partial = kit::flag(value, "partial");
  p.canCall = kit::flag(value, "can_call");
  p.status = PersonStatus::fromJson(kit::memberOrNull(value, "status"));
  return p;
}

Json PersonInfo::toJson() const {
  Json out = Json::object();
  out["id"] = id;
  out["username"] = username;
  out["name"] = name;
  out["avatar"] = avatar;
  out["about"] = about;
  out["kind"] = "person";
  out["alias"] = alias;
  out["contact"] = contact;
  out["blocked"] = blocked;
  out["stranger"] = stranger;
  out["needs_update"] = needsUpdate;
  if (deleted) out["deleted"] = true;
  if (partial) out["partial"] = true;
  out["status"] = status.toJson();
  out["home"] = "";
  if (canCall) out["can_call"] = true;
  return out;
}

// An empty text counts as missing, so the result is "" only when all three are empty.
std::string PersonInfo::ownName() const {
  if (!alias.empty()) return alias;
  if (!name.empty()) return name;
  return username;
}

std::string PersonInfo::shownName() const {
  return deleted ? std::string(tr("Tài khoản đã xoá")) : ownName();
}

std::string personStatusText(const PersonInfo& person, Instant now) {
  if (person.deleted) return "";
  const PersonStatus& status = person.status;
  if (status.hidden) return std::string(tr("truy cập gần đây"));
  if (status.online) return std::string(tr("đang hoạt động"));
  if (!status.lastSeen) return status.known ? std::string(tr("truy cập đã lâu")) : std::string();
  // Subtraction can overflow only when the two times have opposite signs, so the sign of `now`
  // tells which end to clamp to.
  int64_t d = 0;
  if (__builtin_sub_overflow(epochMs(now), epochMs(*status.lastSeen), &d)) {
    d = epochMs(now) < 0 ? INT64_MIN : INT64_MAX;
  }
  // Also covers a negative difference, when the last-seen time lies after `now`.
  if (d < kMinuteMs) return std::string(tr("vừa truy cập"));
  // Division drops the remainder: 59 minutes 59 seconds shows 59, and 6 days 23 hours below shows
  // 6.
  if (d < kHourMs) return trf("truy cập {n} phút trước", {{"n", d / kMinuteMs}});
  if (d < kDayMs) return trf("truy cập {n} giờ trước", {{"n", d / kHourMs}});
  if (d < 2 * kDayMs) return std::string(tr("truy cập 1 ngày trước"));
  if (d < 7 * kDayMs) return trf("truy cập {n} ngày trước", {{"n", d / kDayMs}});
  return trf("truy cập {date}", {{"date", localDate(*status.lastSeen)}});
}

}  // namespace plimo
