#pragma once

// Where per-user secrets are kept: the desktop's credential store (the Secret Service, through
// libsecret), or, where none answers, a file that only the user may read.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace talvenor::platform {

inline constexpr const char* no_default_keyring_text = "the credential store has no default keyring";
inline constexpr const char* store_locked_text = "the credential store stayed locked";
inline constexpr const char* store_silent_text = "the credential store did not answer";
// No session bus, or no service on it: there is nothing the user could unlock.
inline constexpr const char* store_absent_text = "no credential store runs on this desktop";

// Every secret stored for `application` under `purpose`, oldest first (several launchers may
// each have added one at the same moment); empty when there is none. Fails with
// store_absent_text where no store runs, with store_silent_text past the time limit (and at
// once while an earlier exchange is still unanswered), and with store_locked_text when the
// store stays locked. The store is asked to unlock (its prompt shown) once per process at
// most: later calls find it locked or not as the user left it.
Result<std::vector<std::string>> credential_store_lookup(std::string_view application, std::string_view purpose);
// Adds the secret beside any already stored, in the default keyring; `label` is what the
// store's own tools show. Where the desktop has no default keyring, fails with
// no_default_keyring_text rather than having the store ask the user to create one; with
// store_locked_text when the keyring stays locked.
Result<void> credential_store_add(std::string_view application, std::string_view purpose, std::string_view label,
                                  std::string_view secret);

// The content of a file only the user may read; none when it does not exist. A file that
// others may read or write is refused rather than trusted.
Result<std::optional<std::string>> read_user_only_file(const std::filesystem::path& path);
// Gives the name a file of mode 0600 (its folder 0700 when created here) with the whole content
// on disk, or nothing: the content goes to a temporary file beside it first, which is then
// linked to the name. Fails (with the system's text for EEXIST) where the name exists already,
// another launcher's file included.
Result<void> create_user_only_file(const std::filesystem::path& path, std::string_view content);
// The same, replacing whatever has the name (a link itself, never what it points to).
Result<void> replace_user_only_file(const std::filesystem::path& path, std::string_view content);

}  // namespace talvenor::platform
