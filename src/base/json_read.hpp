#pragma once

// Reading JSON values into the launcher's records, with the reader texts the page and the
// tests rely on ("invalid type: {}, expected {}", "missing field `{}`", ...).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace talvenor {

// What was found, as the reader texts name it: null, boolean `true`, integer `7`,
// floating point `1.5`, string "abc", sequence, map.
std::string describe_json(const Json& value);

// "invalid type: {found}, expected {expected}"
std::string invalid_type(const Json& found, std::string_view expected);

// Value readers. Each gives the value or the reader's reason text.
Result<std::string> read_string(const Json& value);
Result<std::optional<std::string>> read_optional_string(const Json& value);
Result<bool> read_bool(const Json& value);
Result<std::uint64_t> read_u64(const Json& value);
Result<std::optional<std::uint64_t>> read_optional_u64(const Json& value);

// One field of a record: its key, whether the object and the array forms require it, and
// how its value is read (the reader stores into the record being built). `absent` runs
// for a field that was not given and is not required.
struct RecordField {
  std::string_view key;
  bool required_in_object = false;
  bool required_in_array = false;
  std::function<Result<void>(const Json&)> read;
  std::function<void()> absent = [] {};
};

// Reads a record from an object (any key order; unknown keys skipped; a known key twice is
// "duplicate field `{}`"; a missing required one "missing field `{}`") or from an array of
// its values in field order ("invalid length {}, expected {}" with `array_expectation`; more
// elements than fields fail). Anything else is "invalid type: {}, expected {name}".
Result<void> read_record(const Json& value, std::string_view name, std::string_view array_expectation,
                         const std::vector<RecordField>& fields);

}  // namespace talvenor
