/*
 * Works out what the views show of a plan: numbers, sections, bar segments, the current entry, the
 * hide test and the text form. Ages rest on planTime, which filters out unusable times, and on
 * planRecent, the 24-hour test built on it. unfiledCounts feeds both planSummary and planNeedsRow,
 * and planSummary feeds planAsText. The functions keep no state and leave the plan untouched;
 * results hold copies, while the helpers' pointers into the plan are used only during a call.
 */
#include "app/records/plan_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "app/localisation/localisation.h"
#include "app/records/instant.h"

namespace plimo {

namespace {

bool finished(PlanStatus s) { return !isOpenStatus(s); }

const PlanGroup* groupOf(const ChatPlan& plan, int64_t id) {
  for (const PlanGroup& g : plan.groups) {
    if (g.id == id) return &g;
  }
  return nullptr;
}

// Items group by group in the plan's group order, each group's in the item list's order.
std::vector<const PlanItem*> inPlanOrder(const ChatPlan& plan) {
  // Walking the groups outside and the items inside gives the order; an item whose group is not
  // listed never enters the result, so planCurrent cannot pick it.
  std::vector<const PlanItem*> out;
  out.reserve(plan.items.size());
  for (const PlanGroup& g : plan.groups) {
    for (const PlanItem& item : plan.items) {
      if (item.group == g.id) out.push_back(&item);
    }
  }
  return out;
}

// An item without a usable end time gets minus infinity and so sorts after every dated one in
// newestFirst.
double endKey(const PlanItem& item) {
  PlanSeconds t = planTime(item.endedAt);
  return t ? *t : -std::numeric_limits<double>::infinity();
}

// Newest first; equal end times keep their place in the item list.
std::vector<PlanItem> newestFirst(std::vector<std::pair<size_t, const PlanItem*>> items) {
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    const double ka = endKey(*a.second), kb = endKey(*b.second);
    if (ka != kb) return ka > kb;
    // The index comes from indexOf, so ties follow the plan and not the order in which the caller
    // gathered the pairs.
    return a.first < b.first;
  });
  std::vector<PlanItem> out;
  out.reserve(items.size());
  for (const auto& [index, item] : items) out.push_back(*item);
  return out;
}

// The item must be an element of plan.items itself, not a copy, because the index is a pointer
// difference.
size_t indexOf(const ChatPlan& plan, const PlanItem* item) { return static_cast<size_t>(item - plan.items.data()); }

// Local "HH:MM" of a usable time.
std::string hm(double seconds) {
  const std::optional<Instant> at = instantFromRealSeconds(seconds);
  if (!at) return "";
  int64_t ms = epochMs(*at);
  // Rounds down for times before the epoch too, where plain division would round toward zero: -1
  // ms gives -((1 + 999) / 1000) = -1, and -1000 ms gives -(1999 / 1000) = -1.
  time_t whole = static_cast<time_t>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
  std::tm local{};
  localtime_r(&whole, &local);
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour % 100, local.tm_min % 100);
  return text;
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// Zero counts are left out, so (2, 0, 1) gives two parts with one separator and (0, 0) gives an
// empty string.
std::string counts(int64_t active, int64_t pending, int64_t failed = 0) {
  std::vector<std::string> parts;
  if (active > 0) parts.push_back(trf("{n} đang làm", {{"n", active}}));
  if (pending > 0) parts.push_back(trf("{n} chờ", {{"n", pending}}));
  if (failed > 0) parts.push_back(trf("{n} lỗi", {{"n", failed}}));
  return joined(parts, " · ");
}

std::string itemLine(const PlanItem& item) {
  const bool failed = item.failed();
  std::string mark;
  if (failed) {
    mark = "⚠️";
  } else {
    switch (item.status) {
      case PlanStatus::doing: mark = "🔄"; break;
      case PlanStatus::review: mark = "👀"; break;
      case PlanStatus::deployed: mark = "🚀"; break;
      default: mark = "⏳"; break;
    }
  }
  PlanSeconds start = planTime(item.startedAt);
  // The item's own start wins; its job's start stands in when the first is absent or unusable.
  if (!start && item.job) start = planTime(item.job->startedAt);
  std::string tail;
  if (failed) {
    tail = " · " + (item.job && item.job->exitCode ? trf("lỗi (thoát mã {n})", {{"n", *item.job->exitCode}})
                                                   : std::string(tr("lỗi")));
  } else if (item.status == PlanStatus::doing && start) {
    tail = " · " + trf("từ {t}", {{"t", hm(*start)}});
  } else if (item.status == PlanStatus::deployed) {
    PlanSeconds at = planTime(item.endedAt);
    if (!at) at = start;
    if (at) tail = " · " + trf("lên {t}", {{"t", hm(*at)}});
  }
  std::string line = mark + " " + std::to_string(item.id) + ". " + item.title + tail;
  if (!item.note.empty()) line += " — " + item.note;
  return line;
}

