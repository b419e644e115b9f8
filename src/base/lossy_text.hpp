#pragma once

// Paths reach the page and the game as text: anything that is not valid UTF-8 becomes U+FFFD.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace talvenor {

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The path as display text (lossy).
std::string path_text(const std::filesystem::path& path);

// The path as text when it is valid UTF-8; none otherwise.
std::optional<std::string> path_utf8(const std::filesystem::path& path);

bool is_valid_utf8(std::string_view bytes);

}  // namespace talvenor
