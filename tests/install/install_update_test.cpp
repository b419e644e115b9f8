/*
 * Tests install_update end to end against the fixture's local update server. The command checks
 * the sign-in state and the release manifest. It downloads and unpacks the package only when the
 * recorded shell version or the executable is not current, then syncs the listed content files and
 * records the versions, emitting progress events in order. Helpers hold a chosen download open so
 * a test can act mid-install, and can turn the settings folder into a file so that saving the
 * config fails. The tests cover recovery from interrupted swaps and replacements, limits on
 * endless bodies and full disks, and the rules for digests and content names.
 */
#include "install/install_update.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <future>

#include "command_fixture.hpp"
#include "install/content_sync.hpp"
#include "install/installation_status.hpp"
#include "install/manifest.hpp"

namespace talvenor::install {
namespace {

namespace fs = std::filesystem;
using testing::PublishedFile;
using testing::read_file;
using testing::sha256_hex;
using testing::write_file;

// The check accepts a digest of exactly 64 hex digits written in upper case.
const std::string upper_digest(64, 'A');

class InstallUpdate : public CommandFixture {
 protected:
  // Every test starts signed in, so the signed-out refusal comes only from a case that clears
  // active_email.
  InstallUpdate() { sign_in(); }

  Result<std::string> install(std::optional<SimulatorId> simulator = SimulatorId::next) {
    return install_update(app_, simulator);
  }
  // The default here is classic, unlike install(). Content always lives in the content folder
  // under the simulator's folder.
  fs::path content(SimulatorId simulator = SimulatorId::classic) const {
    return (simulator == SimulatorId::classic ? classic_folder() : next_folder()) / "content";
  }
  // A manifest for the simulator whose package is already installed and recorded.
  void install_once(SimulatorId simulator, const std::vector<PublishedFile>& files = {}) {
    // Fails the test on any answer other than "1.0", and clears events so later checks see only
    // the following run's.
    publish(simulator, "1.0", simulator == SimulatorId::next ? next_package() : classic_package(), files);
    ASSERT_EQ(install(simulator), "1.0");
    clear_events();
  }
  // next packages write a marker into the top-level executable, so its text shows which package
  // version is active.
  std::string next_marker() { return read_file(next_folder() / "game/TalvenorNext.exe"); }

