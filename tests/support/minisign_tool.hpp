#pragma once

// Real minisign signatures for the tests, made with the minisign tool: a key pair of the
// test's own (no password) and signatures of files, in the forms the updater is configured
// and served with.

#include <filesystem>
#include <string>

namespace talvenor::testing {

class MinisignKeys {
 public:
  // Generates a key pair in `folder`, which must exist.
  explicit MinisignKeys(const std::filesystem::path& folder);
  // A key pair that already exists (a secret key without a password).
  MinisignKeys(std::filesystem::path public_key, std::filesystem::path secret_key)
      : public_key_(std::move(public_key)), secret_key_(std::move(secret_key)) {}

  // Base64 of the public-key file's text: the updater's `pubkey` setting.
  std::string pubkey_setting() const;
  // Signs `file` (the prehashed form, or the legacy one) and answers Base64 of the
  // `.minisig` text, as the update reply carries it.
  std::string sign(const std::filesystem::path& file, bool legacy = false) const;
  // The `.minisig` text itself.
  std::string signature_file(const std::filesystem::path& file, bool legacy = false) const;

 private:
  std::filesystem::path public_key_;
  std::filesystem::path secret_key_;
};

std::string base64(std::string_view bytes);

}  // namespace talvenor::testing
