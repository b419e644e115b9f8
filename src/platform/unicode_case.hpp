#pragma once

// Unicode case mapping (ICU underneath).

#include <string>
#include <string_view>

namespace talvenor::platform {

// The full Unicode lowercase mapping of UTF-8 text, independent of any language (so "İ"
// becomes "i" followed by a combining dot, and "ΣΑ" becomes "σα"). Ill-formed input
// sequences come out as U+FFFD.
std::string unicode_lowercase(std::string_view utf8);

}  // namespace talvenor::platform
