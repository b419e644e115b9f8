/*
 * Tests download_verified, which streams a URL's body into a temporary .part file beside the
 * target and checks its size and SHA-256 digest. Only after both checks pass does it move the file
 * over the target, sending install-progress events along the way. The DownloadTest fixture serves
 * bodies from the GameService with controlled length headers, padding, chunking, delays, stalls
 * and truncation, and it keeps a second HttpClient with short timeouts for servers that stall or
 * trickle. The free-standing tests cover the progress counter, the progress payload and its
 * emitter, the temporary and backup names, replace_with_backup's move-aside-and-restore, and
 * file_sha256_hex.
 */
#include "install/download.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "install/progress.hpp"
#include "support/varied_bytes.hpp"

namespace talvenor::install {
namespace {

namespace fs = std::filesystem;
using testing::Body;
using testing::read_file;
using testing::sha256_hex;
using testing::varied_bytes;
using testing::write_file;

class DownloadTest : public CommandFixture {
 protected:
  Result<void> download(const std::string& url, std::uint64_t expected_size,
                        const std::optional<std::string>& expected_sha256, std::string_view phase = "download",
                        platform::HttpClient* client = nullptr) {
    // Uses the fixture's target and the next simulator; a null client selects client_.
    return download_verified(app_, client ? *client : client_, url, target_, expected_size, expected_sha256, phase,
                             SimulatorId::next);
  }

  platform::HttpClient client_;
  // Only for a server that never sends, or sends a few bytes a second: a busy machine cannot
  // make it fail wrongly.
  platform::HttpClient impatient_{platform::HttpClientOptions{std::chrono::milliseconds(5000), std::chrono::seconds(2),
                                                              std::chrono::milliseconds(20000), 1024,
                                                              std::chrono::milliseconds(500)}};
  // download_part_path replaces the extension, so download.zip gets download.part beside it (see
  // TemporaryAndBackupNames).
  fs::path target_ = home_.root() / "install" / "download.zip";
  fs::path part_ = home_.root() / "install" / "download.part";
};

TEST_F(DownloadTest, BodyIsStreamedVerifiedAndMovedIntoPlace) {
  // 21,000,000 bytes sent in 700,000-byte chunks, so progress arrives over many reads.
  const std::string body = varied_bytes(21'000'000);  // several writer blocks
  Body served = Body::text(body);
  served.chunk_bytes = 700'000;
  const std::string url = service_.serve("/p.zip", served);
  // An existing target must be replaced, and its backup must be gone afterwards.
  write_file(target_, "old package");

  std::string expected_digest = sha256_hex(body);
  // Upper-cased on purpose: the download must still accept this digest, so the hex comparison
  // ignores letter case.
  for (char& c : expected_digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto done = download(url, body.size(), expected_digest);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(read_file(target_) == body);
  EXPECT_FALSE(fs::exists(part_));
  EXPECT_FALSE(fs::exists(backup_path(target_)));

  // Events fall more than 2,000,000 bytes apart, and the last one reports the whole file.
  const auto seen = events();
  // At least five events show that progress is reported during the transfer, not only at its end.
  ASSERT_GE(seen.size(), 5u);
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const Json& event = seen[i];
    EXPECT_EQ(event["simulator"], "next");
    EXPECT_EQ(event["phase"], "download");
    EXPECT_EQ(event["total"], body.size());
    const auto downloaded = event["downloaded"].get<std::uint64_t>();
    if (i + 1 < seen.size()) {
      // The gap is checked only between events before the last; the last event reports the full
      // size, whatever its distance from the one before.
      EXPECT_GT(downloaded - previous, 2'000'000u);
    }
    previous = downloaded;
  }
  EXPECT_EQ(previous, body.size());
  EXPECT_EQ(to_compact(seen.back()),
            R"({"simulator":"next","phase":"download","downloaded":21000000,"total":21000000})");
}

TEST_F(DownloadTest, WithoutExpectationsAnyCompleteBodyIsAccepted) {
  Body unsized = Body::text("classic package");
  unsized.declare_length = false;
  // With an expected size of 0 and no digest, any complete body passes; with no declared length
  // either, nothing gives a size, so the total is 0.
  auto done = download(service_.serve("/classic.zip", unsized), 0, std::nullopt, "content");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(target_), "classic package");
  // No declared length and no expected size: the total is 0.
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(to_compact(events()[0]), R"({"simulator":"next","phase":"content","downloaded":15,"total":0})");
}

TEST_F(DownloadTest, UndeclaredLengthReportsTheExpectedSize) {
  Body unsized = Body::text("twelve bytes");
  unsized.declare_length = false;
  // With no declared length, the caller's expected size of 12 fills the total.
  ASSERT_TRUE(download(service_.serve("/p.zip", unsized), 12, std::nullopt));
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0]["total"], 12);
}

