#include "install/install_update.hpp"

#include <gtest/gtest.h>

#include <future>

#include "command_fixture.hpp"
#include "install/content_sync.hpp"
#include "install/manifest.hpp"

namespace talvenor::install {
namespace {

namespace fs = std::filesystem;
using testing::PublishedFile;
using testing::read_file;
using testing::sha256_hex;
using testing::write_file;

const std::string upper_digest(64, 'A');

class InstallUpdate : public CommandFixture {
 protected:
  InstallUpdate() { sign_in(); }

  Result<std::string> install(std::optional<SimulatorId> simulator = SimulatorId::next) {
    return install_update(app_, simulator);
  }
  fs::path content(SimulatorId simulator = SimulatorId::classic) const {
    return (simulator == SimulatorId::classic ? classic_folder() : next_folder()) / "content";
  }
  // A manifest for the simulator whose package is already installed and recorded.
  void install_once(SimulatorId simulator, const std::vector<PublishedFile>& files = {}) {
    publish(simulator, "1.0", simulator == SimulatorId::next ? next_package() : classic_package(), files);
    ASSERT_EQ(install(simulator), "1.0");
    clear_events();
  }
};

TEST(NextReleaseRules, IntegrityAndCompletePackage) {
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
  const std::string integrity = next_missing_integrity_text;
  const std::pair<Manifest, std::string> cases[] = {
      {manifest(10, upper_digest), ""},
      {manifest(10, std::string(32, 'f') + std::string(32, '0')), ""},
      {manifest(10, upper_digest, {{"a_p.pak", "u", "00", 1}}), next_needs_complete_package_text},
      // The content rule comes first.
      {manifest(0, std::nullopt, {{"a_p.pak", "u", "00", 1}}), next_needs_complete_package_text},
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
  EXPECT_FALSE(is_plain_file_name(std::string_view("a\0_p.pak", 8)));

  const std::pair<const char*, bool> content_names[] = {
      {"pakchunk0_p.pak", true}, {"PAK0_P.PAK", true}, {"x_p.ucas", true},      {"x_P.UToc", true},
      {"x_p.txt", false},        {"x.pak", false},     {"x_p.pak.part", false}, {"x_p.part", false},
      {"_p..pak", true},         {"x_p.pakx", false},  {"x-p.pak", false},      {"ÄB_P.PAK", true},
  };
  for (const auto& [name, expected] : content_names) EXPECT_EQ(is_content_file_name(name), expected) << name;
}

TEST_F(InstallUpdate, RefusesWhileBusyAndLeavesTheFlagToItsHolder) {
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
       next_needs_complete_package_text},
      {"63-digit digest", [&] { service_.set_manifest(SimulatorId::next, short_digest); }, next_missing_integrity_text},
      {"size 0", [&] { service_.set_manifest(SimulatorId::next, no_size); }, next_missing_integrity_text},
  };
  for (const Case& c : cases) {
    sign_in();
    c.arrange();
    EXPECT_EQ(install().error(), c.text) << c.name;
    EXPECT_FALSE(busy()) << c.name;
    EXPECT_EQ(package_requests(SimulatorId::next, "1.0"), 0u) << c.name;
    EXPECT_TRUE(events().empty()) << c.name;
    EXPECT_EQ(record(SimulatorId::next), app::Installation{}) << c.name;
  }
}

TEST_F(InstallUpdate, FirstInstallOfNextRecordsBothVersionsAndEmitsInOrder) {
  const Json manifest = publish(SimulatorId::next, "2.0", next_package());
  ASSERT_EQ(install(std::nullopt), "2.0");
  EXPECT_TRUE(fs::exists(next_folder() / "game/TalvenorNext.exe"));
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
  manifest.erase("shellVersion");
  service_.set_manifest(SimulatorId::next, manifest);
  ASSERT_EQ(install(), "3.0");
  EXPECT_EQ(record(SimulatorId::next).installed_shell_version, "3.0");

  // An empty shell version counts as one: it differs from "3.0", so the package comes again.
  manifest["shellVersion"] = "";
  service_.set_manifest(SimulatorId::next, manifest);
  ASSERT_EQ(install(), "3.0");
  EXPECT_EQ(package_requests(SimulatorId::next, "3.0"), 2u);
  EXPECT_EQ(record(SimulatorId::next).installed_shell_version, "");
}

TEST_F(InstallUpdate, PackageIsDownloadedUnlessItIsCurrent) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool downloads;
  };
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
  EXPECT_EQ(events(), (std::vector<Json>{classic("download", size, size), classic("install", 0, 0),
                                         classic("content", 0, 2'000'001), classic("content", 2'000'001, 2'000'001),
                                         classic("content", 2'000'001, 2'000'001), classic("content", 0, 4),
                                         classic("content", 4, 4), classic("done", 0, 0)}));

  // Everything in place: nothing is fetched but the manifest.
  clear_events();
  ASSERT_EQ(install(SimulatorId::classic), "5.1");
  EXPECT_EQ(events(), std::vector<Json>{classic("done", 0, 0)});
  EXPECT_EQ(content_requests(SimulatorId::classic, "5.1", "pakchunk1_p.pak"), 1u);
  EXPECT_EQ(package_requests(SimulatorId::classic, "5.1"), 1u);
}

