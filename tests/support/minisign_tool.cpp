/*
 * Drives the minisign command-line tool through the shell to make a key pair and signatures, and
 * Base64-encodes the files it writes. The constructor generates keys with -W (no password) and -f
 * (overwrite), so later signing runs without a prompt. sign() goes through signature_file(), which
 * has the tool write the signature beside the signed file and then reads that text back. base64()
 * turns the text into the form the update reply carries. A nonzero exit from the tool throws
 * std::runtime_error naming the command.
 */
#include "support/minisign_tool.hpp"

#include <cstdlib>
#include <stdexcept>

#include "support/temp_home.hpp"

namespace talvenor::testing {
namespace {

// The tool's output is discarded and its stdin is /dev/null, so a prompt would read end of file
// instead of waiting on the test.
void run_tool(const std::string& command) {
  // Paths come from the test's own temporary folder; quoting keeps them one word each.
  if (std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) != 0) {
    throw std::runtime_error("minisign failed: " + command);
  }
}

std::string shell_word(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace

MinisignKeys::MinisignKeys(const std::filesystem::path& folder)
    : public_key_(folder / "update.pub"), secret_key_(folder / "update.key") {
  run_tool("minisign -G -W -f -p " + shell_word(public_key_) + " -s " + shell_word(secret_key_));
}

std::string MinisignKeys::pubkey_setting() const { return base64(read_file(public_key_)); }

std::string MinisignKeys::signature_file(const std::filesystem::path& file, bool legacy) const {
  // For /tmp/x/setup.exe the signature goes to /tmp/x/setup.exe.minisig, or to
  // setup.exe.legacy.minisig when legacy, so both forms of one file can sit side by side.
  const auto signature = file.string() + (legacy ? ".legacy.minisig" : ".minisig");
  // -l asks for the legacy, non-prehashed signature; -t sets the trusted comment, which the
  // signature also covers.
  run_tool(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " + shell_word(secret_key_) + " -x " +
           shell_word(signature) + " -t 'talvenor test update' -m " + shell_word(file));
  return read_file(signature);
}

std::string MinisignKeys::sign(const std::filesystem::path& file, bool legacy) const {
  return base64(signature_file(file, legacy));
}

std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Each whole group of three bytes becomes four characters: "Man" is 0x4D616E, whose 6-bit
  // indices 19, 22, 5, 46 give "TWFu".
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], alphabet[n & 63]};
  }
  // One leftover byte gives two characters and "==", so "M" becomes "TQ=="; an empty input returns
  // an empty string.
  if (i + 1 == bytes.size()) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], '='};
  }
  return out;
}

}  // namespace talvenor::testing
