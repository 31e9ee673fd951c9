/*
 * Parses JSON text into Json values and reads members out of them, either throwing FormatError or
 * falling back to a default. Text must pass a bracket-depth scan before nlohmann's parser sees it.
 * Member lookups share one function that treats a non-object as having no members, and strict and
 * tolerant readers share the same conversions, so they agree on what counts as an integer.
 * Optional strict readers rule out absent and null, then hand over to their required counterpart.
 * List readers apply a reader to each entry; the strict ones put the entry's position in front of
 * its error.
 */
#include "app/kit/json_read.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace plimo::kit {

namespace {

// The deepest bracket nesting outside of strings. For valid JSON this is exactly the nesting depth of
// the value; for malformed text the parser refuses it anyway. Scanning first keeps hostile nesting
// away from every recursive consumer of the parsed value.
bool nestingWithin(std::string_view text, int maxDepth) {
  // Brackets inside text do not count: in {"a":"[["} only the brace does, so the depth is 1.
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        // A depth equal to the limit passes: with maxDepth 2, [[1]] goes on to the parser and
        // [[[1]]] is refused.
        if (++depth > maxDepth) return false;
        break;
      case ']':
      case '}':
        // Unmatched closing brackets can take this below zero; such text is malformed, and the
        // parser refuses it.
        --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

[[noreturn]] void fail(std::string_view key, std::string_view expected) {
  std::string text;
  // 11 is the length of ": expected ".
  text.reserve(key.size() + expected.size() + 11);
  text.append(key).append(": expected ").append(expected);
  throw FormatError(text);
}

}  // namespace

// ---- Parsing and writing --------------------------------------------------------------------------

std::optional<Json> parseJson(std::string_view text, int maxDepth) {
  if (!nestingWithin(text, maxDepth)) return std::nullopt;
  try {
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true,
                             /*ignore_comments=*/false);
    return value;
  } catch (const nlohmann::json::exception&) {
    // Only nlohmann's own exceptions become nullopt; others, such as std::bad_alloc, pass through
    // to the caller.
    return std::nullopt;
  }
}

Json parseJsonOrThrow(std::string_view text, int maxDepth) {
  if (!nestingWithin(text, maxDepth)) throw FormatError("malformed JSON: nested too deeply");
  try {
    return Json::parse(text.begin(), text.end(), nullptr, true, false);
  } catch (const nlohmann::json::exception& e) {
    throw FormatError(std::string("malformed JSON: ") + e.what());
  }
}

