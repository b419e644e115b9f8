/*
 * Tests JSON parsing, the descriptions of found values that type-error texts quote, and
 * read_record, which reads a record from either an object or an array. read_pair builds a
 * two-field record on read_record, with callbacks that store each field in a local Pair as it is
 * read. The tests pin exact error texts, check that repeats of known fields are refused while
 * unknown keys are skipped whole, and time reading against a baseline of the same size in thread
 * CPU time to show the cost stays linear in the number of keys.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>

#include "base/json_read.hpp"

namespace talvenor {
namespace {

TEST(DescribeJson, NamesWhatWasFound) {
  // A whole number too large for 64 bits is described as floating point with its rounded digits;
  // whole-valued floats, 1e3 among them, keep a ".0"; strings are quoted with their escapes kept.
  const std::pair<const char*, const char*> cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"7", "integer `7`"},
      {"-3", "integer `-3`"},
      {"1.5", "floating point `1.5`"},
      {"2.0", "floating point `2.0`"},
      {"1e3", "floating point `1000.0`"},
      {"18446744073709551616", "floating point `18446744073709552000.0`"},
      {R"("a\"b\\c\n")", R"(string "a\"b\\c\n")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& [text, described] : cases) {
    auto value = parse_json(text);
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(describe_json(*value), described) << text;
  }
}

TEST(ParseJson, RefusesWhatTheFilesMustNotHold) {
  // Text after the value, empty input and a leading byte-order mark are each refused; nesting is
  // capped, so 129 opening brackets fail while 128 read.
  const std::pair<std::string, const char*> cases[] = {
      {"{} x", "trailing characters"},
      {"", "EOF while parsing a value"},
      {"\xEF\xBB\xBF{}", "expected value"},
      {std::string(129, '[') + std::string(129, ']'), "recursion limit exceeded"},
  };
  for (const auto& [text, error] : cases) {
    auto value = parse_json(text);
    ASSERT_FALSE(value) << text;
    EXPECT_EQ(value.error(), error) << text;
  }
  EXPECT_TRUE(parse_json(std::string(128, '[') + std::string(128, ']')));
  EXPECT_TRUE(parse_json(" \t\r\n{}\n "));
}

// flag defaults to false, which a record without flag keeps.
struct Pair {
  std::string name;
  bool flag = false;
};

// After the expected-type and expected-length texts comes one entry per field: name has both flags
// set and flag has neither. The tests show a record without name fails and one without flag keeps
// the default. Each callback reads its value and stores it, and a callback's failure becomes the
// record's failure.
Result<Pair> read_pair(const Json& value) {
  Pair pair;
  auto ok = read_record(value, "struct Pair", "struct Pair with 2 elements",
                        {{"name", true, true,
                          [&](const Json& v) -> Result<void> {
                            auto text = read_string(v);
                            if (!text) return fail(text.error());
                            pair.name = *text;
                            return {};
                          }},
                         {"flag", false, false, [&](const Json& v) -> Result<void> {
                            auto flag = read_bool(v);
                            if (!flag) return fail(flag.error());
                            pair.flag = *flag;
                            return {};
                          }}});
  if (!ok) return fail(ok.error());
  return pair;
}

TEST(ReadRecord, ObjectAndArrayForms) {
  // Members are checked in order, so in {"name": 1, "name": "b"} the first name's type error is
  // reported before its repeat is seen; in array form, [] fails on length and a third element
  // counts as trailing.
  const std::pair<const char*, const char*> failures[] = {
      {R"({"flag": true})", "missing field `name`"},
      {R"({"name": "a", "name": "b"})", "duplicate field `name`"},
      {R"({"name": 1, "name": "b"})", "invalid type: integer `1`, expected a string"},
      {R"({"name": "a", "flag": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"([])", "invalid length 0, expected struct Pair with 2 elements"},
      {R"(["a", true, 3])", "trailing characters"},
      {R"("a")", "invalid type: string \"a\", expected struct Pair"},
  };
  for (const auto& [text, error] : failures) {
    auto value = parse_json(text);
    ASSERT_TRUE(value) << text;
    auto pair = read_pair(*value);
    ASSERT_FALSE(pair) << text;
    EXPECT_EQ(pair.error(), error) << text;
  }
  // Unknown keys are skipped even when repeated or holding repeats of their own; only known fields
  // are checked for duplicates.
  auto skipped = read_pair(*parse_json(R"({"other": {"x": 1, "x": 2}, "other": 3, "name": "a"})"));
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_EQ(skipped->name, "a");
  // The array form fills fields by position, so a one-element array sets name and leaves flag at
  // its default.
  auto array = read_pair(*parse_json(R"(["b"])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->name, "b");
  EXPECT_FALSE(array->flag);
}

// Uses the calling thread's CPU time, so time spent waiting and other threads' work are not
// counted.
std::chrono::nanoseconds cpu_time() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Settings files, manifests and call arguments may carry any number of keys the launcher does
// not know; reading must stay linear in the input, with every reader text unchanged. Each case
// is measured against the same keys spread over one-key objects of an array, read the same way:
// text of the same size, so that the machine's load and its caches weigh on both alike. Linear
// reading costs a few times the spread keys at most; reading a record's keys quadratically costs
// thousands of times (minutes against a fraction of a second).
TEST(ReadRecord, ManyKeysReadInLinearTime) {
  constexpr int many = 300'000;
  std::string unknown_keys;
  std::string spread_keys;
  for (int i = 0; i < many; ++i) {
    const std::string member = "\"k" + std::to_string(i) + "\": " + std::to_string(i);
    unknown_keys += member + ", ";
    spread_keys += "{" + member + "}, ";
  }
  std::string repeated;
  std::string spread_repeats;
  for (int i = 0; i < many; ++i) {
    repeated += R"("other": 1, )";
    spread_repeats += R"({"other": 1}, )";
  }
  // Each case gives its label, the record text, the same keys spread one to an object, and the
  // expected error.
  const struct {
    const char* what;
    std::string text;
    std::string spread;  // the same keys, one to an object
    const char* error;   // null when the record reads
  } cases[] = {
      {"unknown keys before the fields", "{" + unknown_keys + R"("name": "a", "flag": true})",
       "[" + spread_keys + R"({"name": "a", "flag": true}])", nullptr},
      {"unknown keys nested in a skipped member", R"({"name": "a", "other": {)" + unknown_keys + R"("z": 0}})",
       R"([{"name": "a", "other": [)" + spread_keys + R"({"z": 0}]}])", nullptr},
      {"one unknown key repeated", "{" + repeated + R"("name": "a"})", "[" + spread_repeats + R"({"name": "a"}])",
       nullptr},
      {"a known key repeated after many", "{" + unknown_keys + R"("name": "a", "name": "b"})",
       "[" + spread_keys + R"({"name": "a"}, {"name": "b"}])", "duplicate field `name`"},
      {"the required key missing", "{" + unknown_keys + R"("flag": true})", "[" + spread_keys + R"({"flag": true}])",
       "missing field `name`"},
  };
  for (const auto& c : cases) {
    const auto spread_start = cpu_time();
    auto spread = parse_json(c.spread);
    ASSERT_TRUE(spread && spread->is_array()) << c.what;
    // Each one-key object is read as its own record; the results are dropped, and only the time
    // counts.
    for (const auto& record : *spread) (void)read_pair(record);
    const auto spread_elapsed = cpu_time() - spread_start;

    const auto start = cpu_time();
    auto value = parse_json(c.text);
    ASSERT_TRUE(value) << c.what << ": " << value.error();
    auto pair = read_pair(*value);
    const auto elapsed = cpu_time() - start;
    if (c.error == nullptr) {
      EXPECT_EQ(pair ? pair->name : pair.error(), "a") << c.what;
    } else {
      // When an error is expected but the record reads, "read" stands in for the text so the
      // comparison fails.
      EXPECT_EQ(pair ? "read" : pair.error(), c.error) << c.what;
    }
    // Reading the one record may take up to twenty times the spread baseline before the case
    // fails.
    EXPECT_LT(elapsed, 20 * spread_elapsed) << c.what << " " << elapsed.count() << "/" << spread_elapsed.count();
  }
}

// Keys that only look like the parser's own marks are kept apart from real repeats.
TEST(ReadRecord, RepeatsAreToldApartFromLookalikeKeys) {
  // Three names fail as a duplicate. A lookalike key next to a real name is just an unknown key,
  // and a lookalike on its own does not supply name.
  const std::pair<std::string, const char*> cases[] = {
      {R"({"name": "a", "name": "b", "name": "c"})", "duplicate field `name`"},
      {R"({"\u0000duplicate\u00001\u0000name": "x", "name": "a"})", nullptr},
      {R"({"\u0000duplicate\u0000name": "x", "name": "a"})", nullptr},
      {R"({"\u0000duplicate\u00001\u0000name": "x"})", "missing field `name`"},
  };
  for (const auto& [text, error] : cases) {
    auto value = parse_json(text);
    ASSERT_TRUE(value) << text;
    auto pair = read_pair(*value);
    if (error == nullptr) {
      ASSERT_TRUE(pair) << text << ": " << pair.error();
      EXPECT_EQ(pair->name, "a") << text;
    } else {
      ASSERT_FALSE(pair) << text;
      EXPECT_EQ(pair.error(), error) << text;
    }
  }
}

}  // namespace
}  // namespace talvenor
