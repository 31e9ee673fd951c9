/*
 * Checks the readers for plans, their jobs, estimates and token counts, and for choice cards, work
 * jobs and plan card references. The single-object readers return an empty optional when the value
 * isn't usable, and the enclosing reader decides what that costs: a dropped entry or just an unset
 * member. How strict a reader is differs by type, so the same bad value can be ignored in one and
 * fatal in another. Small helpers splice extra members into valid JSON, so a case shows only what
 * it changes. Choice cards and plan references are also written out and compared as text.
 */
#include "app/records/chat_plan.h"

#include <string>

#include <gtest/gtest.h>

#include "app/records/choice_info.h"
#include "app/records/plan_card_ref.h"
#include "app/records/work_job.h"

namespace plimo {
namespace {

Json parse(const std::string& text) { return Json::parse(text); }

// The body follows the identity members directly, so it must be empty or start with a comma.
std::optional<ChatPlan> plan(const std::string& body) {
  return ChatPlan::tryParse(parse(R"({"v": 1, "plan_id": "ab12cd34")" + body + "}"));
}

// The version must be the integer 1; 1.0 is refused although it is numerically equal. The id fails
// with nine characters, with a capital letter and as a number. Bad values in other members can
// still leave a plan, as the next test shows.
TEST(ChatPlan, IdentityDecidesWhetherThereIsAPlan) {
  EXPECT_TRUE(plan(""));
  EXPECT_FALSE(ChatPlan::tryParse(parse(R"({"v": 2, "plan_id": "ab12cd34"})")));
  EXPECT_FALSE(ChatPlan::tryParse(parse(R"({"v": 1.0, "plan_id": "ab12cd34"})")));
  EXPECT_FALSE(ChatPlan::tryParse(parse(R"({"plan_id": "ab12cd34"})")));
  EXPECT_FALSE(ChatPlan::tryParse(parse(R"({"v": 1, "plan_id": "ab12cd345"})")));
  EXPECT_FALSE(ChatPlan::tryParse(parse(R"({"v": 1, "plan_id": "Ab12cd34"})")));
  EXPECT_FALSE(ChatPlan::tryParse(parse(R"({"v": 1, "plan_id": 12345678})")));
  EXPECT_FALSE(ChatPlan::tryParse(parse(R"([1])")));
}

TEST(ChatPlan, ReadsMembersAndDefaults) {
  std::optional<ChatPlan> p = plan(R"(, "revision": 4, "created_at": 10, "updated_at": 12.5, "groups": 7)");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->revision, 4);
  EXPECT_EQ(p->createdAt, 10.0);
  EXPECT_EQ(p->updatedAt, 12.5);
  EXPECT_TRUE(p->groups.empty());
  // The revision must be whole, so 4.5 falls back to 0, while the times accept fractions. A time
  // given as a string is left unset.
  p = plan(R"(, "revision": 4.5, "created_at": "10")");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->revision, 0);
  EXPECT_FALSE(p->createdAt);
}

// The first entry with an id wins, so "Lặp" and "dup" are dropped. Group "2" goes because its id
// is a string, and item 11 then has no group to belong to. Item 12 fails on the capital in its
// status and item 14 on its missing title, which leaves items 10 and 13.
TEST(ChatPlan, DropsMalformedAndDuplicateEntries) {
  std::optional<ChatPlan> p = plan(R"(,
    "groups": [{"id": 1, "title": "Một"}, {"id": 1, "title": "Lặp"}, {"id": "2", "title": "x"}, {"id": 3, "title": "Ba"}, 5],
    "items": [
      {"id": 10, "group": 1, "title": "a", "status": "pending"},
      {"id": 10, "group": 3, "title": "dup", "status": "doing"},
      {"id": 11, "group": 2, "title": "no group", "status": "doing"},
      {"id": 12, "group": 3, "title": "bad status", "status": "Done"},
      {"id": 13, "group": 3, "title": "bad job", "status": "doing", "job": {"id": "j1", "state": "queued"}, "note": 4},
      {"id": 14, "group": 3, "status": "doing"}
    ],
    "unfiled": [{"title": "u", "job": {"id": "j.2", "state": "running"}}, {"title": "v", "job": {"id": "j3", "state": "running"}}, {"job": {"id": "j4", "state": "done"}}]
  )");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->groups.size(), 2u);
  EXPECT_EQ(p->groups[0].title, "Một");
  EXPECT_EQ(p->groups[1].id, 3);
  ASSERT_EQ(p->items.size(), 2u);
  EXPECT_EQ(p->items[0].title, "a");
  EXPECT_EQ(p->items[1].id, 13);
  // The state "queued" isn't accepted, but an item can stand without its job, so only the job is
  // lost.
  EXPECT_FALSE(p->items[1].job);
  EXPECT_EQ(p->items[1].note, "");
  // An unfiled entry can't stand without its job: the dot in "j.2" costs the whole entry. The
  // third one lacks a title.
  ASSERT_EQ(p->unfiled.size(), 1u);
  EXPECT_EQ(p->unfiled[0].title, "v");
}