std::optional<Json> parseJsonObject(std::string_view text, int maxDepth) {
  std::optional<Json> value = parseJson(text, maxDepth);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

std::string dumpJson(const Json& value, int indent) {
  return value.dump(indent, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

// ---- Kinds ----------------------------------------------------------------------------------------

bool isInt(const Json& v) {
  // nlohmann's parser stores non-negative integers as unsigned, and is_number_integer() is true
  // for those as well, so the upper limit has to be checked before that test. Otherwise
  // 9223372036854775808 would count as an integer.
  if (v.is_number_unsigned()) {
    return v.get_ref<const Json::number_unsigned_t&>() <=
           static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  }
  return v.is_number_integer();
}

bool isNumber(const Json& v) { return v.is_number(); }
bool isString(const Json& v) { return v.is_string(); }
bool isObject(const Json& v) { return v.is_object(); }
bool isArray(const Json& v) { return v.is_array(); }
bool isBool(const Json& v) { return v.is_boolean(); }
// The kind test must come first, because get_ref throws for a value that is not a boolean.
bool isTrue(const Json& v) { return v.is_boolean() && v.get_ref<const Json::boolean_t&>(); }

std::optional<int64_t> asInt(const Json& v) {
  if (!isInt(v)) return std::nullopt;
  // isInt has already held the value to INT64_MAX, so the cast keeps it unchanged.
  if (v.is_number_unsigned()) {
    return static_cast<int64_t>(v.get_ref<const Json::number_unsigned_t&>());
  }
  return v.get_ref<const Json::number_integer_t&>();
}

std::optional<double> asNumber(const Json& v) {
  if (v.is_number_float()) return v.get_ref<const Json::number_float_t&>();
  // Unlike asInt, this accepts unsigned values above INT64_MAX. Integers beyond 2^53 may be
  // rounded: 9007199254740993 becomes 9007199254740992.
  if (v.is_number_unsigned()) {
    return static_cast<double>(v.get_ref<const Json::number_unsigned_t&>());
  }
  if (v.is_number_integer()) return static_cast<double>(v.get_ref<const Json::number_integer_t&>());
  return std::nullopt;
}

std::optional<std::string> asString(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get_ref<const Json::string_t&>();
}

std::optional<bool> asBool(const Json& v) {
  if (!v.is_boolean()) return std::nullopt;
  return v.get_ref<const Json::boolean_t&>();
}

const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  // ordered_json keeps members in a vector; a linear scan is what find() does as well, and it avoids
  // building a std::string for every lookup.
  for (const auto& entry : obj.get_ref<const Json::object_t&>()) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

bool hasValue(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v != nullptr && !v->is_null();
}

// ---- Strict ---------------------------------------------------------------------------------------

std::string reqString(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (v == nullptr || !v->is_string()) fail(key, "text");
  return v->get_ref<const Json::string_t&>();
}

int64_t reqInt(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  // An absent member and one of the wrong kind both end as nullopt here, so they raise the same
  // error.
  std::optional<int64_t> value = v ? asInt(*v) : std::nullopt;
  if (!value) fail(key, "integer");
  return *value;
}

double reqNumber(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  std::optional<double> value = v ? asNumber(*v) : std::nullopt;
  if (!value) fail(key, "number");
  return *value;
}

bool reqBool(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (v == nullptr || !v->is_boolean()) fail(key, "true or false");
  return v->get_ref<const Json::boolean_t&>();
}

// The result refers into `obj` and is no copy: a reference taken from a temporary dangles once
// that statement ends.
const Json& reqObject(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (v == nullptr || !v->is_object()) fail(key, "object");
  return *v;
}

const Json& reqArray(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (v == nullptr || !v->is_array()) fail(key, "list");
  return *v;
}

std::optional<std::string> optString(const Json& obj, std::string_view key) {
  // Null has to be ruled out here, since reqString would throw on it; a value of another kind
  // still reaches it and throws.
  if (!hasValue(obj, key)) return std::nullopt;
  return reqString(obj, key);
}

std::optional<int64_t> optInt(const Json& obj, std::string_view key) {
  if (!hasValue(obj, key)) return std::nullopt;
  return reqInt(obj, key);
}

std::optional<double> optNumber(const Json& obj, std::string_view key) {
  if (!hasValue(obj, key)) return std::nullopt;
  return reqNumber(obj, key);
}

std::optional<bool> optBool(const Json& obj, std::string_view key) {
  if (!hasValue(obj, key)) return std::nullopt;
  return reqBool(obj, key);
}

const Json* optObject(const Json& obj, std::string_view key) {
  if (!hasValue(obj, key)) return nullptr;
  // Points at the member inside `obj`, so it becomes invalid when `obj` is destroyed or changed.
  return &reqObject(obj, key);
}

const Json* optArray(const Json& obj, std::string_view key) {
  if (!hasValue(obj, key)) return nullptr;
  return &reqArray(obj, key);
}

const Json& expectObject(const Json& v, std::string_view what) {
  // `what` takes the place of the key in the message, for values that were not looked up by one.
  if (!v.is_object()) fail(what, "object");
  return v;
}

// ---- Tolerant -------------------------------------------------------------------------------------

bool flag(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v != nullptr && isTrue(*v);
}

std::string stringOr(const Json& obj, std::string_view key, std::string_view fallback) {
  const Json* v = member(obj, key);
  // A null member is not text and gives the fallback, just as an absent one does; empty text is
  // returned as it is.
  if (v != nullptr && v->is_string()) return v->get_ref<const Json::string_t&>();
  return std::string(fallback);
}

int64_t intOr(const Json& obj, std::string_view key, int64_t fallback) {
  const Json* v = member(obj, key);
  std::optional<int64_t> value = v ? asInt(*v) : std::nullopt;
  // A member written as 5.0 gives the fallback and not 5, because asInt goes by how the number was
  // written.
  return value.value_or(fallback);
}

double numberOr(const Json& obj, std::string_view key, double fallback) {
  const Json* v = member(obj, key);
  std::optional<double> value = v ? asNumber(*v) : std::nullopt;
  return value.value_or(fallback);
}

bool boolOr(const Json& obj, std::string_view key, bool fallback) {
  const Json* v = member(obj, key);
  std::optional<bool> value = v ? asBool(*v) : std::nullopt;
  return value.value_or(fallback);
}

// ---- Lists ----------------------------------------------------------------------------------------

namespace json_detail {

// Nested lists build up a path as the error travels outward: an inner "b[2]: expected text",
// caught at entry 1 of "a", becomes "a[1].b[2]: expected text".
void rethrowAt(std::string_view key, size_t index, const FormatError& inner) {
  std::string text(key);
  text.append("[").append(std::to_string(index)).append("]");
  // A view into the message of `inner`, valid while the caller's handler holds that exception; the
  // text is copied before the new one is thrown.
  std::string_view innerText = inner.what();
  // Entry readers that name no key ("expected text") read better without a doubled separator.
  text.append(innerText.rfind("expected ", 0) == 0 ? ": " : ".").append(innerText);
  throw FormatError(text);
}

}  // namespace json_detail

std::vector<std::string> reqStringList(const Json& obj, std::string_view key) {
  return reqList<std::string>(obj, key, [](const Json& entry) {
    // Names no key, because reqList catches this and puts the key and position in front.
    if (!entry.is_string()) throw FormatError("expected text");
    return entry.get<std::string>();
  });
}

std::vector<int64_t> reqIntList(const Json& obj, std::string_view key) {
  return reqList<int64_t>(obj, key, [](const Json& entry) {
    std::optional<int64_t> value = asInt(entry);
    if (!value) throw FormatError("expected integer");
    return *value;
  });
}

std::vector<std::string> stringListOr(const Json& obj, std::string_view key) {
  // A nullopt from asString makes listOr skip the entry, so later ones move up: ["a", 5, "b"]
  // gives "a" and "b", and indexes no longer match the source list.
  return listOr<std::string>(obj, key, [](const Json& entry) { return asString(entry); });
}

std::vector<int64_t> intListOr(const Json& obj, std::string_view key) {
  return listOr<int64_t>(obj, key, [](const Json& entry) { return asInt(entry); });
}

const Json& memberOrNull(const Json& obj, std::string_view key) {
  // One shared null lets a reference be returned even when nothing is found. That reference does
  // not depend on `obj`, while a found member's does.
  static const Json kNull;
  const Json* found = member(obj, key);
  return found ? *found : kNull;
}

int64_t truncatedInt(const Json& value) {
  // Integers are taken whole before the detour through double, which would round large ones.
  if (std::optional<int64_t> whole = asInt(value)) return *whole;
  std::optional<double> number = asNumber(value);
  if (!number || std::isnan(*number)) return 0;
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  // Both limits must be tested before the cast, because converting a double outside the int64
  // range is undefined behaviour. The unsigned 9223372036854775808 fails asInt, arrives here as
  // exactly 2^63 and gives INT64_MAX; -2.7 passes both tests and becomes -2.
  if (*number >= kLimit) return INT64_MAX;
  if (*number <= -kLimit) return INT64_MIN;
  return static_cast<int64_t>(std::trunc(*number));
}

std::optional<double> finiteNumber(const Json& value) {
  std::optional<double> number = asNumber(value);
  // Parsed text yields no infinity or NaN, but a Json value built in code can hold them.
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

std::optional<int64_t> intWithin(const Json& value, int64_t low, int64_t high) {
  std::optional<int64_t> whole = asInt(value);
  if (!whole || *whole < low || *whole > high) return std::nullopt;
  return whole;
}

std::optional<int64_t> presentIntWithin(const Json& obj, std::string_view key, int64_t high, bool& ok) {
  const Json* value = member(obj, key);
  if (value == nullptr) return std::nullopt;
  std::optional<int64_t> number = intWithin(*value, 0, high);
  // `ok` is cleared here and never set to true, so a caller can set it once and collect the
  // outcome of several reads. The nullopt alone does not tell an absent member from a malformed
  // one.
  if (!number) ok = false;
  return number;
}

}  // namespace plimo::kit
