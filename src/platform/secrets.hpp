#pragma once

// Where per-user secrets are kept: the desktop's credential store (the Secret Service, through
// libsecret), or, where none answers, a file that only the user may read.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace talvenor::platform {

// The secret stored for `application` under `purpose`; none when there is none. Fails when no
// credential store answers (no session bus, no service, a locked store that stays locked).
Result<std::optional<std::string>> credential_store_lookup(std::string_view application, std::string_view purpose);
// Stores (or replaces) the secret; `label` is what the store's own tools show.
Result<void> credential_store_save(std::string_view application, std::string_view purpose, std::string_view label,
                                   std::string_view secret);

// The content of a file only the user may read; none when it does not exist. A file that
// others may read or write is refused rather than trusted.
Result<std::optional<std::string>> read_user_only_file(const std::filesystem::path& path);
// Creates the file exclusively with mode 0600 (its folder 0700 when created here) and flushes it.
Result<void> create_user_only_file(const std::filesystem::path& path, std::string_view content);

}  // namespace talvenor::platform
