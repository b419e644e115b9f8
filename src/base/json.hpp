#pragma once

// JSON values as the launcher reads and writes them. Objects keep their members in the order
// they were inserted, so every writer produces its keys in the order it adds them.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace talvenor {

using Json = nlohmann::ordered_json;

// Values may nest this deep at most; deeper text is refused while parsing.
inline constexpr int json_max_depth = 128;

// Strict parse of one JSON text: surrounding white space (space, tab, CR, LF) only, no
// byte-order mark, nesting limited to json_max_depth. A key given twice in one object is kept
// as a marked member (see duplicate_key_of) so that record readers can refuse known fields
// given twice while still skipping unknown ones.
Result<Json> parse_json(std::string_view text);

// The repeated key when `member` is the name under which the parser keeps a repeat, empty
// otherwise.
std::string_view duplicate_key_of(std::string_view member);

// Compact text, as everything sent to the page is written. Invalid UTF-8 is replaced.
std::string to_compact(const Json& value);

}  // namespace talvenor
