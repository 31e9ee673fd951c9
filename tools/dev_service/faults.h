#pragma once

// Faults drawn at random for the requests that match a method and path pattern: each matching
// request (that no rule took) meets a fault with the given rate, its kind drawn from the list, from a
// generator seeded by the test so that a failing run can be repeated.
//
// Kinds: "fail_5xx" (a 502, 503 or 504), "fail_429" (with a retry-after of one second), "drop" (the
// connection is cut before the request is carried out), "drop_answer" (carried out, then the
// connection is cut before the answer), "delay" (carried out after `delay_ms`), "late" (carried out
// at once, answered after `delay_ms`).

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tools/dev_service/control.h"
#include "tools/dev_service/http_types.h"

namespace plimo::dev {

struct Services;

class FaultPlan {
 public:
  // Reads the control body; throws HttpError 400 on a malformed plan.
  void set(const Json& body);
  void clear() { _on = false; }
  // The fault for this request, when it meets one.
  std::optional<Rule> draw(std::string_view method, std::string_view rawPath);
  Json toJson() const;

 private:
  bool _on = false;
  Rule _match;
  double _rate = 0;
  std::vector<std::string> _kinds;
  int _delayMs = 0;
  std::mt19937_64 _random;
  int64_t _drawn = 0;
  int64_t _faults = 0;
};

FaultPlan& faultsOf(Services& services);

}  // namespace plimo::dev
