/*
 * Tests every form simulator_id_from_value accepts and the exact text for each form it refuses:
 * null means no choice, and a simulator is named either by a lowercase string or by a one-key map
 * whose value is null.
 */
#include "base/simulator_id.hpp"

#include <gtest/gtest.h>

namespace talvenor {
namespace {

TEST(SimulatorIdFromValue, ReadsEveryForm) {
  const std::pair<const char*, std::optional<SimulatorId>> accepted[] = {
      {"null", std::nullopt},
      {R"("next")", SimulatorId::next},
      {R"("classic")", SimulatorId::classic},
      {R"({"next": null})", SimulatorId::next},
      {R"({"classic": null})", SimulatorId::classic},
  };
  for (const auto& [text, expected] : accepted) {
    auto read = simulator_id_from_value(Json::parse(text));
    ASSERT_TRUE(read) << text << ": " << read.error();
    EXPECT_EQ(*read, expected) << text;
  }
  // Names are case-sensitive, a map needs exactly one known key with a null value, and any other
  // type is refused with a description of what was found.
  const std::pair<const char*, const char*> refused[] = {
      {R"("Next")", "unknown variant `Next`, expected `classic` or `next`"},
      {R"({"other": null})", "unknown variant `other`, expected `classic` or `next`"},
      {R"({"classic": null, "next": null})", "invalid value: map, expected map with a single key"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"next": 1})", "invalid type: integer `1`, expected unit"},
      {"7", "invalid type: integer `7`, expected string or map"},
      {"true", "invalid type: boolean `true`, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
  };
  for (const auto& [text, error] : refused) {
    auto read = simulator_id_from_value(Json::parse(text));
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), error) << text;
  }
}

}  // namespace
}  // namespace talvenor
