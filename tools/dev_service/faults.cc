/*
 * Turns a plan received as JSON into random faults, each expressed as an ordinary control rule.
 * set() checks and stores the plan and reseeds the generator, then draw() decides request by
 * request whether a fault applies and which. Results repeat only if the matching requests come in
 * the same order, because all draws share one generator.
 */
#include "tools/dev_service/faults.h"

#include "tools/dev_service/model.h"
#include "tools/dev_service/services.h"

namespace plimo::dev {
namespace {

// draw() treats whatever it does not name as "late", so a new kind needs a branch there as well as
// an entry here.
const std::vector<std::string> kKnownKinds = {"fail_5xx", "fail_429", "drop", "drop_answer", "delay", "late"};

[[noreturn]] void badPlan(const std::string& why) { throw HttpError(400, why, "bad_request"); }

}  // namespace

FaultPlan& faultsOf(Services& services) { return services.model.extra<FaultPlan>(); }

void FaultPlan::set(const Json& body) {
  if (!body.is_object()) badPlan("the plan must be an object");
  Rule match;
  auto path = body.find("path");
  if (path == body.end() || !path->is_string() || path->get<std::string>().empty()) badPlan("path is required");
  match.path = path->get<std::string>();
  if (auto method = body.find("method"); method != body.end() && method->is_string()) match.method = *method;
  auto rate = body.find("rate");
  if (rate == body.end() || !rate->is_number() || *rate < 0 || *rate > 1) badPlan("rate must be from 0 to 1");
  std::vector<std::string> kinds;
  auto list = body.find("kinds");
  if (list == body.end() || !list->is_array() || list->empty()) badPlan("kinds must be a list");
  for (const Json& kind : *list) {
    if (!kind.is_string() || std::find(kKnownKinds.begin(), kKnownKinds.end(), kind.get<std::string>()) == kKnownKinds.end()) {
      badPlan("unknown fault kind");
    }
    // Duplicates are kept and act as weights: "drop", "drop", "delay" makes two faults in three a
    // drop.
    kinds.push_back(kind.get<std::string>());
  }
  auto seed = body.find("seed");
  if (seed == body.end() || !seed->is_number_integer()) badPlan("seed must be a whole number");
  int delay = 0;
  if (auto d = body.find("delay_ms"); d != body.end()) {
    if (!d->is_number_integer() || *d < 0 || *d > 60000) badPlan("delay_ms must be from 0 to 60000");
    delay = d->get<int>();
  }
  // Nothing is stored until the whole plan has passed, so a malformed one leaves the running plan
  // and its counters untouched.
  _match = std::move(match);
  _rate = rate->get<double>();
  _kinds = std::move(kinds);
  _delayMs = delay;
  _random.seed(seed->get<uint64_t>());
  _drawn = 0;
  _faults = 0;
  _on = true;
}

std::optional<Rule> FaultPlan::draw(std::string_view method, std::string_view rawPath) {
  // Requests that do not match take no number from the generator and so do not shift the sequence.
  if (!_on || !_match.matches(method, rawPath)) return std::nullopt;
  ++_drawn;
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  // The draw lies in [0, 1), so a rate of 0 never faults and a rate of 1 always does.
  if (chance(_random) >= _rate) return std::nullopt;
  ++_faults;
  const std::string& kind = _kinds[std::uniform_int_distribution<size_t>(0, _kinds.size() - 1)(_random)];
  Rule rule;
  rule.method = _match.method;
  rule.path = _match.path;
  rule.contentType = "application/json";
  if (kind == "fail_5xx") {
    static const unsigned kStatuses[] = {502, 503, 504};
    // A rule with a status is answered without running the route.
    rule.status = kStatuses[std::uniform_int_distribution<int>(0, 2)(_random)];
    rule.body = dumpJson(Json{{"error", "Máy chủ đang bận."}});
  } else if (kind == "fail_429") {
    rule.status = 429;
    rule.headers.emplace_back("Retry-After", "1");
    rule.body = dumpJson(Json{{"error", "Quá nhiều yêu cầu."}, {"code", "rate_limited"}});
  } else if (kind == "drop") {
    rule.drop = true;
  } else if (kind == "drop_answer") {
    rule.dropAnswer = true;
  } else if (kind == "delay") {
    rule.delayMs = _delayMs;
  } else {
    rule.answerDelayMs = _delayMs;
  }
  return rule;
}

// "drawn" counts the matching requests and "faults" those that met one; both start again at 0 with
// each set().
Json FaultPlan::toJson() const {
  return Json{{"on", _on}, {"path", _match.path}, {"method", _match.method}, {"rate", _rate},
              {"kinds", _kinds}, {"delay_ms", _delayMs}, {"drawn", _drawn}, {"faults", _faults}};
}

}  // namespace plimo::dev
