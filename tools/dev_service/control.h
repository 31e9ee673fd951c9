#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/dev_service/http_types.h"

namespace plimo::dev {

// A body delivered in pieces: the headers go out at once, then each chunk after `pauseMs`.
struct StreamPlan {
  std::vector<std::string> chunks;
  // With no chunks given, the answer's own body is cut into this many pieces (at least one; an
  // empty body gives none).
  int parts = 0;
  int pauseMs = 0;
  // The chunks (given or cut) go out this many times over, without copies: a large body from a
  // small rule.
  int repeat = 1;
  // After the last chunk the body stays open until released (GET /_control/held lists it).
  bool holdEnd = false;
  // Instead of ending the body, cut the connection (after the release, with holdEnd): a
  // transport failure in the middle of a body.
  bool dropEnd = false;
};

// What to do with the next request(s) matching a method and a path pattern. The steps run in
// order: hold until released, wait `delayMs`, then drop the connection, or answer with `status`
// (instead of the route), or let the route answer; `headers` are added to whatever answer goes
// out and `stream` changes how its body is delivered.
struct Rule {
  int64_t id = 0;
  std::string method = "*";
  // Matched against the raw path without the query; "*" matches any run of characters.
  std::string path;
  // How many requests it still applies to; 0 means every match until the rule is removed.
  int remaining = 1;
  bool hold = false;
  int delayMs = 0;
  bool drop = false;
  // The route carries the request out, then the connection is cut before the answer leaves.
  bool dropAnswer = false;
  // The route carries the request out at once; its answer leaves this much later.
  int answerDelayMs = 0;
  std::optional<unsigned> status;
  std::optional<std::string> body;
  // The body came as base64 ("body_base64"): any bytes, a picture for one.
  bool binaryBody = false;
  std::string contentType;
  HeaderList headers;
  std::optional<StreamPlan> stream;

  // Reads the control body; throws HttpError 400 on a malformed rule.
  static Rule fromJson(const Json& json);
  Json toJson() const;
  bool matches(std::string_view method, std::string_view rawPath) const;
};

bool globMatch(std::string_view pattern, std::string_view text);

class RuleBook {
 public:
  int64_t add(Rule rule);
  // The first matching rule, counted as used once.
  std::optional<Rule> take(std::string_view method, std::string_view rawPath);
  bool remove(int64_t id);
  void clear() { _rules.clear(); }
  Json list() const;

 private:
  int64_t _nextId = 1;
  std::vector<Rule> _rules;
};

// Requests (or open bodies) parked by a rule until a test releases them.
class HoldQueue {
 public:
  void hold(int64_t id, Json info, std::function<void()> resume);
  // Releases one entry, or every entry when `id` is none; returns how many were released.
  int release(std::optional<int64_t> id);
  Json list() const;
  size_t size() const { return _entries.size(); }

 private:
  struct Entry {
    int64_t id;
    Json info;
    std::function<void()> resume;
  };
  std::vector<Entry> _entries;
};

}  // namespace plimo::dev