  // A download that is answered only once the test lets it go, so that the test can act while
  // the command waits for it.
  // Later requests of the same path are answered at once.
  struct HeldDownload {
    // Makes arrived fire for the first request only, since a second set_value on the same promise
    // would throw.
    std::once_flag first;
    std::promise<void> arrived;
    std::promise<void> release;
    // Shared, so that the handler can wait on it for every request that arrives, not just the
    // first.
    std::shared_future<void> released = release.get_future().share();
  };
  std::shared_ptr<HeldDownload> hold(const std::string& url, const std::string& bytes) {
    auto held = std::make_shared<HeldDownload>();
    // The server matches requests by path, so the base URL is cut off the front of the absolute
    // URL.
    const std::string path = url.substr(service_.base_url().size());
    // The handler holds held by shared_ptr, so the state outlives this call for as long as the
    // server still answers.
    service_.server().on("GET", path, [held, bytes](const httplib::Request&, httplib::Response& response) {
      std::call_once(held->first, [&] { held->arrived.set_value(); });
      held->released.wait();
      response.set_content(bytes, "application/octet-stream");
    });
    return held;
  }
  // Runs the install while `during` acts on the held download's moment.
  Result<std::string> install_holding(SimulatorId simulator, const std::string& url, const std::string& bytes,
                                      const std::function<void()>& during) {
    auto held = hold(url, bytes);
    auto running = std::async(std::launch::async, [&] { return install(simulator); });
    // The order matters: wait for the request, act, then release. Releasing before during() would
    // let the install pass the moment under test.
    held->arrived.get_future().wait();
    during();
    held->release.set_value();
    return running.get();
  }
  // config.json cannot be saved while the settings folder is a file.
  void break_settings_folder() {
    // The real folder is moved aside and a file takes its name, so any write of config.json under
    // it fails with "Not a directory".
    fs::rename(home_.app_config_dir(), home_.root() / "settings-aside");
    write_file(home_.app_config_dir(), "");
  }
  void mend_settings_folder() {
    // Deletes the placeholder file and brings the original folder back. It must run before the
    // next save is expected to succeed.
    fs::remove(home_.app_config_dir());
    fs::rename(home_.root() / "settings-aside", home_.app_config_dir());
  }
};

TEST(NextReleaseRules, IntegrityAndCompletePackage) {
  // Builds next manifests that differ only in size, digest and content, then compares the text
  // check_next_release returns, with an empty string for success.
  const auto manifest = [](std::uint64_t size, std::optional<std::string> sha256,
                           std::vector<ContentFile> content = {}) {
    Manifest m;
    m.simulator = SimulatorId::next;
    m.version = "1";
    m.download_url = "u";
    m.size_bytes = size;
    m.sha256 = std::move(sha256);
    m.content = std::move(content);
    return m;
  };
  const std::string integrity = "The Next release is missing its download integrity information.";
  const std::string complete = "Talvenor Next requires a complete game package. Update the launcher to continue.";
  // A valid release has a nonzero size and a digest of exactly 64 hex digits in either case. 63 or
  // 65 digits, a non-hex letter, a space, an empty digest, no digest, or size 0 all fail. Any
  // listed content fails first, with its own text.
  const std::pair<Manifest, std::string> cases[] = {
      {manifest(10, upper_digest), ""},
      {manifest(10, std::string(32, 'f') + std::string(32, '0')), ""},
      {manifest(10, upper_digest, {{"a_p.pak", "u", "00", 1}}), complete},
      // The content rule comes first.
      {manifest(0, std::nullopt, {{"a_p.pak", "u", "00", 1}}), complete},
      {manifest(0, upper_digest), integrity},
      {manifest(10, std::nullopt), integrity},
      {manifest(10, std::string(63, 'a')), integrity},
      {manifest(10, std::string(65, 'a')), integrity},
      {manifest(10, std::string(63, 'a') + "g"), integrity},
      {manifest(10, std::string(63, 'a') + " "), integrity},
      {manifest(10, ""), integrity},
  };
  for (const auto& [m, text] : cases) {
    const auto checked = check_next_release(m);
    EXPECT_EQ(checked ? std::string() : checked.error(), text) << m.size_bytes << " " << m.sha256.value_or("(none)");
  }
}

TEST(ContentNames, PlainAndContentRules) {
  // Refused: empty names, "." and "..", either separator, absolute and drive forms, a trailing
  // slash, and a single letter followed by a colon. "..a_p.pak" and "ab:c_p.pak" pass, since they
  // are neither ".." nor a drive.
  const std::pair<const char*, bool> plain[] = {
      {"pak0_p.pak", true}, {"", false},
      {".", false},         {"..", false},
      {"a/b_p.pak", false}, {"a\\b_p.pak", false},
      {"/a_p.pak", false},  {"C:a_p.pak", false},
      {"a_p.pak/", false},  {"..a_p.pak", true},
      {"x:y_p.pak", false}, {"a:b_p.pak", false},
      {"ab:c_p.pak", true}, {"name with space_p.pak", true},
  };
  for (const auto& [name, expected] : plain) EXPECT_EQ(is_plain_file_name(name), expected) << name;
  // The length is given explicitly so the NUL stays inside the view; a name containing it is
  // refused.
  EXPECT_FALSE(is_plain_file_name(std::string_view("a\0_p.pak", 8)));

  // A content name must end its stem in "_p" and carry a .pak, .ucas or .utoc extension, with
  // letter case ignored. A ".part" or any extra suffix fails.
  const std::pair<const char*, bool> content_names[] = {
      {"pakchunk0_p.pak", true}, {"PAK0_P.PAK", true}, {"x_p.ucas", true},      {"x_P.UToc", true},
      {"x_p.txt", false},        {"x.pak", false},     {"x_p.pak.part", false}, {"x_p.part", false},
      {"_p..pak", true},         {"x_p.pakx", false},  {"x-p.pak", false},      {"ÄB_P.PAK", true},
  };
  for (const auto& [name, expected] : content_names) EXPECT_EQ(is_content_file_name(name), expected) << name;
}

TEST_F(InstallUpdate, RefusesWhileBusyAndLeavesTheFlagToItsHolder) {
  // The test holds the flag, so the refusal must leave it set and must not even request the
  // manifest.
  ASSERT_TRUE(app_.state<app::InstallActivity>().try_take());
  EXPECT_EQ(install().error(), "An installation is already in progress. Please wait.");
  EXPECT_TRUE(busy());
  EXPECT_TRUE(service_.manifest_requests().empty());
}

TEST_F(InstallUpdate, TwoCallsAtOnceOneRunsTheOtherIsRefused) {
  // The package is served slowly so the first call is still downloading when the second comes.
  const std::string bytes = package_bytes(next_package());
  service_.publish(SimulatorId::next, "1.0", bytes);
  testing::Body slow = testing::Body::text(bytes, 200, "application/zip");
  // 64-byte chunks sent 20 ms apart keep the first download running long enough for the second
  // call to arrive.
  slow.chunk_bytes = 64;
  slow.delay_per_chunk = std::chrono::milliseconds(20);
  service_.serve("/packages/next/1.0.zip", slow);
  auto first = std::async(std::launch::async, [this] { return install(); });
  while (!busy()) std::this_thread::yield();
  EXPECT_EQ(install().error(), "An installation is already in progress. Please wait.");
  EXPECT_EQ(first.get(), "1.0");
  EXPECT_FALSE(busy());
}

TEST_F(InstallUpdate, RefusalsBeforeAnyDownload) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string text;
  };
  // Each bad manifest is a copy of a published one with a single field changed.
  Json next_with_content = publish(SimulatorId::next, "1.0", next_package());
  next_with_content["content"] =
      Json::array({Json{{"name", "a_p.pak"}, {"url", "u"}, {"sha256", "00"}, {"sizeBytes", 1}}});
  Json short_digest = publish(SimulatorId::next, "1.0", next_package());
  short_digest["sha256"] = std::string(63, 'a');
  Json no_size = publish(SimulatorId::next, "1.0", next_package());
  no_size["sizeBytes"] = 0;
  const Case cases[] = {
      {"signed out", [this] { change_config([](app::Config& c) { c.active_email.reset(); }); }, "Sign in first."},
      {"no release", [this] { service_.set_release_unavailable(SimulatorId::next); },
       "This simulator is not available for this platform yet."},
      {"server error", [this] { service_.set_manifest_reply(SimulatorId::next, testing::Body::text("", 500)); },
       "Could not reach the update server."},
      {"content listed", [&] { service_.set_manifest(SimulatorId::next, next_with_content); },
       "Talvenor Next requires a complete game package. Update the launcher to continue."},
      {"63-digit digest", [&] { service_.set_manifest(SimulatorId::next, short_digest); },
       "The Next release is missing its download integrity information."},
      {"size 0", [&] { service_.set_manifest(SimulatorId::next, no_size); },
       "The Next release is missing its download integrity information."},
  };
  for (const Case& c : cases) {
    // Signing in each round undoes the signed-out case for the cases that follow it.
    sign_in();
    c.arrange();
    // Every case fails before the package download: no package request, no events, a clear flag
    // and no record.
    EXPECT_EQ(install().error(), c.text) << c.name;
    EXPECT_FALSE(busy()) << c.name;
    EXPECT_EQ(package_requests(SimulatorId::next, "1.0"), 0u) << c.name;
    EXPECT_TRUE(events().empty()) << c.name;
    EXPECT_EQ(record(SimulatorId::next), app::Installation{}) << c.name;
  }
}

