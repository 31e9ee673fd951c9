/*
 * Pins down how JSON text is parsed, read member by member and written back. Parsing yields a
 * value or nothing, or throws in the variant made for that. Three families of readers then work on
 * an object: strict ones throw a FormatError naming the key, optional ones accept a missing or
 * null member but throw on a wrong kind, and tolerant ones fall back to a default. List readers
 * apply a reader to the entries and either report the position of a bad one or drop it.
 */
#include "app/kit/json_read.h"

#include <gtest/gtest.h>

#include <string>

namespace plimo::kit {
namespace {

// On a parse failure the test is marked as failed and goes on with a null value, so the caller
// needs no check of its own.
Json parse(std::string_view text) {
  std::optional<Json> value = parseJson(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(Json());
}

// The message of the FormatError that `read` throws, or "" when it throws nothing.
template <class Read>
std::string formatErrorOf(Read&& read) {
  // Only FormatError is caught; another exception type escapes and fails the test.
  try {
    read();
  } catch (const FormatError& e) {
    return e.what();
  }
  return "";
}

// ---- The integer rule -----------------------------------------------------------------------------

struct IntCase {
  // Raw JSON text, pasted unquoted into an object: `5.0` becomes {"n": 5.0}. A string case
  // therefore brings its own quotes.
  const char* json;
  std::optional<int64_t> expected;
};

// Holds no state; it only ties the test body to its IntCase parameters.
class IntegerRule : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntegerRule, OnlyIntegersWrittenAsIntegersWithinInt64Count) {
  const IntCase& c = GetParam();
  const Json obj = parse(std::string("{\"n\": ") + c.json + "}");
  const Json& v = obj["n"];