PlanCurrent currentOf(const ChatPlan& plan, const PlanItem& item, bool upNext) {
  const PlanGroup* g = groupOf(plan, item.group);
  return PlanCurrent{item, std::nullopt, g ? g->title : std::string(), upNext};
}

PlanCurrent currentOf(const UnfiledJob& job) {
  return PlanCurrent{std::nullopt, job, std::string(tr("Chưa xếp")), false};
}

}  // namespace

// An instant is built only to test the range; the caller gets the original seconds back, fraction
// included.
PlanSeconds planTime(PlanSeconds t) {
  if (!t || !instantFromRealSeconds(*t)) return std::nullopt;
  return t;
}

bool planRecent(PlanSeconds t, double now) {
  const PlanSeconds at = planTime(t);
  // The limit is exclusive: with now at 100000, a time of 13600 is exactly 86400 old and not
  // recent, while 13601 is. A time ahead of now gives a negative age and counts as recent.
  return at && now - *at < kPlanRecentSeconds;
}

std::string statusLabel(PlanStatus status, bool failed) {
  if (failed) return std::string(tr("Lỗi"));
  switch (status) {
    case PlanStatus::pending: return std::string(tr("Chờ"));
    case PlanStatus::doing: return std::string(tr("Đang làm"));
    case PlanStatus::review: return std::string(tr("Đang review"));
    case PlanStatus::deployed: return std::string(tr("Đã lên máy"));
    case PlanStatus::done: return std::string(tr("Xong|trạng thái"));
    case PlanStatus::cancelled: return std::string(tr("Huỷ|trạng thái"));
  }
  return "";
}

UnfiledCounts unfiledCounts(const ChatPlan& plan, double now) {
  UnfiledCounts c;
  for (const UnfiledJob& u : plan.unfiled) {
    if (u.job.running()) {
      ++c.running;
    } else if (u.job.ended()) {
      // An ended job past the 24 hours, or without a usable end time, falls into none of the three
      // counts.
      if (planRecent(u.job.endedAt, now)) ++c.recentFailed;
    } else {
      ++c.done;
    }
  }
  return c;
}

bool olderRevisionOfSame(const std::optional<ChatPlan>& plan, const std::optional<ChatPlan>& other) {
  return plan && other && plan->planId == other->planId && plan->revision < other->revision;
}

bool planNeedsRow(const ChatPlan& plan, double now) {
  return plan.hasOpenWork() || unfiledCounts(plan, now).recentFailed > 0;
}

PlanSummary planSummary(const ChatPlan& plan, double now) {
  PlanSummary s;
  for (const PlanItem& item : plan.items) {
    switch (item.status) {
      case PlanStatus::pending: ++s.pending; break;
      case PlanStatus::doing:
      case PlanStatus::review:
      case PlanStatus::deployed: ++s.active; break;
      case PlanStatus::done:
        if (planRecent(item.endedAt, now)) ++s.done;
        break;
      case PlanStatus::cancelled:
        if (planRecent(item.endedAt, now)) ++s.cancelled;
        break;
    }
    // Counted in addition to the status, not instead of it.
    if (item.failed()) ++s.failed;
  }
  const UnfiledCounts u = unfiledCounts(plan, now);
  s.active += u.running;
  s.failed += u.recentFailed;
  return s;
}