TEST_F(InstallUpdate, FirstInstallOfNextRecordsBothVersionsAndEmitsInOrder) {
  const Json manifest = publish(SimulatorId::next, "2.0", next_package());
  // nullopt selects next. Download reports the full size as both downloaded and total; install and
  // done then report zeros.
  ASSERT_EQ(install(std::nullopt), "2.0");
  EXPECT_TRUE(fs::exists(next_folder() / "game/TalvenorNext.exe"));
  // The downloaded archive is removed once it has been unpacked.
  EXPECT_FALSE(fs::exists(next_folder() / "download.zip"));
  EXPECT_TRUE(fs::is_directory(next_folder() / "content"));
  const app::Installation installed = record(SimulatorId::next);
  EXPECT_EQ(installed.installed_version, "2.0");
  EXPECT_EQ(installed.installed_shell_version, "2.0");
  const std::uint64_t size = manifest["sizeBytes"];
  EXPECT_EQ(events(),
            (std::vector<Json>{progress("download", size, size), progress("install", 0, 0), progress("done", 0, 0)}));
  EXPECT_FALSE(busy());
}

TEST_F(InstallUpdate, PackageVersionIsTheShellVersionElseTheVersion) {
  Json manifest = publish(SimulatorId::next, "3.0", next_package());
  // Without shellVersion, the package version falls back to the release version.
  manifest.erase("shellVersion");
  service_.set_manifest(SimulatorId::next, manifest);
  ASSERT_EQ(install(), "3.0");
  EXPECT_EQ(record(SimulatorId::next).installed_shell_version, "3.0");

  // An empty shell version counts as one: it differs from "3.0", so the package comes again.
  manifest["shellVersion"] = "";
  service_.set_manifest(SimulatorId::next, manifest);
  ASSERT_EQ(install(), "3.0");
  // Two package requests in all, one for each install.
  EXPECT_EQ(package_requests(SimulatorId::next, "3.0"), 2u);
  EXPECT_EQ(record(SimulatorId::next).installed_shell_version, "");
}

