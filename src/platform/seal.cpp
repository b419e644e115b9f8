/*
 * Seals short texts with libsodium's secretbox and converts the result to and from standard Base64
 * text. seal_text draws a fresh random nonce for every call and fills one buffer with the nonce,
 * then the authenticator and ciphertext. open_sealed_text splits the buffer again at the same
 * offsets before it checks and decrypts. The key, seal and open calls all go through sodium_ready
 * first, so the library is initialised once per process.
 */
#include "platform/seal.hpp"

#include <sodium.h>

#include <vector>

namespace talvenor::platform {
namespace {

constexpr const char* not_sealed_text = "the sealed text is damaged or was sealed with another key";

bool sodium_ready() {
  // Initialised on first use only; sodium_init gives 1 when already initialised and -1 on failure,
  // so only a negative result means not ready.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

static_assert(seal_key_size == crypto_secretbox_KEYBYTES);

std::string random_seal_key() {
  if (!sodium_ready()) return {};
  std::string key(seal_key_size, '\0');
  randombytes_buf(key.data(), key.size());
  return key;
}

std::string to_base64(std::string_view bytes) {
  const std::size_t length = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string text(length, '\0');
  sodium_bin2base64(text.data(), text.size(), bytes_of(bytes), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // For example, 32 bytes need 44 characters, so the reported length is 45.
  text.resize(length - 1);  // the encoder writes a terminating NUL
  return text;
}

Result<std::string> from_base64(std::string_view text) {
  // Decoded bytes never outnumber the characters, so this buffer is always large enough; it is cut
  // to the real length below.
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return fail("invalid Base64 text");
  }
  bytes.resize(length);
  return bytes;
}

Result<std::string> seal_text(std::string_view key, std::string_view plaintext) {
  if (!sodium_ready()) return fail("the cryptography library could not be initialised");
  if (key.size() != seal_key_size) return fail("the sealing key has the wrong length");
  // A 10-byte text needs 24 + 16 + 10 = 50 bytes here, which become 68 Base64 characters.
  std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plaintext.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(box.data());
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, bytes_of(plaintext), plaintext.size(), nonce,
                        bytes_of(key));
  return to_base64(box);
}

Result<std::string> open_sealed_text(std::string_view key, std::string_view sealed) {
  if (!sodium_ready()) return fail("the cryptography library could not be initialised");
  if (key.size() != seal_key_size) return fail("the sealing key has the wrong length");
  auto box = from_base64(sealed);
  // Anything shorter than nonce plus authenticator would make the subtractions below wrap around;
  // it is reported like damaged text.
  if (!box || box->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return fail(not_sealed_text);
  const auto* nonce = bytes_of(*box);
  const std::size_t cipher_length = box->size() - crypto_secretbox_NONCEBYTES;
  std::string plaintext(cipher_length - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plaintext.data()),
                                 nonce + crypto_secretbox_NONCEBYTES, cipher_length, nonce, bytes_of(key)) != 0) {
    return fail(not_sealed_text);
  }
  return plaintext;
}

}  // namespace talvenor::platform