TEST_F(DownloadTest, SizeAndDigestMismatchesLeaveTheTargetAlone) {
  const std::string body = "0123456789";
  const std::string url = service_.serve("/p.zip", Body::text(body));
  Body padded = Body::text(body);
  padded.oversize_by = 5;
  const std::string padded_url = service_.serve("/padded.zip", padded);
  // Without a declared length a short body is only found short once it has been written.
  Body unsized = Body::text(body);
  unsized.declare_length = false;
  const std::string unsized_url = service_.serve("/unsized.zip", unsized);
  const std::string digest = sha256_hex(body);
  struct Case {
    std::string url;
    std::uint64_t size;
    std::optional<std::string> sha256;
    const char* text;
    bool final_event;  // the size check comes before the final event, the digest check after it
  };
  // The first four cases fail the size check before any final event: 10 bytes against 11 or 9, an
  // undeclared 10 bytes against 11, and a body padded by 5 bytes against 10. The last three pass
  // the size check, send the final event with 10 bytes and then fail the digest check: one
  // character short, one extra, or the digest of other text with size 0.
  const Case cases[] = {
      {url, 11, std::nullopt, "The download size did not match its release manifest. Try again.", false},
      {url, 9, std::nullopt, "The download size did not match its release manifest. Try again.", false},
      {unsized_url, 11, std::nullopt, "The download size did not match its release manifest. Try again.", false},
      {padded_url, 10, digest, "The download size did not match its release manifest. Try again.", false},
      {url, 10, digest.substr(1), "A downloaded file failed the integrity check. Try again.", true},
      {url, 10, digest + "0", "A downloaded file failed the integrity check. Try again.", true},
      {url, 0, sha256_hex("something else"), "A downloaded file failed the integrity check. Try again.", true},
  };
  for (const Case& c : cases) {
    // The target is rewritten each round, so a failure that touched it would show.
    write_file(target_, "old package");
    const std::size_t events_before = events().size();
    auto done = download(c.url, c.size, c.sha256);
    ASSERT_FALSE(done) << c.size;
    EXPECT_EQ(done.error(), c.text);
    EXPECT_EQ(read_file(target_), "old package");
    EXPECT_FALSE(fs::exists(part_));
    const auto seen = events();
    // Counts only this case's events: one final event when the size check passed, none when it
    // failed.
    ASSERT_EQ(seen.size() - events_before, c.final_event ? 1u : 0u);
    if (c.final_event) {
      EXPECT_EQ(seen.back()["downloaded"], c.url == padded_url ? 15 : 10);
    }
  }
}

// A server may send more than the release says, or never stop: the download ends at the first
// byte past the expected size, before it reaches the disk, and keeps no temporary file.
TEST_F(DownloadTest, ABodyPastTheExpectedSizeIsStoppedThere) {
  // 1,500,000 real bytes followed by extra ones: 2^40 more with no length, 500,000,000 more under
  // a declared length, or just one more with no length.
  const std::string body = varied_bytes(1'500'000);
  const auto longer = [&](bool declared, std::uint64_t extra) {
    Body served = Body::text(body);
    served.declare_length = declared;
    served.oversize_by = extra;
    return served;
  };
  const std::pair<const char*, Body> cases[] = {
      {"endless", longer(false, std::uint64_t{1} << 40)},
      {"declared-longer", longer(true, 500'000'000)},
      {"one-byte-more", longer(false, 1)},
  };
  for (const auto& [what, served] : cases) {
    for (const char* phase : {"download", "content"}) {
      write_file(target_, "old package");
      clear_events();
      const std::string url = service_.serve(std::string("/") + what + ".zip", served);
      Result<void> done;
      {
        FileSizeLimit limit(body.size());  // a write past the expected size would fail with EFBIG
        done = download(url, body.size(), std::nullopt, phase);
      }
      ASSERT_FALSE(done) << what;
      EXPECT_EQ(done.error(), "The download size did not match its release manifest. Try again.") << what;
      EXPECT_EQ(read_file(target_), "old package");
      EXPECT_FALSE(fs::exists(part_)) << what;
      // No event may report more than the expected size, so the extra bytes were never counted.
      for (const Json& event : events()) EXPECT_LE(event["downloaded"].get<std::uint64_t>(), body.size());
    }
  }
}

