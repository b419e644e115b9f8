#pragma once

// Operating-system errors as the page sees them: the system's message for the code, then
// " (os error {code})".

#include <string>
#include <system_error>

namespace talvenor::platform {

std::string os_error_text(int code);
std::string os_error_text(const std::error_code& error);

}  // namespace talvenor::platform
