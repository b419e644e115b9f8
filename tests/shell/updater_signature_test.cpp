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
    for (std::size_t at = 0; at < signature_file.size();) {
      const auto end = signature_file.find('\n', at);
      lines.push_back(signature_file.substr(at, end - at));
      at = end == std::string::npos ? signature_file.size() : end + 1;
    }
    lines.at(static_cast<std::size_t>(index)) = line;
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return base64(text);
  }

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
  for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
  EXPECT_EQ(verify(base64(crlf)), "ok");
}

TEST_F(UpdateSignature, RefusesAChangedInstallerInBothForms) {
  const auto prehashed = keys_.sign(installer_);
  const auto legacy = keys_.sign(installer_, true);
  write_file(installer_, "#!/bin/sh\necho something else\n");
  EXPECT_EQ(verify(prehashed),
            "The update's signature does not match the downloaded installer; the update was refused");
  EXPECT_EQ(verify(legacy), "The update's signature does not match the downloaded installer; the update was refused");
}

TEST_F(UpdateSignature, RefusesASignatureByAnotherKeyNamingBothKeyIds) {
  const auto other_folder = home_.root() / "other";
  std::filesystem::create_directories(other_folder);
  const MinisignKeys other(other_folder);
  const auto signature = other.sign(installer_);

  const auto trusted = parse_public_key_setting(keys_.pubkey_setting()).value();
  const auto signer = parse_signature_setting(signature).value();
  EXPECT_EQ(verify(signature),
            fmt::format("The update was signed with key {} but the launcher only trusts key {}; the update was refused",
                        key_id_text(signer.key_id), key_id_text(trusted.key_id)));
  // The ids read as minisign prints them in its key file's comment.
  const auto key_file = read_file(home_.root() / "update.pub");
  EXPECT_EQ(key_file.substr(0, key_file.find('\n')),
            "untrusted comment: minisign public key " + key_id_text(trusted.key_id));
}

TEST_F(UpdateSignature, RefusesAnEditedTrustedComment) {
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
  const std::string key_line = key_text.substr(key_text.find('\n') + 1);
  for (const std::string& key : {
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
  EXPECT_EQ(verify(signature), "The downloaded installer could not be read: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace talvenor::shell::updater
