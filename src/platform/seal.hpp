#pragma once

// Authenticated encryption of small secrets with a 32-byte key (libsodium secretbox), and the
// Base64 text they are written as.

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace talvenor::platform {

inline constexpr std::size_t seal_key_size = 32;

// A fresh random key of seal_key_size bytes.
std::string random_seal_key();

// nonce followed by the ciphertext, as Base64 text.
Result<std::string> seal_text(std::string_view key, std::string_view plaintext);
// Fails when the key is not the one it was sealed with or the text was changed.
Result<std::string> open_sealed_text(std::string_view key, std::string_view sealed);

std::string to_base64(std::string_view bytes);
Result<std::string> from_base64(std::string_view text);

}  // namespace talvenor::platform