// An id has 1 to 16 characters, and a dot is refused while letters, digits, underscore and hyphen
// pass. A bad id or state rejects the job; a bad time, exit code or model only leaves that member
// unset or empty.
TEST(PlanJob, ReadsIdStateAndTimes) {
  auto job = [](const std::string& body) { return PlanJob::tryParse(Json::parse("{" + body + "}")); };
  EXPECT_TRUE(job(R"("id": "abc_DEF-123456789", "state": "done")").has_value() == false);  // 17 characters
  EXPECT_TRUE(job(R"("id": "abc_DEF-12345678", "state": "done")"));
  EXPECT_FALSE(job(R"("id": "a.b", "state": "done")"));
  EXPECT_FALSE(job(R"("id": "", "state": "done")"));
  EXPECT_FALSE(job(R"("id": "ab", "state": "queued")"));
  std::optional<PlanJob> j = job(
      R"("id": "j", "state": "failed", "started_at": -1, "ended_at": 1099511627777, "exit_code": 2,
         "kind": "build", "model": 4, "fam": "x", "tok": {"i": 1, "o": 2}, "eta": {"m": "run"})");
  ASSERT_TRUE(j);
  EXPECT_FALSE(j->startedAt);
  EXPECT_FALSE(j->endedAt);
  EXPECT_EQ(j->exitCode, 2);
  EXPECT_EQ(j->kind, "build");
  EXPECT_EQ(j->model, "");
  EXPECT_EQ(j->family, "x");
  ASSERT_TRUE(j->tokens);
  EXPECT_EQ(j->tokens->o, 2);
  EXPECT_FALSE(j->estimate);  // no "at"
  // 1099511627776 is 2^40, the upper limit for times, and is itself accepted; one more was dropped
  // above. The exit code must be an integer, so 2.0 is ignored.
  j = job(R"("id": "j", "state": "done", "started_at": 1.5, "ended_at": 1099511627776, "exit_code": 2.0)");
  ASSERT_TRUE(j);
  EXPECT_EQ(j->startedAt, 1.5);
  EXPECT_EQ(j->endedAt, 1099511627776.0);
  EXPECT_FALSE(j->exitCode);
}

// A job counts as ended when it failed, was lost or was stopped, but not when it is done.
TEST(PlanFlags, EndedRunningFailedAndOpenWork) {
  PlanJob job{.id = "j", .state = "done"};
  EXPECT_FALSE(job.ended());
  for (const char* state : {"failed", "lost", "stopped"}) {
    job.state = state;
    EXPECT_TRUE(job.ended()) << state;
  }
  job.state = "running";
  EXPECT_TRUE(job.running());
  EXPECT_FALSE(job.ended());

  PlanJob failed{.id = "j", .state = "failed"};
  // An item has failed only if its status is doing and its job failed; in review the same job
  // doesn't count.
  EXPECT_TRUE((PlanItem{.status = PlanStatus::doing, .job = failed}).failed());
  EXPECT_FALSE((PlanItem{.status = PlanStatus::review, .job = failed}).failed());
  EXPECT_FALSE((PlanItem{.status = PlanStatus::doing}).failed());

  // A pending item or a running unfiled job keeps the plan open. Done and cancelled items and a
  // stopped job don't.
  ChatPlan p;
  p.items = {PlanItem{.status = PlanStatus::pending}};
  EXPECT_TRUE(p.hasOpenWork());
  p.items = {PlanItem{.status = PlanStatus::done}, PlanItem{.status = PlanStatus::cancelled}};
  p.unfiled = {UnfiledJob{"u", PlanJob{.id = "s", .state = "stopped"}}};
  EXPECT_FALSE(p.hasOpenWork());
  p.unfiled.push_back(UnfiledJob{"r", PlanJob{.id = "r", .state = "running"}});
  EXPECT_TRUE(p.hasOpenWork());
}