TEST_F(InstallUpdate, PackageIsDownloadedUnlessItIsCurrent) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool downloads;
  };
  // Each case first installs 1.0 with shell version "v1.0", then changes one thing and installs
  // again. The shell-version comparison is case-sensitive ("V1.0" differs). Only a current package
  // whose executable is present skips the download.
  const Case cases[] = {
      {"current", [] {}, false},
      {"executable missing", [this] { fs::remove(next_folder() / "game/TalvenorNext.exe"); }, true},
      {"shell version differs in letter case",
       [this] { change_config([](app::Config& c) { c.next.installed_shell_version = "V1.0"; }); }, true},
      {"no shell version recorded",
       [this] { change_config([](app::Config& c) { c.next.installed_shell_version.reset(); }); }, true},
  };
  for (const Case& c : cases) {
    Json manifest = publish(SimulatorId::next, "1.0", next_package());
    manifest["shellVersion"] = "v1.0";
    service_.set_manifest(SimulatorId::next, manifest);
    ASSERT_EQ(install(), "1.0") << c.name;
    // Lowering the recorded release version shows that it is saved again even when the package is
    // not fetched.
    change_config([](app::Config& config) { config.next.installed_version = "0.9"; });
    clear_events();
    const std::size_t before = package_requests(SimulatorId::next, "1.0");
    c.arrange();
    ASSERT_EQ(install(), "1.0") << c.name;
    EXPECT_EQ(package_requests(SimulatorId::next, "1.0") - before, c.downloads ? 1u : 0u) << c.name;
    if (c.downloads) {
      EXPECT_EQ(phases(), (std::vector<std::string>{"download", "install", "done"})) << c.name;
    } else {
      EXPECT_EQ(events(), std::vector<Json>{progress("done", 0, 0)}) << c.name;
    }
    // Step 13 saves the version on every successful run.
    EXPECT_EQ(record(SimulatorId::next).installed_version, "1.0") << c.name;
    EXPECT_EQ(record(SimulatorId::next).installed_shell_version, "v1.0") << c.name;
  }
}

TEST_F(InstallUpdate, ClassicContentIsDownloadedWithItsEventsAndKeptWhenItMatches) {
  // One byte over two million, so the large file's progress is not a round number.
  const std::string a(2'000'001, 'a');
  const std::vector<PublishedFile> files = {{"pakchunk1_p.pak", a}, {"pakchunk1_p.ucas", "ucas"}};
  const Json manifest = publish(SimulatorId::classic, "5.1", classic_package(), files);
  ASSERT_EQ(install(SimulatorId::classic), "5.1");
  EXPECT_EQ(read_file(content() / "pakchunk1_p.pak"), a);
  EXPECT_EQ(read_file(content() / "pakchunk1_p.ucas"), "ucas");
  const std::uint64_t size = manifest["sizeBytes"];
  const auto classic = [](std::string_view phase, std::uint64_t downloaded, std::uint64_t total) {
    return progress(phase, downloaded, total, "classic");
  };
  // Each file first reports 0 of its size. The 2,000,001-byte file then reports its full count
  // twice, and the 4-byte file once, before done.
  EXPECT_EQ(events(), (std::vector<Json>{classic("download", size, size), classic("install", 0, 0),
                                         classic("content", 0, 2'000'001), classic("content", 2'000'001, 2'000'001),
                                         classic("content", 2'000'001, 2'000'001), classic("content", 0, 4),
                                         classic("content", 4, 4), classic("done", 0, 0)}));

  // Everything in place: nothing is fetched but the manifest.
  clear_events();
  ASSERT_EQ(install(SimulatorId::classic), "5.1");
  EXPECT_EQ(events(), std::vector<Json>{classic("done", 0, 0)});
  // Both counts stay at one, so neither the matching file nor the package was fetched again.
  EXPECT_EQ(content_requests(SimulatorId::classic, "5.1", "pakchunk1_p.pak"), 1u);
  EXPECT_EQ(package_requests(SimulatorId::classic, "5.1"), 1u);
}

TEST_F(InstallUpdate, AStaleOrUnreadableContentFileIsDownloadedAgain) {
  install_once(SimulatorId::classic, {{"pak_p.pak", "right"}});
  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
  // Each spoil makes the file differ from the listed one by digest, length, absence or kind. The
  // install fetches it again and first reports 0 of 5 bytes.
  const Case cases[] = {
      {"same length, other digest", [this] { write_file(content() / "pak_p.pak", "wrong"); }},
      {"other length", [this] { write_file(content() / "pak_p.pak", "right!"); }},
      {"missing", [this] { fs::remove(content() / "pak_p.pak"); }},
      {"a folder in its place",
       [this] {
         fs::remove(content() / "pak_p.pak");
         fs::create_directories(content() / "pak_p.pak");
       }},
  };
  for (const Case& c : cases) {
    c.spoil();
    clear_events();
    // An empty folder is moved aside like an old file, and removed as its backup.
    ASSERT_EQ(install(SimulatorId::classic), "1.0") << c.name;
    EXPECT_EQ(read_file(content() / "pak_p.pak"), "right") << c.name;
    EXPECT_FALSE(fs::exists(content() / "pak_p.pak.previous")) << c.name;
    ASSERT_GE(events().size(), 2u) << c.name;
    EXPECT_EQ(events()[0], progress("content", 0, 5, "classic")) << c.name;
  }
}

