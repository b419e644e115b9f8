#pragma once

// Semantic versions (MAJOR.MINOR.PATCH, an optional pre-release and build metadata) and their
// precedence, by which an offered launcher counts as newer than the running one.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace talvenor {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
  std::string build;                     // kept for display, ignored by precedence

  bool operator==(const SemanticVersion&) const = default;
};

// "{} is not a semantic version" for anything the grammar does not allow (leading zeros,
// empty identifiers, a missing part, stray characters).
Result<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: numbers first; a pre-release sorts before its release; pre-release identifiers
// compare numerically when both are numbers, else by ASCII, numbers before words; more
// identifiers win when all shared ones are equal. Build metadata does not count.
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

// The version written back as text: MAJOR.MINOR.PATCH[-pre][+build].
std::string semantic_version_text(const SemanticVersion& version);

}  // namespace talvenor
