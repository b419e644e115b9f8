/*
 * Parses minisign public keys and signatures, each given as Base64 of the whole text of its file,
 * and checks a file against them with libsodium. verify_file_signature parses the key first and
 * the signature second. verify_file then compares key ids and reads the file, or only its
 * BLAKE2b-512 digest in the prehashed form. It checks the Ed25519 signature over that message, and
 * finally the global signature over the signature bytes followed by the trusted comment. libsodium
 * is set up lazily through ensure_sodium.
 */
#include "shell/updater/minisign.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "platform/os_error.hpp"

namespace talvenor::shell::updater {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
// The first two bytes of a decoded key or signature line name the algorithm. "Ed" signs the file
// itself and "ED" signs its BLAKE2b-512 digest.
constexpr std::string_view legacy_algorithm = "Ed";
constexpr std::string_view prehashed_algorithm = "ED";
// The tool refuses longer trusted comments; anything longer is not one of its files.
constexpr std::size_t max_trusted_comment = 8192;

void ensure_sodium() {
  // sodium_init is safe to call from several threads and more than once.
  static const int ready = sodium_init();
  (void)ready;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  ensure_sodium();
  // Every 4 Base64 characters give at most 3 bytes, plus 3 bytes of slack, so 56 characters get
  // room for 45. Decoding must consume the whole text, so any trailing character, whitespace
  // included, makes it fail.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The file's lines without their line ends ("\n" or "\r\n"); one final line end is allowed.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // For example, "a\r\nb\n" gives "a" and "b". "a\n\nb" keeps the empty middle line, which then
  // fails the line counts the parsers check.
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  // The view points into bytes, so it is only valid while that vector lives.
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& target, const std::uint8_t* source) {
  std::copy(source, source + N, target.begin());
}

// Reads a whole file, or the part needed: the prehashed form streams it through BLAKE2b-512.
Result<std::vector<std::uint8_t>> signed_message(const std::filesystem::path& file, bool prehashed) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!in) return fail(fmt::format(fmt::runtime(unreadable_installer_text), platform::os_error_text(errno)));
  crypto_generichash_state state;
  // The hash state is only set up, fed and finalized in the prehashed form; the plain form keeps
  // every byte in whole instead.
  if (prehashed) crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<std::uint8_t> whole;
  std::vector<std::uint8_t> buffer(1 << 16);
  while (true) {
    const auto got = std::fread(buffer.data(), 1, buffer.size(), in.get());
    if (got > 0) {
      if (prehashed) {
        crypto_generichash_update(&state, buffer.data(), got);
      } else {
        whole.insert(whole.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
      }
    }
    // A short read means end of file or an error. A 70000-byte file reads 65536 bytes, then 4464,
    // and stops; ferror below tells the two cases apart.
    if (got < buffer.size()) break;
  }
  if (std::ferror(in.get()))
    return fail(fmt::format(fmt::runtime(unreadable_installer_text), platform::os_error_text(EIO)));
  if (!prehashed) return whole;
  std::vector<std::uint8_t> digest(crypto_generichash_BYTES_MAX);
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

}  // namespace

Result<MinisignPublicKey> parse_public_key_setting(std::string_view base64) {
  const auto file = decode_base64(base64);
  if (!file) return fail(invalid_public_key_text);
  const auto lines = split_lines(as_text(*file));
  // The key file must be exactly two lines, a comment and the key. The decoded key is 42 bytes: 2
  // for the algorithm, 8 for the key id and 32 for the Ed25519 key. Only "Ed" is accepted.
  if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix)) return fail(invalid_public_key_text);
  const auto raw = decode_base64(lines[1]);
  if (!raw || raw->size() != 2 + 8 + 32 || as_text(*raw).substr(0, 2) != legacy_algorithm) {
    return fail(invalid_public_key_text);
  }
  MinisignPublicKey key;
  copy_into(key.key_id, raw->data() + 2);
  copy_into(key.key, raw->data() + 10);
  return key;
}

Result<MinisignSignature> parse_signature_setting(std::string_view base64) {
  const auto file = decode_base64(base64);
  if (!file) return fail(invalid_signature_base64_text);
  const auto lines = split_lines(as_text(*file));
  // A signature file has four lines: comment, signature, trusted comment, global signature. The
  // signature line decodes to 74 bytes (2 algorithm, 8 key id, 64 signature) and the global line
  // to 64.
  if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix)) {
    return fail(malformed_signature_text);
  }
  const auto raw = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  if (!raw || raw->size() != 2 + 8 + 64 || !global || global->size() != 64) return fail(malformed_signature_text);
  const auto algorithm = as_text(*raw).substr(0, 2);
  if (algorithm != legacy_algorithm && algorithm != prehashed_algorithm) return fail(malformed_signature_text);
  auto comment = lines[2].substr(trusted_prefix.size());
  if (comment.size() > max_trusted_comment) return fail(malformed_signature_text);

  MinisignSignature signature;
  signature.prehashed = algorithm == prehashed_algorithm;
  copy_into(signature.key_id, raw->data() + 2);
  copy_into(signature.signature, raw->data() + 10);
  signature.trusted_comment = std::string(comment);
  copy_into(signature.global_signature, global->data());
  return signature;
}

std::string key_id_text(const KeyId& id) {
  // Stored little-endian; the tool prints it as one 64-bit number in hex, unpadded.
  std::uint64_t number = 0;
  // Reading the bytes from last to first rebuilds the little-endian number. Bytes 34 12 followed
  // by six zeros give 0x1234, printed as "1234".
  for (auto it = id.rbegin(); it != id.rend(); ++it) number = (number << 8) | *it;
  return fmt::format("{:X}", number);
}

Result<void> verify_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                         const std::filesystem::path& file) {
  ensure_sodium();
  // Key ids are compared before the file is read, so a different key is refused without reading
  // the installer.
  if (signature.key_id != key.key_id) {
    return fail(fmt::format(fmt::runtime(other_key_text), key_id_text(signature.key_id), key_id_text(key.key_id)));
  }
  auto message = signed_message(file, signature.prehashed);
  if (!message) return fail(message.error());
  if (crypto_sign_verify_detached(signature.signature.data(), message->data(), message->size(), key.key.data()) != 0) {
    return fail(signature_mismatch_text);
  }
  // The global signature covers the 64 signature bytes followed by the trusted comment's bytes,
  // with nothing between them.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) !=
      0) {
    return fail(trusted_comment_mismatch_text);
  }
  return {};
}

Result<void> verify_file_signature(std::string_view pubkey_base64, std::string_view signature_base64,
                                   const std::filesystem::path& file) {
  const auto key = parse_public_key_setting(pubkey_base64);
  // The key is parsed first, so a bad built-in key is reported even when the signature is also
  // malformed.
  if (!key) return fail(key.error());
  const auto signature = parse_signature_setting(signature_base64);
  if (!signature) return fail(signature.error());
  return verify_file(*key, *signature, file);
}

}  // namespace talvenor::shell::updater