TEST_F(InstallUpdate, InvalidAndDuplicateContentNames) {
  // good comes first and a bad entry follows it, so the sync stops at the bad name with good
  // already written.
  const Json good{{"name", "good_p.pak"},
                  {"url", service_.serve("/good", testing::Body::text("good"))},
                  {"sha256", sha256_hex("good")},
                  {"sizeBytes", 4}};
  const std::pair<std::string, std::string> cases[] = {
      {"sub/evil_p.pak", "The update server returned an invalid content filename: sub/evil_p.pak"},
      {"..", "The update server returned an invalid content filename: .."},
      {"../evil_p.pak", "The update server returned an invalid content filename: ../evil_p.pak"},
      {"sub\\evil_p.pak", "The update server returned an invalid content filename: sub\\evil_p.pak"},
      {"readme_p.txt", "The update server returned an invalid content filename: readme_p.txt"},
      {"", "The update server returned an invalid content filename: "},
      {"good_p.pak", "The update server returned duplicate content: good_p.pak"},
  };
  for (const auto& [name, text] : cases) {
    // Content is removed each round, so finding good afterwards proves this run wrote it.
    fs::remove_all(content());
    Json manifest = publish(SimulatorId::classic, "1.0", classic_package());
    Json bad = good;
    bad["name"] = name;
    manifest["content"] = Json::array({good, bad});
    service_.set_manifest(SimulatorId::classic, manifest);
    EXPECT_EQ(install(SimulatorId::classic).error(), text) << name;
    // Files before the failing name are in place; nothing lands outside the content folder.
    EXPECT_EQ(read_file(content() / "good_p.pak"), "good") << name;
    EXPECT_FALSE(fs::exists(classic_folder() / "evil_p.pak")) << name;
    EXPECT_FALSE(fs::exists(content() / "sub")) << name;
    EXPECT_FALSE(busy()) << name;
    // The package is recorded, the release is not.
    EXPECT_EQ(record(SimulatorId::classic).installed_shell_version, "1.0") << name;
    EXPECT_EQ(record(SimulatorId::classic).installed_version, std::nullopt) << name;
  }
  // The next call skips the package and repeats the content sync.
  publish(SimulatorId::classic, "1.0", classic_package(), {{"good_p.pak", "good"}});
  const std::size_t packages = package_requests(SimulatorId::classic, "1.0");
  ASSERT_EQ(install(SimulatorId::classic), "1.0");
  EXPECT_EQ(package_requests(SimulatorId::classic, "1.0"), packages);
}

TEST_F(InstallUpdate, UpperCaseContentNameKeepsItsCase) {
  // Content names keep their case on disk, and no lower-cased copy is written.
  publish(SimulatorId::classic, "1.0", classic_package(), {{"PAKCHUNK9_P.PAK", "loud"}});
  ASSERT_EQ(install(SimulatorId::classic), "1.0");
  EXPECT_EQ(read_file(content() / "PAKCHUNK9_P.PAK"), "loud");
  EXPECT_FALSE(fs::exists(content() / "pakchunk9_p.pak"));
}

// Only unlisted files with content names are removed. Other names, leftover .part files, folders,
// and a case variant of a listed name all stay.
TEST_F(InstallUpdate, StaleFilesGoAndEverythingElseStays) {
  install_once(SimulatorId::classic);
  write_file(content() / "old_p.pak", "unlisted");
  write_file(content() / "old_p.utoc", "unlisted");
  write_file(content() / "notes.txt", "mine");
  write_file(content() / "pak_p.part", "a leftover temporary file");
  fs::create_directories(content() / "folder_p.pak");
  // Differs from a listed name only in letter case: on a folder that ignores case it is the
  // listed file itself, so it is never removed.
  write_file(content() / "KEEP_P.PAK", "other case");
  publish(SimulatorId::classic, "1.1", classic_package(), {{"keep_p.pak", "kept"}});
  ASSERT_EQ(install(SimulatorId::classic), "1.1");
  EXPECT_FALSE(fs::exists(content() / "old_p.pak"));
  EXPECT_FALSE(fs::exists(content() / "old_p.utoc"));
  EXPECT_EQ(read_file(content() / "keep_p.pak"), "kept");
  EXPECT_TRUE(fs::exists(content() / "KEEP_P.PAK"));
  EXPECT_TRUE(fs::exists(content() / "notes.txt"));
  EXPECT_TRUE(fs::exists(content() / "pak_p.part"));
  EXPECT_TRUE(fs::is_directory(content() / "folder_p.pak"));
}

// With no content listed for next, every file with a content name is removed, while other files
// stay.
TEST_F(InstallUpdate, NextSyncRemovesEveryContentFile) {
  install_once(SimulatorId::next);
  write_file(content(SimulatorId::next) / "pakchunk0_p.pak", "old content");
  write_file(content(SimulatorId::next) / "Readme.txt", "stays");
  ASSERT_EQ(install(SimulatorId::next), "1.0");
  EXPECT_FALSE(fs::exists(content(SimulatorId::next) / "pakchunk0_p.pak"));
  EXPECT_TRUE(fs::exists(content(SimulatorId::next) / "Readme.txt"));
}

