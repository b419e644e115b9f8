#pragma once

// Update signatures in minisign's format: Ed25519 over the file (or, in the prehashed form,
// over its BLAKE2b-512 digest), plus a global signature over the trusted comment, checked
// against the public key the launcher was built with.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace talvenor::shell::updater {

inline constexpr const char* invalid_public_key_text =
    "The launcher's update public key is not a valid minisign public key";
inline constexpr const char* invalid_signature_base64_text = "The update's signature is not valid Base64";
inline constexpr const char* malformed_signature_text = "The update's signature is not a valid minisign signature";
// Slots: the key id of the signature, the key id the launcher trusts (as minisign prints them).
inline constexpr const char* other_key_text =
    "The update was signed with key {} but the launcher only trusts key {}; the update was refused";
inline constexpr const char* signature_mismatch_text =
    "The update's signature does not match the downloaded installer; the update was refused";
inline constexpr const char* trusted_comment_mismatch_text =
    "The update's trusted comment is not signed by the launcher's key; the update was refused";
// Slot: the operating system's text for the failure.
inline constexpr const char* unreadable_installer_text = "The downloaded installer could not be read: {}";

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": signed over BLAKE2b-512 of the file; "Ed": over the file
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The key as the build carries it: Base64 of the text of a minisign public-key file.
Result<MinisignPublicKey> parse_public_key_setting(std::string_view base64);
// The signature as an update reply carries it: Base64 of the text of a `.minisig` file.
Result<MinisignSignature> parse_signature_setting(std::string_view base64);

// The key id as minisign writes it in its comments: upper-case hex, no leading zeros.
std::string key_id_text(const KeyId& id);

// Checks the key id, the file's signature and the trusted comment's global signature. The
// file is read back from disk so that exactly the bytes that will be started are checked.
Result<void> verify_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                         const std::filesystem::path& file);

// The whole check from the two Base64 texts: any malformed input or mismatch refuses.
Result<void> verify_file_signature(std::string_view pubkey_base64, std::string_view signature_base64,
                                   const std::filesystem::path& file);

}  // namespace talvenor::shell::updater