TEST_F(InstallUpdate, AStaleOrUnreadableContentFileIsDownloadedAgain) {
  install_once(SimulatorId::classic, {{"pak_p.pak", "right"}});
  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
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
    const auto result = install(SimulatorId::classic);
    if (fs::is_directory(content() / "pak_p.pak")) {
      // Nothing can replace a folder; the download's own failure ends the call.
      EXPECT_FALSE(result) << c.name;
      fs::remove_all(content() / "pak_p.pak");
      continue;
    }
    ASSERT_EQ(result, "1.0") << c.name;
    EXPECT_EQ(read_file(content() / "pak_p.pak"), "right") << c.name;
    ASSERT_GE(events().size(), 2u) << c.name;
    EXPECT_EQ(events()[0], progress("content", 0, 5, "classic")) << c.name;
  }
}

TEST_F(InstallUpdate, InvalidAndDuplicateContentNames) {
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
  publish(SimulatorId::classic, "1.0", classic_package(), {{"PAKCHUNK9_P.PAK", "loud"}});
  ASSERT_EQ(install(SimulatorId::classic), "1.0");
  EXPECT_EQ(read_file(content() / "PAKCHUNK9_P.PAK"), "loud");
  EXPECT_FALSE(fs::exists(content() / "pakchunk9_p.pak"));
}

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

TEST_F(InstallUpdate, NextSyncRemovesEveryContentFile) {
  install_once(SimulatorId::next);
  write_file(content(SimulatorId::next) / "pakchunk0_p.pak", "old content");
  write_file(content(SimulatorId::next) / "Readme.txt", "stays");
  ASSERT_EQ(install(SimulatorId::next), "1.0");
  EXPECT_FALSE(fs::exists(content(SimulatorId::next) / "pakchunk0_p.pak"));
  EXPECT_TRUE(fs::exists(content(SimulatorId::next) / "Readme.txt"));
}

TEST_F(InstallUpdate, FailedActivationKeepsThePackageAndTheRecord) {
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

TEST_F(InstallUpdate, ChangesOnlyTheSimulatorsRecord) {
  change_config([](app::Config& c) {
    c.accounts.push_back({"pilot@example.com", true, "token"});
    c.classic.install_root = "/somewhere/else";
    c.next.install_root = std::nullopt;
  });
  publish(SimulatorId::next, "1.0", next_package());
  ASSERT_EQ(install(), "1.0");
  const app::Config after = config();
  EXPECT_EQ(after.accounts.size(), 1u);
  EXPECT_EQ(after.active_email, "pilot@example.com");
  EXPECT_EQ(after.classic.install_root, fs::path("/somewhere/else"));
  EXPECT_EQ(after.next.install_root, std::nullopt);
}

}  // namespace
}  // namespace talvenor::install
