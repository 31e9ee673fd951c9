/*
 * Keeps the rules that change how matching requests are answered, and the queue of requests those
 * rules have parked. A rule arrives as JSON, is checked in full by Rule::fromJson before RuleBook
 * stores it, and is then handed out by take, which uses up its count. HoldQueue is independent of
 * the book: it stores a callback for each parked item and runs it on release. There is no locking
 * here, so calls must not overlap between threads.
 */
#include "tools/dev_service/control.h"

#include <glib.h>

#include <algorithm>

namespace plimo::dev {
namespace {

[[noreturn]] void badRule(const std::string& why) { throw HttpError(400, "bad rule: " + why, "bad_rule"); }

// A missing or null key gives the fallback, which is not itself checked against the range. A
// fraction such as 1.5 is refused, not rounded.
int boundedInt(const Json& json, const char* key, int fallback, int low, int high) {
  auto found = json.find(key);
  if (found == json.end() || found->is_null()) return fallback;
  if (!found->is_number_integer()) badRule(std::string(key) + " must be an integer");
  int64_t value = found->get<int64_t>();
  // Compared as unsigned first, because a number past the int64_t range changes when converted:
  // 18446744073709551615 becomes -1 in value.
  if (found->is_number_unsigned() && found->get<uint64_t>() > uint64_t(high)) badRule(std::string(key) + " out of range");
  if (value < low || value > high) badRule(std::string(key) + " out of range");
  return static_cast<int>(value);
}

// Accepts an object or a list of pairs. The list form can repeat a name and keeps the order given,
// which an object cannot promise.
HeaderList readHeaders(const Json& json) {
  HeaderList headers;
  auto found = json.find("headers");
  if (found == json.end() || found->is_null()) return headers;
  if (found->is_object()) {
    for (const auto& [name, value] : found->items()) {
      if (!value.is_string()) badRule("header values must be texts");
      headers.emplace_back(name, value.get<std::string>());
    }
    return headers;
  }
  if (!found->is_array()) badRule("headers must be an object or a list of [name, value]");
  for (const Json& pair : *found) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      badRule("headers must be [name, value] pairs of texts");
    }
    headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return headers;
}

}  // namespace

// Greedy match that remembers just the latest "*". With "/a*c" and "/abcc", the star first takes
// nothing, then "b"; "c" matches but text is left over, so the star is widened to "bc" and the
// last "c" completes the match. The whole text must match, not a part of it.
bool globMatch(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    // Tested before the literal comparison, so a "*" in the pattern is a wildcard even where the
    // text has "*" too. There is no escape for it.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Let the latest star take one more character and retry what follows it. Earlier stars need
      // no retry, since the latest one can absorb whatever they would have given up.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars match nothing; any other pattern character left over means the text ended too
  // early.
  return p == pattern.size();
}

// Unknown keys are ignored. Where several body keys are present the later block wins: body_base64
// over body_text over body. content_type is read after them so that it can replace the type each
// of them sets.
Rule Rule::fromJson(const Json& json) {
  if (!json.is_object()) badRule("the rule must be an object");
  Rule rule;
  if (auto method = json.find("method"); method != json.end() && !method->is_null()) {
    if (!method->is_string() || method->get<std::string>().empty()) badRule("method must be a text");
    rule.method = method->get<std::string>();
  }
  auto path = json.find("path");
  if (path == json.end() || !path->is_string() || path->get<std::string>().empty()) badRule("path is required");
  rule.path = path->get<std::string>();
  rule.remaining = boundedInt(json, "times", 1, 0, 1000000);
  rule.hold = flag(json, "hold");
  rule.delayMs = boundedInt(json, "delay_ms", 0, 0, 3600000);
  rule.drop = flag(json, "drop");
  rule.dropAnswer = flag(json, "drop_answer");
  rule.answerDelayMs = boundedInt(json, "answer_delay_ms", 0, 0, 3600000);
  // Checked here so that status stays empty when it is missing or null; the fallback of 200 is
  // therefore never used.
  if (json.contains("status") && !json["status"].is_null()) {
    rule.status = static_cast<unsigned>(boundedInt(json, "status", 200, 100, 599));
  }
  rule.headers = readHeaders(json);
  // Joins the headers read above, so it must come after them: the assignment from readHeaders
  // would discard it. toJson shows it among the headers.
  if (auto retry = json.find("retry_after"); retry != json.end() && !retry->is_null()) {
    if (!retry->is_string()) badRule("retry_after must be a text");
    rule.headers.emplace_back("Retry-After", retry->get<std::string>());
  }
  // Unlike most optional keys, a null here is not the same as a missing key: it becomes the body.
  if (auto body = json.find("body"); body != json.end()) {
    rule.body = dumpJson(*body);
    rule.contentType = "application/json";
  }
  if (auto text = json.find("body_text"); text != json.end()) {
    if (!text->is_string()) badRule("body_text must be a text");
    rule.body = text->get<std::string>();
    rule.contentType = "text/plain; charset=utf-8";
  }
  if (auto bytes = json.find("body_base64"); bytes != json.end()) {
    if (!bytes->is_string()) badRule("body_base64 must be a text");
    gsize size = 0;
    guchar* decoded = g_base64_decode(bytes->get<std::string>().c_str(), &size);
    // The length is passed explicitly so that zero bytes inside the data survive. The string
    // copies the bytes, after which the GLib buffer is freed.
    rule.body = std::string(reinterpret_cast<const char*>(decoded), size);
    g_free(decoded);
    rule.binaryBody = true;
    rule.contentType = "application/octet-stream";
  }
  if (auto type = json.find("content_type"); type != json.end()) {
    if (!type->is_string()) badRule("content_type must be a text");
    rule.contentType = type->get<std::string>();
  }
  if (auto stream = json.find("stream"); stream != json.end() && !stream->is_null()) {
    if (!stream->is_object()) badRule("stream must be an object");
    StreamPlan plan;
    if (auto chunks = stream->find("chunks"); chunks != stream->end()) {
      if (!chunks->is_array()) badRule("stream.chunks must be a list of texts");
      for (const Json& chunk : *chunks) {
        if (!chunk.is_string()) badRule("stream.chunks must be a list of texts");
        plan.chunks.push_back(chunk.get<std::string>());
      }
    }
    plan.parts = boundedInt(*stream, "parts", 0, 0, 100000);
    plan.pauseMs = boundedInt(*stream, "pause_ms", 0, 0, 3600000);
    plan.repeat = boundedInt(*stream, "repeat", 1, 1, 100000);
    plan.holdEnd = flag(*stream, "hold_end");
    plan.dropEnd = flag(*stream, "drop_end");
    rule.stream = std::move(plan);
  }
  return rule;
}