TEST(PlanStatusNames, ParseExactly) {
  EXPECT_EQ(parsePlanStatus(Json("deployed")), PlanStatus::deployed);
  EXPECT_FALSE(parsePlanStatus(Json("Done")));
  EXPECT_FALSE(parsePlanStatus(Json(4)));
  EXPECT_EQ(planStatusName(PlanStatus::cancelled), "cancelled");
}

struct EtaCase {
  const char* json;
  bool valid;
};

// The mode m decides which members may appear: range needs c between a and b, before refuses a,
// and wait takes b but not c. The order tl, typ, th must not fall, so 50, 100, 200 passes while a
// th of 99 under a typ of 100 fails, and tl needs typ. An optional member that is present must be
// valid, so null is refused, not taken as absent. A single bad member voids the whole estimate.
TEST(JobEta, ValidatesShapes) {
  const EtaCase cases[] = {
      {R"({"m": "range", "at": 5, "a": 10, "c": 15, "b": 20})", true},
      {R"({"m": "range", "at": 5, "a": 10, "c": 5, "b": 20})", false},
      {R"({"m": "range", "at": 5, "a": 10, "b": 20})", false},
      {R"({"m": "before", "at": 5, "b": 20})", true},
      {R"({"m": "before", "at": 5, "a": 1, "b": 20})", false},
      {R"({"m": "wait", "at": 5, "wait": 0})", false},
      {R"({"m": "wait", "at": 5, "wait": 30})", true},
      {R"({"m": "wait", "at": 5, "wait": 30, "b": 9})", true},
      {R"({"m": "wait", "at": 5, "wait": 30, "c": 9})", false},
      {R"({"m": "wait", "at": 5, "wait": 604801})", false},
      {R"({"m": "late", "at": 5, "b": 9})", false},
      {R"({"m": "late", "at": 5})", true},
      {R"({"m": "run", "at": 5, "a": 9})", false},
      {R"({"m": "soon", "at": 5})", false},
      {R"({"m": "run"})", false},
      {R"({"m": "run", "at": 1099511627777})", false},
      {R"({"m": "run", "at": 1099511627776})", true},
      {R"({"m": "run", "at": 5, "typ": 100, "tl": 200})", false},
      {R"({"m": "run", "at": 5, "tl": 50})", false},
      {R"({"m": "run", "at": 5, "typ": 100, "tl": 50, "th": 200})", true},
      {R"({"m": "run", "at": 5, "typ": 100, "th": 99})", false},
      {R"({"m": "run", "at": 5, "typ": 2592001})", false},
      {R"({"m": "run", "at": 5, "n": null})", false},
      {R"({"m": "run", "at": 5, "n": 10001})", false},
      {R"({"m": "run", "at": 5, "src": "hint+hist"})", false},
      {R"({"m": "run", "at": 5, "src": "hist+hint"})", true},
      {R"({"m": "run", "at": 5, "src": null})", false},
      {R"({"m": "run", "at": 5, "step": [3, 2]})", false},
      {R"({"m": "run", "at": 5, "step": [2, 3]})", true},
      {R"({"m": "run", "at": 5, "step": [2, 3, 4]})", false},
      {R"({"m": "run", "at": 5, "step": [2, 1000]})", false},
      {R"({"m": "run", "at": 5, "why": 5})", false},
      {R"({"m": "run", "at": 5.0})", false},
      {R"({"m": "run", "at": -1})", false},
  };
  for (const EtaCase& c : cases) EXPECT_EQ(JobEta::fromJson(Json::parse(c.json)).has_value(), c.valid) << c.json;
  EXPECT_FALSE(JobEta::fromJson(Json("x")));
}