  EXPECT_EQ(isInt(v), c.expected.has_value());
  EXPECT_EQ(asInt(v), c.expected);
  // None of the cases is -7, so getting it back can only mean the default was used.
  EXPECT_EQ(intOr(obj, "n", -7), c.expected.value_or(-7));
  if (c.expected) {
    EXPECT_EQ(reqInt(obj, "n"), *c.expected);
    EXPECT_EQ(optInt(obj, "n"), c.expected);
  } else {
    EXPECT_EQ(formatErrorOf([&] { reqInt(obj, "n"); }), "n: expected integer");
    // The optional reader takes null for absent; every other non-integer is an error.
    EXPECT_EQ(formatErrorOf([&] { optInt(obj, "n"); }),
              v.is_null() ? "" : "n: expected integer");
  }
}

// 5.0, 1e3 and -0.0 are whole in value but refused for how they are written. The long numbers sit
// on both sides of the limits: INT64_MAX and INT64_MIN pass, one step beyond either fails, and so
// do the largest uint64 and the number after it. None may wrap or be rounded into range.
INSTANTIATE_TEST_SUITE_P(
    Numbers, IntegerRule,
    ::testing::Values(IntCase{"5", 5}, IntCase{"-5", -5}, IntCase{"0", 0}, IntCase{"5.0", std::nullopt},
                      IntCase{"1e3", std::nullopt}, IntCase{"-0.0", std::nullopt},
                      IntCase{"9223372036854775807", INT64_MAX},
                      IntCase{"-9223372036854775808", INT64_MIN},
                      IntCase{"9223372036854775808", std::nullopt},
                      IntCase{"18446744073709551615", std::nullopt},
                      IntCase{"18446744073709551616", std::nullopt},
                      IntCase{"-9223372036854775809", std::nullopt}, IntCase{"true", std::nullopt},
                      IntCase{"\"5\"", std::nullopt}, IntCase{"null", std::nullopt},
                      IntCase{"[5]", std::nullopt}));

TEST(JsonNumbers, NumberOrTakesAnyNumberAsDouble) {
  const Json obj = parse(R"({"i": 3, "f": 2.5, "big": 18446744073709551615, "s": "1", "b": true})");
  EXPECT_EQ(numberOr(obj, "i", 0), 3.0);
  EXPECT_EQ(numberOr(obj, "f", 0), 2.5);
  // A double cannot hold this number exactly. The C++ literal rounds the same way as the parsed
  // one, so the exact comparison holds.
  EXPECT_EQ(numberOr(obj, "big", 0), 18446744073709551615.0);
  EXPECT_EQ(numberOr(obj, "s", -1), -1.0);
  EXPECT_EQ(numberOr(obj, "b", -1), -1.0);
  EXPECT_EQ(numberOr(obj, "missing", 9), 9.0);
  EXPECT_EQ(reqNumber(obj, "f"), 2.5);
  EXPECT_EQ(formatErrorOf([&] { reqNumber(obj, "s"); }), "s: expected number");
}

// ---- Flags ----------------------------------------------------------------------------------------

TEST(JsonFlags, OnlyExactlyTrueCounts) {
  const Json obj = parse(R"({"t": true, "f": false, "one": 1, "s": "true", "n": null, "o": {}})");
  EXPECT_TRUE(flag(obj, "t"));
  for (const char* key : {"f", "one", "s", "n", "o", "missing"}) EXPECT_FALSE(flag(obj, key)) << key;
  // A list has no members, so "0" is not taken as an index to its first entry.
  EXPECT_FALSE(flag(Json::array({true}), "0"));
  // The 1 is not a bool, so the default true comes back; on the next line a real false wins over
  // the same default.
  EXPECT_TRUE(boolOr(obj, "one", true));
  EXPECT_FALSE(boolOr(obj, "f", true));
}

// ---- Strict readers name the key ------------------------------------------------------------------

struct StrictCase {
  // Shown when the case fails; `read` makes one reader call on the shared object, and its result,
  // where it matters, is checked inside the lambda.
  const char* name;
  std::function<void(const Json&)> read;
  const char* message;  // "" when the read succeeds
};

TEST(JsonStrict, WrongKindsThrowFormatErrorNamingTheKey) {
  // `list` holds an object and `obj` holds a list, so the two container readers each meet the
  // other's kind.
  const Json obj = parse(
      R"({"text": 5, "name": "Lan", "id": 7, "list": {}, "obj": [], "flag": 1, "none": null})");
  const std::vector<StrictCase> cases = {
      {"text as text", [](const Json& o) { reqString(o, "text"); }, "text: expected text"},
      {"name as text", [](const Json& o) { reqString(o, "name"); }, ""},
      {"missing text", [](const Json& o) { reqString(o, "gone"); }, "gone: expected text"},
      {"null text", [](const Json& o) { reqString(o, "none"); }, "none: expected text"},
      {"name as int", [](const Json& o) { reqInt(o, "name"); }, "name: expected integer"},
      {"id as int", [](const Json& o) { reqInt(o, "id"); }, ""},
      {"object as list", [](const Json& o) { reqArray(o, "list"); }, "list: expected list"},
      {"list as object", [](const Json& o) { reqObject(o, "obj"); }, "obj: expected object"},
      {"1 as bool", [](const Json& o) { reqBool(o, "flag"); }, "flag: expected true or false"},
      {"opt absent", [](const Json& o) { EXPECT_FALSE(optString(o, "gone")); }, ""},
      {"opt null", [](const Json& o) { EXPECT_FALSE(optString(o, "none")); }, ""},
      {"opt wrong", [](const Json& o) { optString(o, "text"); }, "text: expected text"},
      {"opt present", [](const Json& o) { EXPECT_EQ(optString(o, "name"), "Lan"); }, ""},
      {"opt object", [](const Json& o) { EXPECT_EQ(optObject(o, "none"), nullptr); }, ""},
      {"opt list wrong", [](const Json& o) { optArray(o, "list"); }, "list: expected list"},
      {"opt bool wrong", [](const Json& o) { optBool(o, "flag"); }, "flag: expected true or false"},
  };
  for (const StrictCase& c : cases) {
    EXPECT_EQ(formatErrorOf([&] { c.read(obj); }), c.message) << c.name;
  }
}

// Strict readers treat a list, text, number, null or bool like an object lacking the key: same
// message, no separate error about the outer value.
TEST(JsonStrict, ValueThatIsNotAnObjectHasNoMembers) {
  for (const char* text : {"[]", "\"x\"", "3", "null", "true"}) {
    const Json v = parse(text);
    EXPECT_EQ(member(v, "a"), nullptr) << text;
    EXPECT_EQ(formatErrorOf([&] { reqString(v, "a"); }), "a: expected text") << text;
    EXPECT_EQ(stringOr(v, "a", "d"), "d") << text;
    // The value itself has no key, so the caller supplies the label used in the message.
    EXPECT_EQ(formatErrorOf([&] { expectObject(v, "message"); }), "message: expected object") << text;
  }
}

TEST(JsonStrict, FormatErrorIsARuntimeError) {
  const Json obj = parse(R"({"a": 1})");
  // Code that catches std::runtime_error also handles malformed members.
  EXPECT_THROW(reqString(obj, "a"), std::runtime_error);
}

// ---- Tolerant readers -----------------------------------------------------------------------------

TEST(JsonTolerant, MistypedOrMissingMembersGiveTheDefault) {
  const Json obj = parse(R"({"s": "x", "n": 4, "f": 1.5, "null": null})");
  EXPECT_EQ(stringOr(obj, "s"), "x");
  EXPECT_EQ(stringOr(obj, "n", "d"), "d");
  EXPECT_EQ(stringOr(obj, "null", "d"), "d");
  EXPECT_EQ(stringOr(obj, "missing"), "");
  // 1.5 is not cut down to 1; a fraction counts as mistyped and gives the default 2.
  EXPECT_EQ(intOr(obj, "f", 2), 2);
  EXPECT_EQ(intOr(obj, "s", 2), 2);
  EXPECT_TRUE(hasValue(obj, "s"));
  EXPECT_FALSE(hasValue(obj, "null"));
  EXPECT_FALSE(hasValue(obj, "missing"));
}

// ---- Lists ----------------------------------------------------------------------------------------

struct Item {
  int64_t id;
  std::string text;
};

// Knows nothing of its place in a list: its errors name only the inner key, and the list reader
// puts the position in front. Braces evaluate left to right, so a bad id is reported before a bad
// text.
Item readItem(const Json& entry) {
  expectObject(entry, "item");
  return Item{reqInt(entry, "id"), reqString(entry, "text")};
}

TEST(JsonLists, StrictListNamesThePositionOfTheBadEntry) {
  const Json obj = parse(R"({"items": [{"id": 1, "text": "a"}, {"id": 2, "text": 3}]})");
  // Entry 0 passes; entry 1 has the number 3 as its text, so "text: expected text" gains the
  // prefix "items[1].".
  EXPECT_EQ(formatErrorOf([&] { reqList<Item>(obj, "items", readItem); }), "items[1].text: expected text");

  const Json ids = parse(R"({"ids": [1, 2.0]})");
  // 1 is accepted and 2.0 breaks the integer rule, hence index 1. Read as strings, the same list
  // already fails at index 0.
  EXPECT_EQ(formatErrorOf([&] { reqIntList(ids, "ids"); }), "ids[1]: expected integer");
  EXPECT_EQ(formatErrorOf([&] { reqStringList(ids, "ids"); }), "ids[0]: expected text");
  EXPECT_EQ(formatErrorOf([&] { reqIntList(ids, "gone"); }), "gone: expected list");
}

TEST(JsonLists, StrictListReadsEveryEntryInOrder) {
  const Json obj = parse(R"({"items": [{"id": 1, "text": "a"}, {"id": 2, "text": "b"}], "none": null})");
  std::vector<Item> items = reqList<Item>(obj, "items", readItem);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].id, 2);
  EXPECT_EQ(items[1].text, "b");
  // Null and missing both give an empty list here, not an error.
  EXPECT_TRUE(optList<Item>(obj, "none", readItem).empty());
  EXPECT_TRUE(optList<Item>(obj, "missing", readItem).empty());
}