TEST_F(InstallUpdate, FailedActivationKeepsThePackageAndTheRecord) {
  // The package lacks the prerequisite installer, so activation fails after the download. The
  // archive stays, no game folder appears, nothing is recorded, and events stop at install.
  testing::ZipBuilder without_installer;
  without_installer.executable("TalvenorNext.exe", "#!/bin/sh\n")
      .executable("TalvenorNext/Binaries/Win64/TalvenorNext.exe", "#!/bin/sh\n");
  publish(SimulatorId::next, "1.0", without_installer);
  EXPECT_EQ(install().error(), "The Windows game package is missing its Visual C++ prerequisite installer.");
  EXPECT_TRUE(fs::exists(next_folder() / "download.zip"));
  EXPECT_FALSE(fs::exists(next_folder() / "game"));
  EXPECT_EQ(record(SimulatorId::next), app::Installation{});
  EXPECT_EQ(phases(), (std::vector<std::string>{"download", "install"}));
  EXPECT_FALSE(busy());
}

// Two account saves land while the two downloads are held. The install's own saves must keep them
// and change only classic's record.
TEST_F(InstallUpdate, ChangesOnlyTheSimulatorsRecord) {
  change_config([](app::Config& c) {
    c.accounts.push_back({"pilot@example.com", true, "token"});
    c.next.install_root = "/somewhere/else";
  });
  const Json manifest = publish(SimulatorId::classic, "1.0", classic_package(), {{"pak_p.pak", "content"}});
  // Account commands save while the package and then the content file are on their way.
  const auto add_account = [this](std::string email) {
    change_config([&](app::Config& c) { c.accounts.push_back({email, false, std::nullopt}); });
  };
  auto package = hold(manifest["downloadUrl"], package_bytes(classic_package()));
  auto running = std::async(std::launch::async, [&] {
    return install_holding(SimulatorId::classic, manifest["content"][0]["url"], "content",
                           [&] { add_account("second@example.com"); });
  });
  package->arrived.get_future().wait();
  add_account("first@example.com");
  package->release.set_value();
  ASSERT_EQ(running.get(), "1.0");

  const app::Config after = config();
  ASSERT_EQ(after.accounts.size(), 3u);
  EXPECT_EQ(after.accounts[1].email, "first@example.com");
  EXPECT_EQ(after.accounts[2].email, "second@example.com");
  EXPECT_EQ(after.active_email, "pilot@example.com");
  EXPECT_EQ(after.next.install_root, fs::path("/somewhere/else"));
  // classic's root stays unset because it uses its default folder.
  EXPECT_EQ(after.classic, (app::Installation{"1.0", "1.0", std::nullopt}));
}

TEST_F(InstallUpdate, AnUpdateReplacesTheWholeOldTree) {
  // The old package holds a file missing from the new one. After the update that file is gone,
  // along with every staging, backup and partial-download name.
  testing::ZipBuilder old_package = next_package("v1");
  old_package.file("Data/only-in-1.0.txt", "old");
  publish(SimulatorId::next, "1.0", old_package);
  ASSERT_EQ(install(), "1.0");
  publish(SimulatorId::next, "2.0", next_package("v2"));
  ASSERT_EQ(install(), "2.0");
  EXPECT_EQ(next_marker(), "#!/bin/sh\n# v2\n");
  EXPECT_FALSE(fs::exists(next_folder() / "game/Data/only-in-1.0.txt"));
  for (const char* gone : {"game.previous", "game.next", "download.zip", "download.zip.previous", "download.part"}) {
    EXPECT_FALSE(fs::exists(next_folder() / gone)) << gone;
  }
  EXPECT_EQ(record(SimulatorId::next), (app::Installation{"2.0", "2.0", std::nullopt}));
}

TEST_F(InstallUpdate, AFailedPackageDownloadLeavesTheOldGameAndRecord) {
  install_once(SimulatorId::next);
  const Json manifest = publish(SimulatorId::next, "2.0", next_package("v2"));
  const std::string url = manifest["downloadUrl"];
  // A 500 on the package leaves the v1 marker and the 1.0 record. No phase event is emitted,
  // because no bytes arrived.
  service_.serve(url.substr(service_.base_url().size()), testing::Body::text("", 500));
  EXPECT_EQ(install().error(),
            "download failed: HTTP status server error (500 Internal Server Error) for url (" + url + ")");
  EXPECT_EQ(next_marker(), "#!/bin/sh\n# v1\n");
  EXPECT_EQ(record(SimulatorId::next), (app::Installation{"1.0", "1.0", std::nullopt}));
  EXPECT_EQ(phases(), std::vector<std::string>{});
  EXPECT_FALSE(busy());
}

