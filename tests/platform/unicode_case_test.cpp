#include "platform/unicode_case.hpp"

#include <gtest/gtest.h>

namespace talvenor::platform {
namespace {

TEST(UnicodeLowercase, UsesTheFullLanguageIndependentMapping) {
  const std::pair<const char*, const char*> cases[] = {
      {"LARKSPIRE-WIN64-SHIPPING.EXE", "larkspire-win64-shipping.exe"},
      {"ÄÖÜ ÉÈ", "äöü éè"},
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},  // İ: i and a combining dot above, not the Turkish i
      {"ΟΔΟΣ", "οδος"},                         // final sigma
      {"Ｔａｌｖｅｎｏｒ", "ｔａｌｖｅｎｏｒ"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const auto& [text, lowered] : cases) EXPECT_EQ(unicode_lowercase(text), lowered) << text;
}

}  // namespace
}  // namespace talvenor::platform