TEST(JobEta, CountsWhyInCodePointsAndFillsDefaults) {
  std::string emoji;
  // Each emoji takes four UTF-8 bytes, so 80 of them make 320 bytes. They are still accepted,
  // while 81 plain letters are not: the limit is 80 code points.
  for (int i = 0; i < 80; ++i) emoji += "😀";
  Json value = Json::parse(R"({"m": "run", "at": 5})");
  value["why"] = emoji;
  std::optional<JobEta> eta = JobEta::fromJson(value);
  ASSERT_TRUE(eta);
  EXPECT_EQ(eta->why, emoji);
  EXPECT_EQ(eta->n, 0);
  EXPECT_EQ(eta->src, "hist");
  EXPECT_FALSE(eta->step);
  value["why"] = std::string(81, 'a');
  EXPECT_FALSE(JobEta::fromJson(value));
}

// Both i and o are required integers with an inclusive limit of 10000000000000. As with estimates,
// a null or out-of-range number voids the whole record.
TEST(JobTokens, ValidatesRanges) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"i": 0, "o": 10000000000000})", true},
      {R"({"i": 10000000000001, "o": 1})", false},
      {R"({"i": 1})", false},
      {R"({"i": 1, "o": 1, "cr": null})", false},
      {R"({"i": 1, "o": 1, "cr": 5, "cw": 6, "r": 7, "n": 10000000, "sub": 3, "at": 1099511627776})", true},
      {R"({"i": 1, "o": 1, "n": 10000001})", false},
      {R"({"i": 1, "o": 1, "at": -1})", false},
      {R"({"i": 1.0, "o": 1})", false},
  };
  for (const auto& [json, valid] : cases) EXPECT_EQ(JobTokens::fromJson(Json::parse(json)).has_value(), valid) << json;
  // Text members are more lenient than numbers: a numeric mid becomes empty and the record stays.
  std::optional<JobTokens> t = JobTokens::fromJson(Json::parse(R"({"i": 1, "o": 2, "mid": 5, "eff": "high"})"));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->mid, "");
  EXPECT_EQ(t->eff, "high");
  EXPECT_EQ(t->n, 0);
  EXPECT_FALSE(t->cr);
}

// The body goes after the options array, so it needs a leading comma. The default has two options,
// the smallest number accepted.
std::optional<ChoiceInfo> card(const std::string& body, const std::string& options = R"([{"data": "a", "label": "A"}, {"data": "b", "label": "B"}])") {
  return ChoiceInfo::fromJson(Json::parse(R"({"v": 1, "options": )" + options + body + "}"));
}

// One option is too few and nine are too many. A malformed option rejects the card, where plan
// items and button rows just lose the entry; skipping it here would shift the positions that
// picked and scores refer to.
TEST(ChoiceInfo, OptionsDecideWhetherThereIsACard) {
  EXPECT_TRUE(card(""));
  EXPECT_FALSE(card("", R"([{"data": "a", "label": "A"}])"));
  // Each of the nine options is valid by itself, so only their number can cause the refusal.
  std::string nine = "[";
  for (int i = 0; i < 9; ++i) nine += std::string(i ? "," : "") + R"({"data": "d", "label": "l"})";
  EXPECT_FALSE(card("", nine + "]"));
  EXPECT_FALSE(card("", R"([{"data": "a", "label": "A"}, {"data": "b", "label": 2}])"));
  EXPECT_FALSE(card("", R"([{"data": "a", "label": "A"}, 5, {"data": "b", "label": "B"}])"));
  EXPECT_FALSE(ChoiceInfo::fromJson(Json::parse(R"({"v": 2, "options": []})")));
}