Json Rule::toJson() const {
  Json json{{"id", id}, {"method", method}, {"path", path}, {"times", remaining},
            {"hold", hold}, {"delay_ms", delayMs}, {"drop", drop}};
  json["drop_answer"] = dropAnswer;
  json["answer_delay_ms"] = answerDelayMs;
  if (status) json["status"] = *status;
  Json headerList = Json::array();
  for (const auto& [name, value] : headers) headerList.push_back(Json::array({name, value}));
  json["headers"] = headerList;
  // Raw bytes may not be valid text for JSON, so they go out as base64. A body that was given as
  // JSON comes back as its text under body_text.
  if (body && binaryBody) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(body->data()), body->size());
    json["body_base64"] = std::string(encoded);
    g_free(encoded);
  } else if (body) {
    json["body_text"] = *body;
  }
  if (stream) {
    json["stream"] = Json{{"chunks", stream->chunks}, {"parts", stream->parts},
                          {"pause_ms", stream->pauseMs}, {"repeat", stream->repeat},
                          {"hold_end", stream->holdEnd}, {"drop_end", stream->dropEnd}};
  }
  return json;
}

bool Rule::matches(std::string_view requestMethod, std::string_view rawPath) const {
  if (method != "*" && method != requestMethod) return false;
  return globMatch(path, rawPath);
}

// Replaces whatever id the rule carried. Numbers start at 1 and are not reused, as neither remove
// nor clear sets the counter back.
int64_t RuleBook::add(Rule rule) {
  rule.id = _nextId++;
  _rules.push_back(std::move(rule));
  return _rules.back().id;
}

// Rules are tried in the order they were added, so an early broad pattern hides later, narrower
// ones until it is used up.
std::optional<Rule> RuleBook::take(std::string_view method, std::string_view rawPath) {
  for (auto it = _rules.begin(); it != _rules.end(); ++it) {
    if (!it->matches(method, rawPath)) continue;
    // Copied before the count changes, because erase destroys the stored rule. With times 2, the
    // first call returns a copy saying 2 and leaves 1; the second returns 1 and removes the rule.
    // A count of 0 skips the decrement, so such a rule stays.
    Rule used = *it;
    if (it->remaining > 0 && --it->remaining == 0) _rules.erase(it);
    return used;
  }
  return std::nullopt;
}

bool RuleBook::remove(int64_t id) {
  auto it = std::find_if(_rules.begin(), _rules.end(), [id](const Rule& rule) { return rule.id == id; });
  if (it == _rules.end()) return false;
  _rules.erase(it);
  return true;
}

Json RuleBook::list() const {
  Json list = Json::array();
  for (const Rule& rule : _rules) list.push_back(rule.toJson());
  return list;
}

void HoldQueue::hold(int64_t id, Json info, std::function<void()> resume) {
  // The id is written into the info as well, since list() shows the info alone and a caller needs
  // the id to release one entry.
  info["id"] = id;
  _entries.push_back(Entry{id, std::move(info), std::move(resume)});
}

int HoldQueue::release(std::optional<int64_t> id) {
  // Take the entries out first: a resumed request may be held again by a later rule.
  std::vector<Entry> released;
  for (auto it = _entries.begin(); it != _entries.end();) {
    // Without an id every entry matches. An id that is not in the queue releases nothing and the
    // result is 0.
    if (!id || it->id == *id) {
      released.push_back(std::move(*it));
      it = _entries.erase(it);
    } else {
      ++it;
    }
  }
  for (Entry& entry : released) entry.resume();
  return static_cast<int>(released.size());
}

Json HoldQueue::list() const {
  Json list = Json::array();
  for (const Entry& entry : _entries) list.push_back(entry.info);
  return list;
}

}  // namespace plimo::dev