TEST(JsonLists, TolerantListDropsBadEntriesAndKeepsTheRest) {
  const Json obj = parse(
      R"({"items": [{"id": 1, "text": "a"}, 7, {"id": "x"}, {"id": 3, "text": "c"}],
          "mixed": [1, "two", 3.0, 4, 9223372036854775808, "five"], "notList": {"a": 1}})");
  // readItem throws instead of returning nullopt, and listOr treats that as a bad entry too. 7
  // fails as no object and {"id": "x"} on its id, which leaves ids 1 and 3.
  std::vector<Item> items = listOr<Item>(obj, "items", [](const Json& e) -> std::optional<Item> {
    return readItem(e);
  });
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, 1);
  EXPECT_EQ(items[1].id, 3);
  // 3.0 is dropped for its form and 9223372036854775808 for exceeding int64 by one, so 1 and 4
  // remain.
  EXPECT_EQ(intListOr(obj, "mixed"), (std::vector<int64_t>{1, 4}));
  EXPECT_EQ(stringListOr(obj, "mixed"), (std::vector<std::string>{"two", "five"}));
  EXPECT_TRUE(intListOr(obj, "notList").empty());
  EXPECT_TRUE(stringListOr(obj, "missing").empty());
}

// ---- Parsing --------------------------------------------------------------------------------------