std::vector<PlanSegment> planBarSegments(const ChatPlan& plan) {
  int64_t count[4] = {0, 0, 0, 0};  // indexed by the status (the open ones come first)
  for (const PlanItem& item : plan.items) {
    // The open statuses have the enum values 0 to 3, so the cast stays inside the array; a
    // finished status would run past its end.
    if (isOpenStatus(item.status)) ++count[static_cast<int>(item.status)];
  }
  for (const UnfiledJob& u : plan.unfiled) {
    if (u.job.running()) ++count[static_cast<int>(PlanStatus::doing)];
  }
  const int64_t total = count[0] + count[1] + count[2] + count[3];
  std::vector<PlanSegment> out;
  for (PlanStatus s : {PlanStatus::doing, PlanStatus::review, PlanStatus::deployed, PlanStatus::pending}) {
    const int64_t n = count[static_cast<int>(s)];
    if (n == 0) continue;
    // Up to 40 entries, each gets its own segment of weight 1. With 3 doing and 38 pending the
    // total is 41, so the result is just (doing, 3) and (pending, 38).
    if (total > 40) {
      out.emplace_back(s, n);
    } else {
      for (int64_t i = 0; i < n; ++i) out.emplace_back(s, 1);
    }
  }
  return out;
}

PlanSections planSections(const ChatPlan& plan, double now) {
  PlanSections out;
  out.unfiled = plan.unfiled;
  for (const PlanGroup& g : plan.groups) {
    GroupSection section{g, {}, {}};
    std::vector<std::pair<size_t, const PlanItem*>> recent;
    for (const PlanItem& item : plan.items) {
      if (item.group != g.id) continue;
      if (isOpenStatus(item.status)) {
        section.open.push_back(item);
      } else if (planRecent(item.endedAt, now)) {
        recent.emplace_back(indexOf(plan, &item), &item);
      }
    }
    section.recent = newestFirst(std::move(recent));
    // A group with neither open nor recent items is left out; its older items still show up in
    // earlier.
    if (!section.open.empty() || !section.recent.empty()) out.groups.push_back(std::move(section));
  }
  std::vector<std::pair<size_t, const PlanItem*>> earlier;
  for (const PlanItem& item : plan.items) {
    // The exact complement of the recent test above, so a finished item never lands in both lists.
    // Items without a usable end time qualify too and sort last.
    if (finished(item.status) && !planRecent(item.endedAt, now)) earlier.emplace_back(indexOf(plan, &item), &item);
  }
  out.earlier = newestFirst(std::move(earlier));
  return out;
}

// Takes the first match in this order: an item being done, a running unfiled job, an item in
// review, a pending item. Only the pending one is marked upNext. A deployed item is never chosen,
// so a plan with nothing but deployed items gives none.
std::optional<PlanCurrent> planCurrent(const ChatPlan& plan) {
  const std::vector<const PlanItem*> order = inPlanOrder(plan);
  auto first = [&](PlanStatus s) -> const PlanItem* {
    for (const PlanItem* item : order) {
      if (item->status == s) return item;
    }
    return nullptr;
  };
  if (const PlanItem* item = first(PlanStatus::doing)) return currentOf(plan, *item, false);
  for (const UnfiledJob& u : plan.unfiled) {
    if (u.job.running()) return currentOf(u);
  }
  if (const PlanItem* item = first(PlanStatus::review)) return currentOf(plan, *item, false);
  if (const PlanItem* item = first(PlanStatus::pending)) return currentOf(plan, *item, true);
  return std::nullopt;
}

std::optional<PlanCurrent> planRowCurrent(const ChatPlan& plan, double now) {
  if (std::optional<PlanCurrent> current = planCurrent(plan)) return current;
  const UnfiledJob* best = nullptr;
  for (const UnfiledJob& u : plan.unfiled) {
    if (!u.job.ended() || !planRecent(u.job.endedAt, now)) continue;
    // planRecent has already established a usable end time for both jobs, so the dereferences hold
    // a value. The strict comparison keeps the earlier list entry on equal times.
    if (!best || *planTime(u.job.endedAt) > *planTime(best->job.endedAt)) best = &u;
  }
  if (!best) return std::nullopt;
  return currentOf(*best);
}

// Creation and start times count for items, but an end counts only for failed items and ended
// unfiled jobs, so an item finishing normally does not bring a hidden plan back.
double planAttention(const ChatPlan& plan) {
  double latest = 0;
  auto take = [&latest](PlanSeconds t) {
    if (PlanSeconds at = planTime(t)) latest = std::max(latest, *at);
  };
  for (const PlanItem& item : plan.items) {
    take(item.createdAt);
    take(item.startedAt);
    if (item.failed()) take(item.job->endedAt);
  }
  for (const UnfiledJob& u : plan.unfiled) {
    take(u.job.startedAt);
    if (u.job.ended()) take(u.job.endedAt);
  }
  return latest;
}

