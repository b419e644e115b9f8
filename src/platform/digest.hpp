#pragma once

// SHA-256 (OpenSSL EVP), fed in chunks, and the lowercase hexadecimal form digests are
// written in.

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace talvenor::platform {

using Sha256Digest = std::array<std::byte, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const std::byte> bytes);
  void update(std::string_view bytes);
  // The digest of everything fed so far; the object starts over afterwards.
  Sha256Digest finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// "0123456789abcdef" digits, two per byte.
std::string to_hex(std::span<const std::byte> bytes);

// The SHA-256 of a whole file as hexadecimal; none when the file cannot be read.
std::optional<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace talvenor::platform
