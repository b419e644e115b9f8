/*
 * Parses version text by splitting off build metadata at the first '+', then the pre-release at
 * the first '-' of what remains, then requiring exactly three numeric core parts. Precedence
 * compares the three numbers, then the pre-release identifiers, and ignores build metadata. The
 * text writer puts the parts back in the same layout.
 */
#include "base/semantic_version.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace talvenor {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// A numeric part: digits only, no leading zero except "0" itself, and within 64 bits.
bool read_number(std::string_view s, std::uint64_t& out) {
  // "0" passes and "01" is refused; from_chars then rejects anything above 2^64−1, such as
  // 18446744073709551616, as out of range.
  if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return false;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), out);
  return error == std::errc{} && end == s.data() + s.size();
}

// Empty parts are kept, so "" gives one empty part and "a..b" gives "a", "", "b"; the callers
// reject empty parts.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool valid_identifiers(std::string_view s, bool numeric_without_leading_zero) {
  for (const auto part : split_dots(s)) {
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return false;
    // Only pre-release identifiers forbid leading zeros, so "1.0.0-01" fails while "1.0.0+01"
    // passes.
    if (numeric_without_leading_zero && all_digits(part) && part.size() > 1 && part.front() == '0') return false;
  }
  return true;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // Both lack leading zeros, so the longer one is the larger number; no overflow possible.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // In a mixed pair the numeric identifier is lower, so "1" sorts before "alpha".
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  const auto invalid = [&] { return fail(fmt::format("{} is not a semantic version", text)); };
  std::string_view rest = text;
  SemanticVersion version;

  // Build metadata is cut off first because a '-' inside it, as in "1.0.0+x-y", must not start a
  // pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    const auto build = rest.substr(plus + 1);
    if (!valid_identifiers(build, false)) return invalid();
    version.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  // The first '-' starts the pre-release and later dashes stay inside it: "1.0.0-rc-1" has the
  // single identifier "rc-1".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    const auto pre = rest.substr(dash + 1);
    if (!valid_identifiers(pre, true)) return invalid();
    for (const auto part : split_dots(pre)) version.pre_release.emplace_back(part);
    rest = rest.substr(0, dash);
  }
  const auto core = split_dots(rest);
  if (core.size() != 3 || !read_number(core[0], version.major) || !read_number(core[1], version.minor) ||
      !read_number(core[2], version.patch)) {
    return invalid();
  }
  return version;
}

std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (const auto c = a.major <=> b.major; c != 0) return c;
  if (const auto c = a.minor <=> b.minor; c != 0) return c;
  if (const auto c = a.patch <=> b.patch; c != 0) return c;
  // A version without a pre-release outranks one with it: 1.0.0-alpha < 1.0.0. Two releases with
  // equal numbers are equal.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    return b.pre_release.size() == 0 && a.pre_release.size() == 0 ? std::strong_ordering::equal
           : a.pre_release.empty()                                ? std::strong_ordering::greater
                                                                  : std::strong_ordering::less;
  }
  const auto shared = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < shared; ++i) {
    if (const auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  // When all shared identifiers match, the longer list wins: 1.0.0-alpha < 1.0.0-alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

std::string semantic_version_text(const SemanticVersion& version) {
  std::string text = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
  // The first identifier gets a leading '-' and the rest get dots, so ["rc","1"] gives "-rc.1".
  for (std::size_t i = 0; i < version.pre_release.size(); ++i) text += (i == 0 ? "-" : ".") + version.pre_release[i];
  if (!version.build.empty()) text += "+" + version.build;
  return text;
}

}  // namespace talvenor