bool planShownAfter(const ChatPlan& plan, double hiddenAt) {
  if (!(hiddenAt > 0)) return true;
  // Activity must be later than the hiding: equal times keep the plan hidden.
  return hiddenAt < planAttention(plan);
}

std::string planAsText(const ChatPlan& plan, double now) {
  std::vector<std::string> lines;
  const PlanSummary summary = planSummary(plan, now);
  const std::string head = std::string("📋 ") + std::string(tr("Kế hoạch")) + " · ";
  if (plan.hasOpenWork()) {
    lines.push_back(head + counts(summary.active, summary.pending, summary.failed));
  } else {
    lines.push_back(head + std::string(tr("không còn việc đang mở")) + " ✅");
  }

  std::vector<const UnfiledJob*> shown;
  for (const UnfiledJob& u : plan.unfiled) {
    // Jobs kept here are either running or recently ended, so below every one that is not running
    // is shown as failed.
    if (u.job.running() || (u.job.ended() && planRecent(u.job.endedAt, now))) shown.push_back(&u);
  }
  if (!shown.empty()) {
    lines.push_back("▸ " + std::string(tr("Chưa xếp")));
    for (const UnfiledJob* u : shown) {
      std::string tail;
      if (u->job.running()) {
        if (PlanSeconds start = planTime(u->job.startedAt)) tail = " · " + trf("từ {t}", {{"t", hm(*start)}});
      } else {
        tail = " · " + std::string(tr("lỗi"));
      }
      lines.push_back(std::string(u->job.running() ? "🔄" : "⚠️") + " " + u->title + " · " +
                      trf("việc độc lập {id}", {{"id", u->job.id}}) + tail);
    }
  }

  for (const PlanGroup& g : plan.groups) {
    // Pending items are set apart so that each group lists its working items first, both halves in
    // item list order.
    std::vector<const PlanItem*> working, waiting;
    for (const PlanItem& item : plan.items) {
      if (item.group != g.id || !isOpenStatus(item.status)) continue;
      (item.status == PlanStatus::pending ? waiting : working).push_back(&item);
    }
    // Also keeps the brackets after the title from being empty, since counts then gets at least
    // one number above zero.
    if (working.empty() && waiting.empty()) continue;
    lines.push_back("▸ " + g.title + " (" +
                    counts(static_cast<int64_t>(working.size()), static_cast<int64_t>(waiting.size())) + ")");
    for (const PlanItem* item : working) lines.push_back(itemLine(*item));
    for (const PlanItem* item : waiting) lines.push_back(itemLine(*item));
  }

  if (summary.done > 0 || summary.cancelled > 0) {
    std::vector<std::string> parts;
    if (summary.done > 0) parts.push_back(trf("{n} xong", {{"n", summary.done}}));
    if (summary.cancelled > 0) parts.push_back(trf("{n} huỷ", {{"n", summary.cancelled}}));
    lines.push_back("✅ " + std::string(tr("24 giờ qua")) + ": " + joined(parts, " · "));
  }

  if (PlanSeconds updated = planTime(plan.updatedAt)) {
    lines.push_back(trf("Cập nhật {t}", {{"t", hm(*updated)}}) + " · " + std::string(tr("gõ /plan để xem lại")));
  } else {
    lines.push_back(std::string(tr("gõ /plan để xem lại")));
  }
  return joined(lines, "\n");
}

// Ends with a colon and a space, so further text can follow directly.
std::string planAskPrefix(const PlanItem& item) {
  return trf("Về việc #{id} “{t}”: ", {{"id", item.id}, {"t", item.title}});
}
std::string planAskJobPrefix(const UnfiledJob& job) {
  return trf("Về việc độc lập {id} “{t}”: ", {{"id", job.job.id}, {"t", job.title}});
}
std::string planStopText(const UnfiledJob& job) {
  return trf("✖️ Dừng việc độc lập {id}: {t}", {{"id", job.job.id}, {"t", job.title}});
}
std::string planCancelText(const PlanItem& item) {
  return trf("✖️ Huỷ việc #{id} trong kế hoạch: {t}", {{"id", item.id}, {"t", item.title}});
}
std::string planDoFirstText(const PlanItem& item) {
  return trf("▶️ Làm trước việc #{id} trong kế hoạch: {t}", {{"id", item.id}, {"t", item.title}});
}

}  // namespace plimo