TEST(JsonParse, MalformedInputGivesNothingAndNeverThrows) {
  const std::vector<std::string> bad = {
      "",
      "{",
      "{\"a\":}",
      "[1,]",
      "{\"a\":1} x",
      "nul",
      "\"\xff\"",                       // invalid UTF-8 inside a string
      "\"\xed\xa0\x80\"",               // an encoded surrogate
      "1e400",                          // out of double range
      "{\"a\": 1 /* c */}",             // comments are not JSON
      std::string("{\"a\":\0}", 7),     // an embedded NUL
      "\"\\ud800\"",                    // an unpaired surrogate escape
  };
  for (const std::string& text : bad) {
    EXPECT_FALSE(parseJson(text).has_value()) << text;
    // Both entry points must agree on what is malformed; they differ only in how they report it.
    EXPECT_THROW(parseJsonOrThrow(text), FormatError) << text;
  }
}

TEST(JsonParse, NestingBeyondTheLimitIsRefusedWithoutExhaustingTheStack) {
  // nested(2) gives "[[]]", so `depth` is exactly the nesting level.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parseJson(nested(kMaxJsonDepth)).has_value());
  EXPECT_FALSE(parseJson(nested(kMaxJsonDepth + 1)).has_value());
  // A parser recursing once per bracket could overflow the stack on this input, so the limit must
  // stop it long before the end.
  EXPECT_FALSE(parseJson(nested(1'000'000)).has_value());
  EXPECT_FALSE(parseJson(std::string(1'000'000, '{')).has_value());
  EXPECT_FALSE(parseJson(nested(3), 2).has_value());
  EXPECT_THROW(parseJsonOrThrow(nested(kMaxJsonDepth + 1)), FormatError);
}

TEST(JsonParse, BracketsInsideStringsDoNotCountAsNesting) {
  // The real nesting is two, the object and the list in `b`, just within the limit of 2 passed
  // below. The escaped quote must not end the string, or the braces after it would count.
  const std::string text = "{\"a\": \"" + std::string(2000, '[') + "\\\"{{{\", \"b\": [1]}";
  std::optional<Json> value = parseJson(text, 2);
  ASSERT_TRUE(value.has_value());
  // 2000 brackets, one unescaped quote and three braces make 2004.
  EXPECT_EQ(stringOr(*value, "a").size(), 2004u);
}

TEST(JsonParse, ObjectsKeepTheirKeyOrder) {
  std::optional<Json> value = parseJsonObject(R"({"z": 1, "a": 2, "m": 3})");
  ASSERT_TRUE(value.has_value());
  // Sorted keys would give a, m, z.
  EXPECT_EQ(dumpJson(*value), R"({"z":1,"a":2,"m":3})");
  EXPECT_FALSE(parseJsonObject("[1]").has_value());
  EXPECT_FALSE(parseJsonObject("\"x\"").has_value());
}

TEST(JsonDump, InvalidUtf8IsReplacedInsteadOfThrowing) {
  Json obj = Json::object();
  // The literal is split because a hex escape would swallow the `b` as another digit. The lone
  // 0xff becomes U+FFFD, the bytes EF BF BD expected below.
  obj["t"] = std::string("a\xff" "b");
  EXPECT_EQ(dumpJson(obj), "{\"t\":\"a\xef\xbf\xbd" "b\"}");
  obj["t"] = "Tiếng Việt 👍";
  EXPECT_EQ(dumpJson(obj), "{\"t\":\"Tiếng Việt 👍\"}");
  // The indent is one space per level, and an empty list stays on one line.
  EXPECT_EQ(dumpJson(parse("[1,{\"a\":[]}]"), 1), "[\n 1,\n {\n  \"a\": []\n }\n]");
}

}  // namespace
}  // namespace plimo::kit