// A head whose length cannot be the release's is refused before the body: a correct body under
// a length of 10^15 would otherwise keep the download waiting for bytes that never come.
TEST_F(DownloadTest, ADeclaredLengthThatCannotMatchIsRefusedAtTheHead) {
  const std::string body = varied_bytes(4'000'000);
  Body overstated = Body::text(body);
  // The overstated head declares 10^15 bytes and the server stalls after the real 4,000,000; the
  // understated body is one byte short of the expected size.
  overstated.oversize_by = 1'000'000'000'000'000 - body.size();
  overstated.stall_after = body.size();
  Body understated = Body::text(body.substr(0, body.size() - 1));
  const std::pair<const char*, Body> cases[] = {{"overstated", overstated}, {"understated", understated}};
  for (const auto& [what, served] : cases) {
    write_file(target_, "old package");
    clear_events();
    auto done = download(service_.serve(std::string("/") + what + ".zip", served), body.size(), sha256_hex(body),
                         "download", &impatient_);
    ASSERT_FALSE(done) << what;
    EXPECT_EQ(done.error(), "The download size did not match its release manifest. Try again.") << what;
    EXPECT_EQ(read_file(target_), "old package") << what;
    EXPECT_FALSE(fs::exists(part_)) << what;
    // No event at all: the refusal comes before any body byte is counted.
    EXPECT_TRUE(events().empty()) << what;
  }
}

