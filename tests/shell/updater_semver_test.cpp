/*
 * Tests parse_semantic_version and compare_precedence together. order() parses both texts,
 * unwrapping them with value(), and compares the results. The tests cover each neighbouring pair
 * of an ascending list in both directions, build metadata that is parsed but ignored for
 * precedence, and texts outside the grammar being refused with a message naming the text.
 */
#include <gtest/gtest.h>

#include "shell/updater/semver.hpp"

namespace talvenor::shell::updater {
namespace {

std::strong_ordering order(std::string_view a, std::string_view b) {
  // value() throws on a parse error, so only valid versions may be passed to order().
  return compare_precedence(parse_semantic_version(a).value(), parse_semantic_version(b).value());
}

TEST(SemanticVersion, PrecedenceFollowsTheSemanticVersionRules) {
  // Each is older than the next.
  const std::vector<std::string_view> ascending = {"0.9.9",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                                   "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                                                   "1.0.0",      "1.1.0",        "1.2.0",         "1.9.0",
                                                   "1.10.0",     "1.10.1",       "2.0.0",         "10.0.0"};
  // Each adjacent pair is checked both ways. 1.9.0 < 1.10.0 shows that numbers compare
  // numerically, not as text, and beta.2 < beta.11 shows the same for numeric pre-release
  // identifiers.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_EQ(order(ascending[i], ascending[i + 1]), std::strong_ordering::less)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(order(ascending[i + 1], ascending[i]), std::strong_ordering::greater) << ascending[i + 1];
  }
}

TEST(SemanticVersion, BuildMetadataDoesNotCount) {
  EXPECT_EQ(order("1.1.0+build.7", "1.1.0"), std::strong_ordering::equal);
  EXPECT_EQ(order("1.1.0-rc.1+a", "1.1.0-rc.1+b"), std::strong_ordering::equal);
  const auto parsed = parse_semantic_version("1.2.3-rc.1+sha.5114f85").value();
  EXPECT_EQ(parsed.major, 1u);
  EXPECT_EQ(parsed.minor, 2u);
  EXPECT_EQ(parsed.patch, 3u);
  // The pre-release part is split on dots into identifiers, while the build part is kept as one
  // string.
  EXPECT_EQ(parsed.pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(parsed.build, "sha.5114f85");
}

TEST(SemanticVersion, RefusesWhatTheGrammarDoesNotAllow) {
  // Covers missing or extra parts, a prefix, leading zeros in numeric parts and in numeric
  // pre-release identifiers, empty parts and identifiers, surrounding spaces, a bad character and
  // a 20-digit major.
  for (const std::string_view text :
       {"", "1", "1.1", "1.1.0.0", "v1.1.0", "01.1.0", "1.01.0", "1.1.00", "1.1.0-", "1.1.0-01", "1.1.0-rc..1",
        "1.1.0+", "1.1.0+a..b", "1.1.0 ", " 1.1.0", "1.1.-1", "1.1.0-rc_1", "99999999999999999999.0.0"}) {
    const auto parsed = parse_semantic_version(text);
    ASSERT_FALSE(parsed) << text;
    // The error text is the input followed by " is not a semantic version", even for the empty
    // input.
    EXPECT_EQ(parsed.error(), std::string(text) + " is not a semantic version");
  }
}

}  // namespace
}  // namespace talvenor::shell::updater
