#pragma once

// Reading JSON from outside (server answers, socket frames, stored files).
//
// Two families of readers:
//  - strict (`req*`, `opt*`): a member of the wrong kind throws `plimo::FormatError` whose text starts
//    with the key, e.g. {"text": 5} read with reqString(obj, "text") throws "text: expected text";
//  - tolerant (`*Or`, `flag`, `*ListOr`): never throw; a missing or mistyped member gives the default.
//
// The integer rule, everywhere: a number is an integer only when it was written as an integer and fits
// int64 (nlohmann number_integer, or number_unsigned <= INT64_MAX). 5.0, 1e3 and
// 9223372036854775808 are not integers. A flag counts only when it is exactly `true`.
//
// Every reader accepts any Json as `obj`; a value that is not an object has no members (strict readers
// then report the key as missing).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/kit/format_error.h"

namespace plimo {

// The one JSON type of the project: objects keep their key order, so writers control the order of keys.
using Json = nlohmann::ordered_json;

}  // namespace plimo

namespace plimo::kit {

// Deeper nesting is refused by parseJson: readers and dump() recurse, hostile input must not exhaust
// the stack.
inline constexpr int kMaxJsonDepth = 512;

// ---- Parsing and writing --------------------------------------------------------------------------

// Parses JSON text. Malformed text, invalid UTF-8, numbers out of double range, trailing garbage and
// nesting deeper than `maxDepth` give nullopt; never throws a nlohmann exception.
std::optional<Json> parseJson(std::string_view text, int maxDepth = kMaxJsonDepth);

// As parseJson, but a failure throws FormatError("malformed JSON: <reason>").
Json parseJsonOrThrow(std::string_view text, int maxDepth = kMaxJsonDepth);

// parseJson that also requires an object at the top; anything else gives nullopt.
std::optional<Json> parseJsonObject(std::string_view text, int maxDepth = kMaxJsonDepth);

// Compact JSON text (indent < 0) or indented. Never throws: text members holding invalid UTF-8 are
// written with U+FFFD in place of the bad bytes (nlohmann's plain dump() throws on them).
std::string dumpJson(const Json& value, int indent = -1);

// ---- Kinds of one value ---------------------------------------------------------------------------

bool isInt(const Json& v);     // the integer rule above
bool isNumber(const Json& v);  // any number: integer, unsigned or real
bool isString(const Json& v);
bool isObject(const Json& v);
bool isArray(const Json& v);
bool isBool(const Json& v);
bool isTrue(const Json& v);  // exactly `true`

std::optional<int64_t> asInt(const Json& v);          // nullopt unless isInt
std::optional<double> asNumber(const Json& v);        // any number as double
std::optional<std::string> asString(const Json& v);   // nullopt unless text
std::optional<bool> asBool(const Json& v);            // nullopt unless true or false

// The member `key` of `obj`, or nullptr when `obj` is not an object or has no such key.
// The pointer lives as long as `obj` is not modified.
const Json* member(const Json& obj, std::string_view key);

// True when `obj` is an object that has `key` with a value other than null.
bool hasValue(const Json& obj, std::string_view key);

// ---- Strict readers: throw FormatError("<key>: expected <kind>") --------------------------------

// Required: absent, null or another kind throws.
std::string reqString(const Json& obj, std::string_view key);            // "<key>: expected text"
int64_t reqInt(const Json& obj, std::string_view key);                   // "<key>: expected integer"
double reqNumber(const Json& obj, std::string_view key);                 // "<key>: expected number"
bool reqBool(const Json& obj, std::string_view key);                     // "<key>: expected true or false"
const Json& reqObject(const Json& obj, std::string_view key);            // "<key>: expected object"
const Json& reqArray(const Json& obj, std::string_view key);             // "<key>: expected list"

// Optional: absent or null gives nullopt / nullptr; present with another kind throws.
std::optional<std::string> optString(const Json& obj, std::string_view key);
std::optional<int64_t> optInt(const Json& obj, std::string_view key);
std::optional<double> optNumber(const Json& obj, std::string_view key);
std::optional<bool> optBool(const Json& obj, std::string_view key);
const Json* optObject(const Json& obj, std::string_view key);
const Json* optArray(const Json& obj, std::string_view key);

// Throws FormatError("<what>: expected object") unless `v` is an object; returns `v`.
const Json& expectObject(const Json& v, std::string_view what);

// ---- Tolerant readers: never throw --------------------------------------------------------------

// True only when the member is exactly `true`.
bool flag(const Json& obj, std::string_view key);

std::string stringOr(const Json& obj, std::string_view key, std::string_view fallback = {});
int64_t intOr(const Json& obj, std::string_view key, int64_t fallback);
// Any number (integer or real) as double.
double numberOr(const Json& obj, std::string_view key, double fallback);
// True or false when the member is a boolean, else the fallback.
bool boolOr(const Json& obj, std::string_view key, bool fallback);

// ---- Lists ----------------------------------------------------------------------------------------

// Strict: the member must be a list (absent/null/other → FormatError "<key>: expected list"), and
// every entry is read by `read`, which may throw FormatError; the error is re-thrown with the position
// in front: an entry error "text: expected text" becomes "<key>[3].text: expected text", one that names
// no key ("expected integer") becomes "<key>[3]: expected integer". `read` gets the entry.
template <class T, class Read>
std::vector<T> reqList(const Json& obj, std::string_view key, Read&& read);

// Strict, but an absent or null member gives an empty list.
template <class T, class Read>
std::vector<T> optList(const Json& obj, std::string_view key, Read&& read);

// Tolerant: a member that is not a list gives an empty list. `read` returns std::optional<T>; entries
// for which it returns nullopt or throws FormatError are dropped.
template <class T, class Read>
std::vector<T> listOr(const Json& obj, std::string_view key, Read&& read);

// Strict lists of plain values ("<key>[i]: expected text" / "expected integer").
std::vector<std::string> reqStringList(const Json& obj, std::string_view key);
std::vector<int64_t> reqIntList(const Json& obj, std::string_view key);

// Tolerant lists of plain values: a non-list gives empty, entries of another kind are dropped.
std::vector<std::string> stringListOr(const Json& obj, std::string_view key);
std::vector<int64_t> intListOr(const Json& obj, std::string_view key);

// ---- Template definitions -------------------------------------------------------------------------

namespace json_detail {
[[noreturn]] void rethrowAt(std::string_view key, size_t index, const FormatError& inner);
}

template <class T, class Read>
std::vector<T> reqList(const Json& obj, std::string_view key, Read&& read) {
  const Json& list = reqArray(obj, key);
  std::vector<T> out;
  out.reserve(list.size());
  size_t index = 0;
  for (const Json& entry : list) {
    try {
      out.push_back(std::invoke(read, entry));
    } catch (const FormatError& e) {
      json_detail::rethrowAt(key, index, e);
    }
    ++index;
  }
  return out;
}

template <class T, class Read>
std::vector<T> optList(const Json& obj, std::string_view key, Read&& read) {
  if (!hasValue(obj, key)) return {};
  return reqList<T>(obj, key, std::forward<Read>(read));
}

template <class T, class Read>
std::vector<T> listOr(const Json& obj, std::string_view key, Read&& read) {
  const Json* list = member(obj, key);
  std::vector<T> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& entry : *list) {
    try {
      std::optional<T> value = std::invoke(read, entry);
      if (value) out.push_back(std::move(*value));
    } catch (const FormatError&) {
      // A malformed entry is dropped; the rest of the list stays.
    }
  }
  return out;
}

// ---- Value rules that several records share

// The member `key` of `obj`, or null when `obj` is not an object or has no such key.
const Json& memberOrNull(const Json& obj, std::string_view key);

// An integer stays itself; another number is cut toward zero, a huge one held to the int64 range;
// anything else gives 0.
int64_t truncatedInt(const Json& value);

// Any finite JSON number as a real number; anything else (absent, null, text, a flag) gives none.
std::optional<double> finiteNumber(const Json& value);

// An integer (by the integer rule) from `low` to `high` inclusive, else none.
std::optional<int64_t> intWithin(const Json& value, int64_t low, int64_t high);

// A member that may be absent but, once present, must be an integer from 0 to `high` (a present null
// is malformed too). Absent gives none; a malformed member gives none and sets `ok` to false.
std::optional<int64_t> presentIntWithin(const Json& obj, std::string_view key, int64_t high, bool& ok);

}  // namespace plimo::kit