// A server that never ends the body it sends, for the package or for a content file: the
// download stops at the release's size, and the old files and record stay.
TEST_F(InstallUpdate, EndlessPackageAndContentBodiesStopAtTheirSize) {
  install_once(SimulatorId::classic, {{"pak_p.pak", "right"}});
  const auto endless = [this](const std::string& url, const std::string& bytes) {
    testing::Body body = testing::Body::text(bytes);
    // With no declared length and 2^40 extra bytes, the body runs past the release size unless the
    // download stops at that size.
    body.declare_length = false;
    body.oversize_by = std::uint64_t{1} << 40;
    service_.serve(url.substr(service_.base_url().size()), body);
  };
  const Json package_release = publish(SimulatorId::classic, "2.0", classic_package());
  endless(package_release["downloadUrl"], package_bytes(classic_package()));
  const Json content_release = publish(SimulatorId::classic, "2.1", classic_package(), {{"pak_p.pak", "newer"}});
  for (const Json& release : {package_release, content_release}) {
    if (release == content_release) endless(release["content"][0]["url"], "newer");
    service_.set_manifest(SimulatorId::classic, release);
    Result<std::string> result;
    {
      FileSizeLimit limit(1u << 20);  // should the body run on, it cannot fill the disk
      result = install(SimulatorId::classic);
    }
    EXPECT_EQ(result.error(), "The download size did not match its release manifest. Try again.");
    EXPECT_EQ(read_file(content() / "pak_p.pak"), "right");
    // The partial files of both downloads are removed.
    for (const char* part : {"download.part", "content/pak_p.part"}) EXPECT_FALSE(fs::exists(classic_folder() / part));
    EXPECT_EQ(record(SimulatorId::classic).installed_version, "1.0");
  }
}

TEST_F(InstallUpdate, AnInterruptedSwapIsUndoneBeforeTheFolderIsRead) {
  install_once(SimulatorId::next);
  const fs::path game = next_folder() / "game";
  const fs::path previous = next_folder() / "game.previous";
  // Leaves game renamed to game.previous and a half-filled game.next, as a stopped swap would.
  const auto interrupt = [&] {
    fs::rename(game, previous);
    write_file(next_folder() / "game.next/half.txt", "half unpacked");
  };
  // The page's view: the game is installed again; it removes nothing, the staging tree waits
  // for the next install.
  interrupt();
  // Reading the status restores game but leaves game.next in place.
  EXPECT_TRUE(installation_status(app_, config(), SimulatorId::next).game_installed);
  EXPECT_EQ(next_marker(), "#!/bin/sh\n# v1\n");
  EXPECT_FALSE(fs::exists(previous));
  EXPECT_TRUE(fs::exists(next_folder() / "game.next/half.txt"));
  EXPECT_FALSE(busy());
  // While an install runs the view leaves the folder to it.
  fs::rename(game, previous);
  ASSERT_TRUE(app_.state<app::InstallActivity>().try_take());
  // While the test holds the flag, the status reports the game as not installed and renames
  // nothing.
  EXPECT_FALSE(installation_status(app_, config(), SimulatorId::next).game_installed);
  EXPECT_TRUE(fs::exists(previous));
  // The flag is cleared and game restored, so the next part starts from a normal install.
  app_.state<app::InstallActivity>().clear();
  fs::rename(previous, game);

  // An update whose download fails: the old game is back and still the one recorded.
  interrupt();
  const Json manifest = publish(SimulatorId::next, "2.0", next_package("v2"));
  const std::string url = manifest["downloadUrl"];
  service_.serve(url.substr(service_.base_url().size()), testing::Body::text("", 500));
  EXPECT_FALSE(install());
  EXPECT_EQ(next_marker(), "#!/bin/sh\n# v1\n");
  EXPECT_FALSE(fs::exists(previous));
  EXPECT_FALSE(fs::exists(next_folder() / "game.next"));
  EXPECT_EQ(record(SimulatorId::next), (app::Installation{"1.0", "1.0", std::nullopt}));

  // A finished swap whose old tree was not removed yet: the old tree goes.
  write_file(previous / "TalvenorNext.exe", "the tree before");
  EXPECT_FALSE(install());
  EXPECT_EQ(next_marker(), "#!/bin/sh\n# v1\n");
  EXPECT_FALSE(fs::exists(previous));
}