TEST_F(DownloadTest, TransferFailures) {
  write_file(target_, "old package");
  Body truncated = Body::text(varied_bytes(500'000));
  // 200,000 of 500,000 bytes and then the connection is broken; the stalled body sends 100,000 and
  // then goes silent.
  truncated.truncate_after = 200'000;
  Body stalled = Body::text(varied_bytes(500'000));
  stalled.stall_after = 100'000;
  // A byte every 20 ms: never silent for long, and never done.
  Body trickled = Body::text(varied_bytes(500'000));
  trickled.chunk_bytes = 1;
  trickled.delay_per_chunk = std::chrono::milliseconds(20);
  const std::string missing = service_.url("/missing.zip");
  // Port 1 on the loopback address refuses the connection; "no url" cannot be parsed, so the
  // client fails before sending anything.
  const std::pair<std::string, std::string> cases[] = {
      {missing, "download failed: HTTP status client error (404 Not Found) for url (" + missing + ")"},
      {service_.serve("/broken.zip", Body::text("oops", 503)),
       "download failed: HTTP status server error (503 Service Unavailable) for url (" + service_.url("/broken.zip") +
           ")"},
      {"http://127.0.0.1:1/p.zip", "download failed: error sending request for url (http://127.0.0.1:1/p.zip)"},
      {"no url", "download failed: builder error"},
      {service_.serve("/truncated.zip", truncated), "download interrupted: request or response body error"},
      {service_.serve("/stalled.zip", stalled), "download interrupted: request or response body error"},
      {service_.serve("/trickled.zip", trickled), "download interrupted: request or response body error"},
  };
  for (const auto& [url, text] : cases) {
    // Only the stalled and trickled servers need the short timeouts; the others fail on their own.
    const bool slow = url.ends_with("stalled.zip") || url.ends_with("trickled.zip");
    auto done = download(url, 500'000, std::nullopt, "download", slow ? &impatient_ : nullptr);
    ASSERT_FALSE(done) << url;
    EXPECT_EQ(done.error(), text);
    EXPECT_EQ(read_file(target_), "old package");
  }
  // Every body is far below the 2,000,000-byte step between events and none completes, so no event
  // is sent.
  EXPECT_TRUE(events().empty());
  // Status answers never opened the temporary file; a broken-off body leaves it partly written.
  EXPECT_TRUE(fs::exists(part_));
}

// A refusal whose body has the package's very size and digest is still no package.
TEST_F(DownloadTest, AStatusOf400To599IsNeverTakenForThePackage) {
  const std::string package = "package bytes";
  const std::pair<int, const char*> cases[] = {
      {400, "HTTP status client error (400 Bad Request)"},
      {403, "HTTP status client error (403 Forbidden)"},
      {410, "HTTP status client error (410 Gone)"},
      {499, "HTTP status client error (499 <unknown status code>)"},
      {500, "HTTP status server error (500 Internal Server Error)"},
      {599, "HTTP status server error (599 <unknown status code>)"},
  };
  for (const auto& [status, reason] : cases) {
    write_file(target_, "old package");
    // Each refusal carries exactly the package's bytes, so only the status tells it apart from the
    // package.
    const std::string url = service_.serve("/refused-" + std::to_string(status) + ".zip", Body::text(package, status));
    auto done = download(url, package.size(), sha256_hex(package));
    ASSERT_FALSE(done) << status;
    EXPECT_EQ(done.error(), fmt::format("download failed: {} for url ({})", reason, url));
    EXPECT_EQ(read_file(target_), "old package");
  }
  EXPECT_TRUE(events().empty());
}

TEST_F(DownloadTest, RedirectedBodyIsFollowed) {
  const std::string url = service_.serve("/real.zip", Body::text("real bytes"));
  // A 307 from /latest.zip to /real.zip; the size and the digest are checked on the body at the
  // end of the redirect.
  service_.server().redirect("/latest.zip", url, 307);
  ASSERT_TRUE(download(service_.url("/latest.zip"), 10, sha256_hex("real bytes")));
  EXPECT_EQ(read_file(target_), "real bytes");
}

TEST_F(DownloadTest, FileSystemFailuresGiveTheSystemsText) {
  const std::string url = service_.serve("/p.zip", Body::text("bytes"));
  write_file(home_.root() / "plain-file", "x");
  // The target's folder would lie beneath a plain file, so the system's "Not a directory" text
  // comes back unchanged.
  auto no_folder = download_verified(app_, client_, url, home_.root() / "plain-file" / "sub" / "download.zip", 0,
                                     std::nullopt, "download", SimulatorId::next);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "Not a directory (os error 20)");

  // The .part name is taken by a folder, so opening the temporary file fails and the target is
  // never created.
  fs::create_directories(part_);  // the temporary file's name is taken by a folder
  auto no_part = download(url, 0, std::nullopt);
  ASSERT_FALSE(no_part);
  EXPECT_EQ(no_part.error(), "Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(target_));
}

TEST_F(DownloadTest, AWriteTheDiskRefusesFailsTheDownload) {
  const std::string url = service_.serve("/big.zip", Body::text(varied_bytes(3'000'000)));
  write_file(target_, "old package");
  Result<void> done;
  {
    // A 1,000,000-byte file size limit makes a write fail with EFBIG partway through the 3,000,000
    // bytes; the old target must survive that.
    FileSizeLimit limit(1'000'000);
    done = download(url, 3'000'000, std::nullopt);
  }
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "File too large (os error 27)");
  EXPECT_EQ(read_file(target_), "old package");
}

TEST(ProgressCounter, EventsFallAtChunksMoreThanTwoMillionPastTheLast) {
  ProgressCounter exact;
  // An event is due only when the bytes since the last event exceed 2,000,000: twenty adds of
  // 100,000 reach exactly 2,000,000 and never trigger it.
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(exact.add(100'000));  // 2,000,000 in all: no periodic event
  ProgressCounter one_chunk;
  // 2,000,001 at once triggers an event; the next 2,000,000 bring the gap to exactly 2,000,000 and
  // do not, and one more byte makes it 2,000,001, which does.
  EXPECT_TRUE(one_chunk.add(2'000'001));
  EXPECT_EQ(one_chunk.downloaded(), 2'000'001u);
  EXPECT_FALSE(one_chunk.add(2'000'000));
  EXPECT_TRUE(one_chunk.add(1));
}

TEST(InstallProgress, PayloadKeysInOrder) {
  // The compact form lists simulator, phase, downloaded and total, in that order.
  EXPECT_EQ(to_compact(serialize_install_progress({SimulatorId::classic, "install", 0, 0})),
            R"({"simulator":"classic","phase":"install","downloaded":0,"total":0})");
  std::vector<std::pair<std::string, Json>> sent;
  app::App app(
      {}, [&](std::string_view event, const Json& payload) { sent.emplace_back(event, payload); },
      std::make_shared<app::TaskRuntime>(1));
  emit_install_progress(app, SimulatorId::next, "done", 0, 0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "install-progress");
  EXPECT_EQ(to_compact(sent[0].second), R"({"simulator":"next","phase":"done","downloaded":0,"total":0})");
  // A listener that fails does not fail the install.
  app::App failing(
      {}, [](std::string_view, const Json&) { throw std::runtime_error("window gone"); },
      std::make_shared<app::TaskRuntime>(1));
  // Passes only if the listener's exception does not escape emit_install_progress.
  emit_install_progress(failing, SimulatorId::next, "done", 0, 0);
}

TEST(DownloadNames, TemporaryAndBackupNames) {
  // The .part name replaces only the last extension (a.b.c gives a.b.part, so pak0.ucas and
  // pak0.utoc share pak0.part); the backup name appends .previous, and a name with no extension
  // gets .file.previous.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"/i/download.zip", "/i/download.part", "/i/download.zip.previous"},
      {"/i/content/pak0.ucas", "/i/content/pak0.part", "/i/content/pak0.ucas.previous"},
      {"/i/content/pak0.utoc", "/i/content/pak0.part", "/i/content/pak0.utoc.previous"},
      {"/i/content/data", "/i/content/data.part", "/i/content/data.file.previous"},
      {"/i/content/a.b.c", "/i/content/a.b.part", "/i/content/a.b.c.previous"},
  };
  for (const auto& [target, part, backup] : cases) {
    EXPECT_EQ(download_part_path(target), fs::path(part));
    EXPECT_EQ(backup_path(target), fs::path(backup));
  }
  // An extension that is not readable text is treated as no extension.
  EXPECT_EQ(backup_path(fs::path("/i/data.\xff")), fs::path("/i/data.file.previous"));
}

// Where the usual ending would pass the file system's limit of 255 bytes, the names are cut
// short; a digest of the whole name keeps two long names that share a beginning apart.
TEST(DownloadNames, NamesTooLongForTheirEndingStillFit) {
  const fs::path folder = "/i/content";
  // Both names are 255 bytes long and differ only near the end, so cutting them down to fit alone
  // would make them collide.
  const fs::path first = folder / (std::string(249, 'a') + "_P.pak");
  const fs::path second = folder / (std::string(248, 'a') + "b_P.pak");
  for (const fs::path& target : {first, second}) {
    ASSERT_EQ(target.filename().native().size(), 255u);
    const fs::path part = download_part_path(target);
    const fs::path backup = backup_path(target);
    EXPECT_EQ(part.parent_path(), folder);
    EXPECT_LE(part.filename().native().size(), 255u) << part;
    EXPECT_TRUE(part.filename().native().ends_with(".part")) << part;
    EXPECT_LE(backup.filename().native().size(), 255u) << backup;
    EXPECT_TRUE(backup.filename().native().ends_with(".previous")) << backup;
    EXPECT_NE(part, backup);
  }
  EXPECT_NE(download_part_path(first), download_part_path(second));
  EXPECT_NE(backup_path(first), backup_path(second));
  // One that fits with its usual ending keeps it.
  const fs::path fits = folder / (std::string(240, 'a') + "_P.pak");
  EXPECT_EQ(backup_path(fits), folder / (std::string(240, 'a') + "_P.pak.previous"));
}

TEST(ReplaceWithBackup, MovesAsideAndPutsBack) {
  testing::TempHome home;
  const fs::path target = home.root() / "pak0.ucas";
  const fs::path fresh = home.root() / "pak0.part";
  const fs::path backup = home.root() / "pak0.ucas.previous";

  write_file(fresh, "new");
  // A first call with no target yet, then one with a stale backup from an earlier run, then one
  // after the target was left moved aside; each must end with the new file in place and no backup.
  ASSERT_TRUE(replace_with_backup(fresh, target));  // no target yet: a plain rename
  EXPECT_EQ(read_file(target), "new");
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_FALSE(fs::exists(backup));

  write_file(fresh, "newer");
  write_file(backup, "left by an earlier run");
  ASSERT_TRUE(replace_with_backup(fresh, target));
  EXPECT_EQ(read_file(target), "newer");
  EXPECT_FALSE(fs::exists(backup));

  // A run stopped with the target moved aside: the backup goes once the new file is in.
  fs::rename(target, backup);
  write_file(fresh, "newest");
  ASSERT_TRUE(replace_with_backup(fresh, target));
  EXPECT_EQ(read_file(target), "newest");
  EXPECT_FALSE(fs::exists(backup));
  // Gives the failing call below a target to move aside and restore.
  write_file(target, "newer");

  // The final move fails (here: the new file is gone): the old target is back.
  auto failed = replace_with_backup(home.root() / "vanished.part", target);
  ASSERT_FALSE(failed);
  // The missing source makes the final move fail, and the system's text comes back while the
  // target is moved back unchanged.
  EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_file(target), "newer");
  EXPECT_FALSE(fs::exists(backup));
}

TEST(FileSha256Hex, MissingEmptyAndFull) {
  testing::TempHome home;
  write_file(home.root() / "empty", "");
  const std::string bytes = varied_bytes(3'000'000);
  write_file(home.root() / "full", bytes);
  // A missing file gives no digest rather than an error, while an empty file still gets the digest
  // of zero bytes.
  EXPECT_EQ(file_sha256_hex(home.root() / "missing"), std::nullopt);
  EXPECT_EQ(file_sha256_hex(home.root() / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(file_sha256_hex(home.root() / "full"), sha256_hex(bytes));
}

}  // namespace
}  // namespace talvenor::install
