/*
 * Tests downloading an offered installer and then starting it. run passes a DownloadProgress whose
 * callbacks append to a log, calls download_installer, and calls start_installer only when the
 * download is accepted; the callback given to start_installer marks that the process was asked to
 * end. The installer is the fixture's shell script, so a record file holding "/P" and "/R" shows
 * it was started with those two arguments. Refusals cover a changed file, a signature from another
 * key, a malformed signature, a cut-off body, a 404 and non-https addresses, and after each one
 * nothing is started and the temporary folder is empty.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/updater/installer_download.hpp"
#include "shell/updater/installer_start.hpp"
#include "shell/updater/minisign.hpp"
#include "updater_fixture.hpp"

namespace talvenor::shell::updater {
namespace {

using testing::Body;
using testing::read_file;

class InstallerDownload : public UpdaterFixture {
 protected:
  struct Outcome {
    std::string error;             // empty when the download was accepted
    std::vector<std::string> log;  // "started N|null", "progress N", "finished"
    std::uint64_t progress_total = 0;
    bool ended = false;  // the process was asked to end
  };

  // The versions and the installer url are fixed, so each test varies only the signature.
  UpdateOffer offer(const std::string& signature) const {
    UpdateOffer o;
    o.version_text = "1.2.0";
    o.current_version = "1.1.0";
    o.url = server_.installer_url();
    o.signature = signature;
    return o;
  }

  // Downloads the offer and, when that is accepted, starts the installer.
  Outcome run(const UpdateOffer& o) {
    Outcome outcome;
    DownloadProgress progress;
    // The length is absent when the server declares none. Otherwise it is the full size the server
    // declared.
    progress.started = [&](std::optional<std::uint64_t> n) {
      outcome.log.push_back(n ? fmt::format("started {}", *n) : "started null");
    };
    progress.progress = [&](std::uint64_t n) {
      outcome.log.push_back("progress");
      outcome.progress_total += n;
    };
    progress.finished = [&] { outcome.log.push_back("finished"); };
    platform::HttpClient http;
    auto installer = download_installer(http, o, settings(), progress);
    // A failed download returns before start_installer, so ended stays false and no installer can
    // run.
    if (!installer) {
      outcome.error = installer.error();
      return outcome;
    }
    // ended becomes true only if start_installer calls the callback, which stands in for ending
    // the launcher process.
    auto started = start_installer(**installer, [&] { outcome.ended = true; });
    if (!started) outcome.error = started.error();
    return outcome;
  }

  // The progress log with the chunk messages folded into one entry.
  static std::vector<std::string> folded(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    for (const auto& entry : log) {
      // Only consecutive progress entries fold. For example, {"started 5", "progress", "progress",
      // "finished"} becomes {"started 5", "progress", "finished"}.
      if (entry == "progress" && !out.empty() && out.back() == "progress") continue;
      out.push_back(entry);
    }
    return out;
  }

  std::string installer_bytes() const { return read_file(installer_); }
};

TEST_F(InstallerDownload, AnAcceptedUpdateReportsProgressThenStartsTheInstallerAndEndsTheProcess) {
  // The script is over 40000 bytes and is served in 8192-byte chunks, so several progress
  // callbacks are expected.
  server_.serve_installer(chunked(installer_bytes()));
  const auto outcome = run(offer(keys_.sign(installer_)));
  ASSERT_EQ(outcome.error, "");
  const auto size = installer_bytes().size();
  EXPECT_EQ(folded(outcome.log), (std::vector<std::string>{fmt::format("started {}", size), "progress", "finished"}));
  // The log also holds started and finished, so more than four entries means at least three
  // progress calls.
  EXPECT_GT(outcome.log.size(), 4u) << "several chunks";
  EXPECT_EQ(outcome.progress_total, size);
  EXPECT_TRUE(outcome.ended);
  EXPECT_EQ(wait_for_record(), "/P\n/R\n");
}

TEST_F(InstallerDownload, TheLegacySignatureFormIsAcceptedToo) {
  server_.serve_installer(Body::text(installer_bytes()));
  // The legacy form is produced by the same test keys with the legacy flag set, and the installer
  // still runs.
  const auto outcome = run(offer(keys_.sign(installer_, /*legacy=*/true)));
  ASSERT_EQ(outcome.error, "");
  EXPECT_EQ(wait_for_record(), "/P\n/R\n");
}

TEST_F(InstallerDownload, AnUnsizedDownloadStartsWithNoLength) {
  auto body = Body::text(installer_bytes());
  // With no declared length, started reports null, yet the progress amounts still add up to the
  // full size.
  body.declare_length = false;
  server_.serve_installer(body);
  const auto outcome = run(offer(keys_.sign(installer_)));
  ASSERT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.log.front(), "started null");
  EXPECT_EQ(outcome.progress_total, installer_bytes().size());
}