TEST_F(InstallUpdate, SaveFailuresAfterThePackageAndAfterTheContent) {
  // Step 10: the new game is active, but its package is not recorded.
  install_once(SimulatorId::next);
  const Json next = publish(SimulatorId::next, "2.0", next_package("v2"));
  // The settings folder breaks while the package downloads, so the new game is activated but
  // saving its record fails.
  const auto failed = install_holding(SimulatorId::next, next["downloadUrl"], package_bytes(next_package("v2")),
                                      [this] { break_settings_folder(); });
  EXPECT_EQ(failed.error(), "Not a directory (os error 20)");
  mend_settings_folder();
  EXPECT_EQ(next_marker(), "#!/bin/sh\n# v2\n");
  EXPECT_FALSE(fs::exists(next_folder() / "download.zip"));
  EXPECT_EQ(record(SimulatorId::next), (app::Installation{"1.0", "1.0", std::nullopt}));
  ASSERT_EQ(install(), "2.0");
  // With no package recorded, the next call fetches it again, making two requests in all.
  EXPECT_EQ(package_requests(SimulatorId::next, "2.0"), 2u);

  // Step 13: everything is in place, but the release is not recorded.
  install_once(SimulatorId::classic);
  const Json classic = publish(SimulatorId::classic, "1.1", classic_package(), {{"pak_p.pak", "content"}});
  // Breaking the settings during the content download lets shell version 1.1 be saved but not the
  // release version.
  const auto unsaved = install_holding(SimulatorId::classic, classic["content"][0]["url"], "content",
                                       [this] { break_settings_folder(); });
  EXPECT_EQ(unsaved.error(), "Not a directory (os error 20)");
  mend_settings_folder();
  EXPECT_EQ(read_file(content() / "pak_p.pak"), "content");
  EXPECT_EQ(record(SimulatorId::classic), (app::Installation{"1.0", "1.1", std::nullopt}));
  ASSERT_EQ(install(SimulatorId::classic), "1.1");
  // The package was already recorded, so only the content and the release record are redone.
  EXPECT_EQ(package_requests(SimulatorId::classic, "1.1"), 1u);
}

// Small to download, 8 MiB once unpacked.
testing::ZipBuilder package_larger_unpacked() {
  testing::ZipBuilder large;
  large.executable("TalvenorNext.exe", "#!/bin/sh\n# v2\n")
      .executable("TalvenorNext/Binaries/Win64/TalvenorNext-Win64-Shipping.exe", "#!/bin/sh\n")
      .executable("Engine/Extras/Redist/en-us/vc_redist.x64.exe", testing::exit_script(0))
      .file("Data/large.bin", std::string(std::size_t{8} << 20, 'x'));
  return large;
}

class InstallUpdateOutOfSpace : public InstallUpdate {
 protected:
  // Installs 1.0 into `folder`, then fails 2.0's unpack with `limit` in force (if any).
  void expect_update_fails_and_keeps_the_old_game(const fs::path& folder, std::optional<rlim_t> limit) {
    publish(SimulatorId::next, "1.0", next_package("v1"));
    ASSERT_EQ(install(), "1.0");
    publish(SimulatorId::next, "2.0", package_larger_unpacked());
    Result<std::string> result;
    {
      // The limit applies only around install, so the checks that follow can read and write
      // freely.
      std::optional<FileSizeLimit> in_force;
      if (limit) in_force.emplace(*limit);
      result = install();
    }
    EXPECT_FALSE(result);
    EXPECT_EQ(read_file(folder / "game/TalvenorNext.exe"), "#!/bin/sh\n# v1\n");
    EXPECT_FALSE(fs::exists(folder / "game/Data/large.bin"));
    EXPECT_FALSE(fs::exists(folder / "game.next"));
    EXPECT_EQ(record(SimulatorId::next),
              (app::Installation{"1.0", "1.0", folder == next_folder() ? std::nullopt : std::optional(folder)}));
  }
};

TEST_F(InstallUpdateOutOfSpace, WritesBeyondAFileSizeLimit) {
  expect_update_fails_and_keeps_the_old_game(next_folder(), std::size_t{1} << 20);
}

// A file system that fills up while the new tree is unpacked (a tmpfs of 2 MiB; mounting needs
// root, as in CI).
TEST_F(InstallUpdateOutOfSpace, AFullFileSystem) {
  const fs::path small = home_.root() / "small";
  fs::create_directories(small);
  // Skipped when the mount fails, for example when the test does not run as root.
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2m") != 0) GTEST_SKIP() << "tmpfs cannot be mounted here";
  // The detaching unmount runs on every exit after the mount, including a failed assertion.
  struct Unmount {
    const fs::path& folder;
    ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
  } unmount{small};
  const fs::path folder = small / "Talvenor Next";
  fs::create_directories(folder);
  // next is pointed at a folder on the small file system, so the unpack runs out of space there.
  change_config([&](app::Config& c) { c.next.install_root = folder; });
  expect_update_fails_and_keeps_the_old_game(folder, std::nullopt);
}

TEST_F(InstallUpdate, BackupsLeftByAnInterruptedReplacementAreRemoved) {
  install_once(SimulatorId::classic, {{"pak_p.pak", "right"}});
  // Stopped after the new file was in place, before its old copy was removed.
  write_file(content() / "pak_p.pak.previous", "the old copy");
  ASSERT_EQ(install(SimulatorId::classic), "1.0");
  EXPECT_FALSE(fs::exists(content() / "pak_p.pak.previous"));
  // Stopped after the old file was moved aside, before the new one came.
  fs::rename(content() / "pak_p.pak", content() / "pak_p.pak.previous");
  ASSERT_EQ(install(SimulatorId::classic), "1.0");
  EXPECT_EQ(read_file(content() / "pak_p.pak"), "right");
  EXPECT_FALSE(fs::exists(content() / "pak_p.pak.previous"));
}

}  // namespace
}  // namespace talvenor::install