TEST(ChoiceInfo, NormalisesStateScoresAndIndexes) {
  std::optional<ChoiceInfo> c = card("");
  EXPECT_EQ(c->state, "off");
  EXPECT_EQ(c->source, "Kolvex");
  EXPECT_FALSE(c->listed);

  // Index 2 is out of range for two options, so picked is cleared. The scores add up to 100, which
  // lets the state fall back to "scored" instead of "off".
  c = card(R"(, "state": "picked", "picked": 2, "scores": [40, 60])");
  EXPECT_EQ(c->state, "scored");
  EXPECT_FALSE(c->picked);
  EXPECT_EQ(c->scores, (std::vector<int64_t>{40, 60}));

  // These scores add up to 110 and are dropped, so nothing supports a state other than "off".
  c = card(R"(, "state": "picked", "picked": 2, "scores": [60, 50])");
  EXPECT_EQ(c->state, "off");
  EXPECT_FALSE(c->scores);

  // A valid pick keeps its state even without usable scores. 101 and -1 add up to 100, but each
  // lies outside the allowed range.
  c = card(R"(, "state": "picked", "picked": 1, "scores": [101, -1])");
  EXPECT_EQ(c->state, "picked");
  EXPECT_EQ(c->picked, 1);
  EXPECT_FALSE(c->scores);

  // The sum is 100, but three scores don't match two options.
  c = card(R"(, "state": "scored", "scores": [50, 50, 0])");
  EXPECT_EQ(c->state, "off");

  // A pending card drops scores that would otherwise be valid. An empty source gets the default,
  // just like a missing one.
  c = card(R"(, "state": "pending", "scores": [50, 50], "recommended": -1, "source": "", "listed": true)");
  EXPECT_EQ(c->state, "pending");
  EXPECT_FALSE(c->scores);
  EXPECT_FALSE(c->recommended);
  EXPECT_EQ(c->source, "Kolvex");
  EXPECT_TRUE(c->listed);

  c = card(R"(, "state": "off", "recommended": 1, "source": "Rater")");
  EXPECT_EQ(c->recommended, 1);
  EXPECT_EQ(c->source, "Rater");
}

// The text comparison fixes the member order as well as the values. The second card checks that
// one relying on defaults also reads back equal.
TEST(ChoiceInfo, WrittenCardReadsBackTheSame) {
  std::optional<ChoiceInfo> c = card(R"(, "state": "picked", "picked": 0, "scores": [30, 70], "recommended": 1, "listed": true)");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->toJson().dump(),
            R"({"v":1,"options":[{"data":"a","label":"A"},{"data":"b","label":"B"}],"recommended":1,)"
            R"("state":"picked","scores":[30,70],"source":"Kolvex","picked":0,"listed":true})");
  EXPECT_EQ(ChoiceInfo::fromJson(c->toJson()), c);
  std::optional<ChoiceInfo> plain = card("");
  EXPECT_EQ(ChoiceInfo::fromJson(plain->toJson()), plain);
}

// Entries without a non-empty title are skipped, which leaves three of the six. Other bad members
// don't cost the entry: a numeric id is just left unset.
TEST(WorkJob, ListSkipsEntriesWithoutTitle) {
  EXPECT_TRUE(WorkJob::listFrom(Json("x")).empty());
  std::vector<WorkJob> jobs = WorkJob::listFrom(Json::parse(
      R"([5, {"title": ""}, {"id": "j"}, {"title": "Dựng", "id": 3, "status": "bước 2", "started_at": 100,
          "kind": "k", "model": "m", "fam": "f", "tok": {"i": 1, "o": 1}, "eta": {"m": "late", "at": 1}},
          {"title": "B", "started_at": 1.5}, {"title": "C", "started_at": 9223372036854775807}])"));
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].title, "Dựng");
  EXPECT_FALSE(jobs[0].id);
  EXPECT_EQ(jobs[0].status, "bước 2");
  EXPECT_EQ(jobs[0].startedAt, instantFromSeconds(100));
  EXPECT_TRUE(jobs[0].tokens);
  EXPECT_TRUE(jobs[0].eta);
  // Start times must be whole seconds here, so 1.5 is dropped, whereas a PlanJob keeps it. The
  // last entry's value is too large to become an instant.
  EXPECT_FALSE(jobs[1].startedAt);
  EXPECT_FALSE(jobs[2].startedAt);
}

// The type must match exactly, including case, and plan_id must be a string. Unknown members such
// as y are ignored on reading and don't appear in what is written.
TEST(PlanCardRef, ReadsOnlyPlanCards) {
  EXPECT_EQ(PlanCardRef::tryParse(Json::parse(R"({"type": "plan", "plan_id": "x", "y": 1})")), PlanCardRef{"x"});
  EXPECT_FALSE(PlanCardRef::tryParse(Json::parse(R"({"type": "Plan", "plan_id": "x"})")));
  EXPECT_FALSE(PlanCardRef::tryParse(Json::parse(R"({"type": "plan", "plan_id": 5})")));
  EXPECT_EQ(PlanCardRef{"x"}.toJson().dump(), R"({"type":"plan","plan_id":"x"})");
}

}  // namespace
}  // namespace plimo