// Every case must fail, report no end of process and leave the temporary folder empty. The 404
// case reports no progress at all. The truncated case stops after progress and never reports
// finished, while the signature cases fail only after finished, because the signature is checked
// once the whole file is in.
TEST_F(InstallerDownload, ARefusedUpdateStartsNothingAndLeavesNothingBehind) {
  const auto signature = keys_.sign(installer_);
  const auto other_folder = home_.root() / "other";
  std::filesystem::create_directories(other_folder);
  const testing::MinisignKeys other(other_folder);
  const auto by_other_key = other.sign(installer_);
  auto tampered = installer_bytes();
  // "PADDING" has the same seven characters as "padding", so the size and the started length stay
  // the same while the bytes differ.
  tampered.replace(tampered.find("padding"), 7, "PADDING");
  auto truncated = Body::text(installer_bytes());
  truncated.truncate_after = 6000;
  auto missing = Body::text("", 404);

  const auto size = installer_bytes().size();
  const auto url = server_.installer_url();
  struct Case {
    const char* what;
    Body body;
    std::string signature;
    std::string expected_error;
    std::vector<std::string> expected_log;
  };
  const std::vector<Case> cases = {
      {"tampered installer",
       Body::text(tampered),
       signature,
       "The update's signature does not match the downloaded installer; the update was refused",
       {fmt::format("started {}", size), "progress", "finished"}},
      {"signed by another key",
       Body::text(installer_bytes()),
       by_other_key,
       "(other key)",
       {fmt::format("started {}", size), "progress", "finished"}},
      {"signature not Base64",
       Body::text(installer_bytes()),
       "%%%",
       "The update's signature is not valid Base64",
       {fmt::format("started {}", size), "progress", "finished"}},
      {"truncated download",
       truncated,
       signature,
       "request or response body error",
       {fmt::format("started {}", size), "progress"}},
      {"installer missing",
       missing,
       signature,
       fmt::format("HTTP status client error (404 Not Found) for url ({})", url),
       {}},
  };
  for (const auto& c : cases) {
    server_.serve_installer(c.body);
    const auto outcome = run(offer(c.signature));
    // The text for another key includes the key's identity, which the test does not predict, so
    // only its start is compared. "(other key)" only marks the case.
    if (std::string(c.expected_error) == "(other key)") {
      EXPECT_TRUE(outcome.error.starts_with("The update was signed with key ")) << outcome.error;
    } else {
      EXPECT_EQ(outcome.error, c.expected_error) << c.what;
    }
    EXPECT_EQ(folded(outcome.log), c.expected_log) << c.what;
    EXPECT_FALSE(outcome.ended) << c.what;
    EXPECT_TRUE(temp_dir_is_empty()) << c.what;
  }
  // This is checked after all cases. The fixture's subreaper setting means any installer started
  // by any case would be an unwaited child here.
  EXPECT_FALSE(a_process_was_started());
  EXPECT_FALSE(std::filesystem::exists(record()));
}

// Nor may a redirect lead the installer's download off https (to a name under localhost,
// which the client reaches on this machine but the rules do not count as loopback).
TEST_F(InstallerDownload, ARedirectOfTheInstallerToPlainHttpIsRefused) {
  // The port is taken from the server's url in the same way as in the check test.
  const std::string port = server_.http.url("/").substr(std::string("http://127.0.0.1:").size());
  const std::string elsewhere = "http://updates.localhost:" + port.substr(0, port.find('/')) + "/elsewhere.exe";
  server_.http.serve("/elsewhere.exe", Body::text(installer_bytes()));
  auto o = offer(keys_.sign(installer_));
  // The offer points at /moved.exe, which redirects to plain http under localhost. The download
  // must refuse to follow it, and nothing may be left behind.
  o.url = server_.http.url("/moved.exe");
  server_.http.redirect("/moved.exe", elsewhere);
  const auto outcome = run(o);
  EXPECT_EQ(outcome.error, "Refusing to use " + elsewhere + " for updates: only https is allowed");
  EXPECT_FALSE(outcome.ended);
  EXPECT_TRUE(temp_dir_is_empty());
}

TEST_F(InstallerDownload, AnInstallerUrlOffHttpsIsNotFetched) {
  auto o = offer(keys_.sign(installer_));
  auto s = settings();
  s.allow_loopback_http = false;
  platform::HttpClient http;
  // With loopback http off, even the loopback installer url is refused before any request. The
  // empty DownloadProgress is never reached.
  const auto installer = download_installer(http, o, s, {});
  ASSERT_FALSE(installer);
  EXPECT_EQ(installer.error(), fmt::format("Refusing to use {} for updates: only https is allowed", o.url));
  EXPECT_TRUE(server_.http.requests().empty());
}

}  // namespace
}  // namespace talvenor::shell::updater
