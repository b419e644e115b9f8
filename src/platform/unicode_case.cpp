/*
 * Lowercases UTF-8 text by decoding it into an ICU string and mapping it under the root locale, so
 * no language's rules apply, then encodes it back.
 */
#include "platform/unicode_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace talvenor::platform {

std::string unicode_lowercase(std::string_view utf8) {
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  text.toLower(icu::Locale::getRoot());
  std::string lowered;
  text.toUTF8String(lowered);
  return lowered;
}

}  // namespace talvenor::platform
