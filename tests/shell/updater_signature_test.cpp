/*
 * Tests verify_file_signature against signatures that MinisignKeys makes for a small installer
 * file in a temporary home. The fixture writes the installer, and verify() turns a result into
 * "ok" or its error text. with_line() rewrites one line of a signature file and re-encodes the
 * file as Base64, the form verify_file_signature takes. The cases are both signature forms, CRLF
 * line ends, a changed installer, a signer with another key, an edited trusted comment, malformed
 * signatures and public keys, and a missing installer.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/updater/minisign.hpp"
#include "support/minisign_tool.hpp"
#include "support/temp_home.hpp"

namespace talvenor::shell::updater {
namespace {

using testing::base64;
using testing::MinisignKeys;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

class UpdateSignature : public ::testing::Test {
 protected:
  // keys_ is built in the home root, which is where RefusesAMalformedPublicKey reads update.pub
  // back from.
  UpdateSignature() : keys_(home_.root()), installer_(home_.root() / "installer") {
    write_file(installer_, "#!/bin/sh\necho installing\n");
  }

  std::string verify(const std::string& signature) const {
    auto checked = verify_file_signature(keys_.pubkey_setting(), signature, installer_);
    return checked ? "ok" : checked.error();
  }

  // The signature file's text with line `index` replaced, as Base64.
  std::string with_line(const std::string& signature_file, int index, const std::string& line) const {
    std::vector<std::string> lines;
    // Splits the text on '\n'. A last line without a break is still taken, and a trailing break
    // adds no empty line: "a\nb\n" gives "a" and "b".
    for (std::size_t at = 0; at < signature_file.size();) {
      const auto end = signature_file.find('\n', at);
      lines.push_back(signature_file.substr(at, end - at));
      at = end == std::string::npos ? signature_file.size() : end + 1;
    }
    // at() throws if index is past the last line.
    lines.at(static_cast<std::size_t>(index)) = line;
    std::string text;
    // Every line, the last one included, gets a trailing break when rejoined.
    for (const auto& l : lines) text += l + "\n";
    return base64(text);
  }

  // home_ must stay declared before keys_ and installer_, because both are built from its root in
  // the constructor.
  TempHome home_;
  MinisignKeys keys_;
  std::filesystem::path installer_;
};

TEST_F(UpdateSignature, AcceptsThePrehashedAndTheLegacyForm) {
  EXPECT_EQ(keys_.pubkey_setting().size(), 152u);
  EXPECT_EQ(verify(keys_.sign(installer_)), "ok");
  EXPECT_EQ(verify(keys_.sign(installer_, /*legacy=*/true)), "ok");
  // Windows line ends in the signature file are read the same.
  auto crlf = keys_.signature_file(installer_);
  // Inserts '\r' before each '\n'. The next search starts at at + 2 to step past both the inserted
  // '\r' and the '\n' it precedes: "a\nb" becomes "a\r\nb".
  for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
  EXPECT_EQ(verify(base64(crlf)), "ok");
}

TEST_F(UpdateSignature, RefusesAChangedInstallerInBothForms) {
  const auto prehashed = keys_.sign(installer_);
  const auto legacy = keys_.sign(installer_, true);
  write_file(installer_, "#!/bin/sh\necho something else\n");
  // Signing happened before the installer was rewritten, so both forms must now give the same
  // mismatch message.
  EXPECT_EQ(verify(prehashed),
            "The update's signature does not match the downloaded installer; the update was refused");
  EXPECT_EQ(verify(legacy), "The update's signature does not match the downloaded installer; the update was refused");
}

// Key pairs made once with `minisign -G -W`, kept so that their ids are known texts. The first
// one's id has a leading zero digit, which the tool leaves out.
struct KnownKeys {
  // The public key file's text, written verbatim by known().
  const char* public_key;
  const char* secret_key;
};
// The ids in these comment lines are the ones the refusal message in
// RefusesASignatureByAnotherKeyNamingBothKeyIds must name.
constexpr KnownKeys trusted_keys = {
    "untrusted comment: minisign public key 8670BCEBEB99C82\n"
    "RWSCnLm+zgtnCLZfZ58Ys/b6GqCMtas1YeGdiL2Crue8c6+A1g8pnNeU\n",
    "untrusted comment: minisign encrypted secret key\n"
    "RWQAAEIyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAgpy5vs4LZwhYsJG6IxfKD2YwT/"
    "iRjkOyOFXumDjwC0YN"
    "7QOqOd4l/bZfZ58Ys/b6GqCMtas1YeGdiL2Crue8c6+A1g8pnNeUAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n"};
constexpr KnownKeys other_keys = {
    "untrusted comment: minisign public key 92D9AE75DC091957\n"
    "RWRXGQncda7ZkiJe1ZlkA7EqbC9qiJ8yaQSACNbEE52zsMlTc6U+6Q5f\n",
    "untrusted comment: minisign encrypted secret key\n"
    "RWQAAEIyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAVxkJ3HWu2ZLWHI5YobPCdK0BpG/"
    "VbD81qe8sysQretkE"
    "LTNobNzJoSJe1ZlkA7EqbC9qiJ8yaQSACNbEE52zsMlTc6U+6Q5fAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n"};

