#pragma once

// The one result type of the launcher: a value, or the exact text that the page shows.

#include <expected>
#include <string>
#include <utility>

namespace talvenor {

template <class T = void>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace talvenor