// Writes a kept pair to update.pub and update.key in folder and wraps those files, so both sign()
// and pubkey_setting() use the kept keys.
MinisignKeys known(const std::filesystem::path& folder, const KnownKeys& keys) {
  std::filesystem::create_directories(folder);
  write_file(folder / "update.pub", keys.public_key);
  write_file(folder / "update.key", keys.secret_key);
  return {folder / "update.pub", folder / "update.key"};
}

TEST_F(UpdateSignature, RefusesASignatureByAnotherKeyNamingBothKeyIds) {
  const MinisignKeys trusted = known(home_.root() / "trusted", trusted_keys);
  const MinisignKeys other = known(home_.root() / "other", other_keys);
  auto checked = verify_file_signature(trusted.pubkey_setting(), other.sign(installer_), installer_);
  ASSERT_FALSE(checked);
  // Both ids appear in uppercase hex, the trusted one without its leading zero, just as in the key
  // files' comment lines.
  EXPECT_EQ(checked.error(),
            "The update was signed with key 92D9AE75DC091957 but the launcher only trusts key 8670BCEBEB99C82; the "
            "update was refused");
  // The kept pairs still sign and verify, so the ids above are those of working keys.
  EXPECT_TRUE(verify_file_signature(trusted.pubkey_setting(), trusted.sign(installer_), installer_));
}

TEST_F(UpdateSignature, RefusesAnEditedTrustedComment) {
  // Index 2 is the trusted comment. Replacing it leaves the file well formed, but the global
  // signature no longer covers its text.
  const auto signature = with_line(keys_.signature_file(installer_), 2, "trusted comment: timestamp:0\tfile:evil");
  EXPECT_EQ(verify(signature),
            "The update's trusted comment is not signed by the launcher's key; the update was refused");
}

TEST_F(UpdateSignature, RefusesMalformedSignatures) {
  const auto file = keys_.signature_file(installer_);
  const auto first_line_end = file.find('\n');
  const std::string not_base64 = "The update's signature is not valid Base64";
  const std::string malformed = "The update's signature is not a valid minisign signature";
  struct Case {
    const char* what;
    std::string signature;
    std::string expected;
  };
  // Line indexes are 0 for the untrusted comment, 1 for the signature, 2 for the trusted comment
  // and 3 for the global signature. A line break inside the Base64 text is refused as Base64,
  // while an empty text is refused only as a signature.
  const std::vector<Case> cases = {
      {"not Base64", "not base64!", not_base64},
      {"Base64 with a line break", keys_.sign(installer_).insert(10, "\n"), not_base64},
      {"empty", "", malformed},
      {"the bare signature line", base64(file.substr(first_line_end + 1)), malformed},
      {"no untrusted comment prefix", with_line(file, 0, "comment: x"), malformed},
      {"no trusted comment prefix", with_line(file, 2, "timestamp:0"), malformed},
      {"signature line cut", with_line(file, 1, "RUQdIO2EHk6wRPDRvG2iBvkljUcw"), malformed},
      {"global signature cut", with_line(file, 3, "YBnoFtDs2ClrvS/yWF1meJRkW2wPGQvZ9I79X5npvTOnQh+d8Bcnd"), malformed},
      {"unknown algorithm", with_line(file, 1, base64("Xx" + std::string(72, 'a'))), malformed},
      {"a fifth line", base64(file + "extra\n"), malformed},
  };
  for (const auto& c : cases) EXPECT_EQ(verify(c.signature), c.expected) << c.what;
}

TEST_F(UpdateSignature, RefusesAMalformedPublicKey) {
  const auto signature = keys_.sign(installer_);
  const auto key_text = read_file(home_.root() / "update.pub");
  // The second line of the key file, holding just the Base64 key.
  const std::string key_line = key_text.substr(key_text.find('\n') + 1);
  for (const std::string& key : {
           // Every case must give the same message: not Base64, empty, a comment with no key, a
           // key with no comment, a payload that is too short or too long, another algorithm tag,
           // a wrong first line and an extra line.
           std::string("not base64!"), std::string(), base64("untrusted comment: x\n"), base64(key_line),
           base64("untrusted comment: x\n" + base64("Ed" + std::string(20, 'k')) + "\n"),
           base64("untrusted comment: x\n" + base64("Ed" + std::string(41, 'k')) + "\n"),  // one byte too many
           base64("untrusted comment: x\n" + base64("Xx" + std::string(40, 'k')) + "\n"),  // another algorithm
           base64("comment: x\n" + key_line),                                              // not the comment line
           base64(key_text + "untrusted comment: y\n"),                                    // a third line
       }) {
    const auto checked = verify_file_signature(key, signature, installer_);
    ASSERT_FALSE(checked) << key;
    EXPECT_EQ(checked.error(), "The launcher's update public key is not a valid minisign public key");
  }
}

TEST_F(UpdateSignature, AMissingInstallerIsReportedNotAccepted) {
  const auto signature = keys_.sign(installer_);
  std::filesystem::remove(installer_);
  // The operating system's error text and number are part of the message.
  EXPECT_EQ(verify(signature), "The downloaded installer could not be read: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace talvenor::shell::updater
