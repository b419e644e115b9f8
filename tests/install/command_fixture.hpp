/*
 * Base fixture for the install command tests: it builds an App whose event callback records every
 * payload under a mutex, backed by a two-thread task runtime and an InstallActivity whose flag
 * busy() reads. The service settings point the game base URL at the test's GameService, so
 * publish() serves a package built with ZipBuilder and returns its manifest. package_requests and
 * content_requests count how often the server was asked for a version's files. The config helpers
 * go through the app's config locks, and the path helpers name the default folders under the app's
 * local directory.
 */
#pragma once

// What the install, location and launch commands need around them: a temporary home, the
// stand-in game service, an application handle that records every event, the busy flag, and
// real game packages whose programs are small shell scripts.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/app_handle.hpp"
#include "core/config.hpp"
#include "core/install_activity.hpp"
#include "support/file_size_limit.hpp"
#include "support/game_service.hpp"
#include "support/temp_home.hpp"
#include "support/zip_builder.hpp"

namespace talvenor::install {

using testing::FileSizeLimit;

// One recorded install-progress payload, compared whole.
inline Json progress(std::string_view phase, std::uint64_t downloaded, std::uint64_t total,
                     std::string_view simulator = "next") {
  // Built whole, so a test can compare a recorded payload in one EXPECT_EQ; the simulator defaults
  // to next.
  return Json{{"simulator", simulator}, {"phase", phase}, {"downloaded", downloaded}, {"total", total}};
}

class CommandFixture : public ::testing::Test {
 protected:
  static constexpr const char* runtime_installer = "Engine/Extras/Redist/en-us/vc_redist.x64.exe";

  // The initialiser calls services() and captures this; service_ and home_ are declared before
  // app_ and are therefore already built, and the callback goes through record, which locks the
  // mutex.
  CommandFixture()
      : app_(
            services(), [this](std::string_view event, const Json& payload) { record(event, payload); },
            std::make_shared<app::TaskRuntime>(2)) {
    // busy() reads this state, so it is managed in the constructor, before any test runs a
    // command.
    app_.manage(std::make_shared<app::InstallActivity>());
  }

  app::ServiceSettings services() {
    app::ServiceSettings settings;
    settings.game_base_url = service_.base_url();
    return settings;
  }

  void record(std::string_view event, const Json& payload) {
    std::lock_guard lock(mutex_);
    // Every event the app sends in these tests must be install-progress; any other name fails the
    // test that caused it.
    EXPECT_EQ(event, "install-progress");
    events_.push_back(payload);
  }
  std::vector<Json> events() {
    // Returns a copy, so callers can walk it while more events are recorded.
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> phases() {
    std::vector<std::string> names;
    for (const Json& event : events()) names.push_back(event["phase"].get<std::string>());
    return names;
  }
  void clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  template <class Change>
  void change_config(Change change) {
    // Holds the change lock across load, change and save so no other writer interleaves; an ASSERT
    // failure here only returns from this helper, and the calling test carries on marked as
    // failed.
    auto lock = app::lock_config_for_change(app_);
    ASSERT_TRUE(lock) << lock.error();
    app::Config config = app::load_config(app_);
    change(config);
    ASSERT_TRUE(app::save_config(app_, config));
  }
  app::Config config() {
    // Reading takes the plain config lock, not the change lock.
    std::lock_guard lock(app::config_lock());
    return app::load_config(app_);
  }
  app::Installation record(SimulatorId simulator) { return app::installation_of(config(), simulator); }
  void sign_in(std::string email = "pilot@example.com") {
    change_config([&](app::Config& config) { config.active_email = email; });
  }
  bool busy() { return app_.state<app::InstallActivity>().flag.load() != 0; }

  // The default folders with nothing saved.
  std::filesystem::path local() const { return home_.app_local_dir(); }
  // The next simulator lives under simulators/next, the classic one directly in the local folder,
  // and next's user data inside its own folder.
  std::filesystem::path next_folder() const { return local() / "simulators/next"; }
  std::filesystem::path classic_folder() const { return local(); }
  std::filesystem::path user_data() const { return local() / "simulators/next/userdata"; }

  // A package's bytes, written by the ZIP builder.
  std::string package_bytes(const testing::ZipBuilder& builder) {
    // The builder writes only to files, so the bytes pass through a scratch file in the home that
    // is removed once read.
    const std::filesystem::path file = home_.root() / "package-build.zip";
    builder.write(file);
    std::string bytes = testing::read_file(file);
    std::filesystem::remove(file);
    return bytes;
  }
  static testing::ZipBuilder next_package(const std::string& marker = "v1") {
    testing::ZipBuilder builder;
    // The marker line in the launcher script lets a test tell which published version ended up
    // installed.
    builder.executable("TalvenorNext.exe", "#!/bin/sh\n# " + marker + "\n")
        .executable("TalvenorNext/Binaries/Win64/TalvenorNext-Win64-Shipping.exe", "#!/bin/sh\n")
        .executable(runtime_installer, testing::exit_script(0))
        .store();
    return builder;
  }
  static testing::ZipBuilder classic_package() {
    testing::ZipBuilder builder;
    builder.executable("Talvenor Simulator.exe", "#!/bin/sh\n")
        .executable(runtime_installer, testing::exit_script(0))
        .store();
    return builder;
  }

  // Serves the package and points the simulator's manifest at it; gives the manifest.
  Json publish(SimulatorId simulator, const std::string& version, const testing::ZipBuilder& package,
               const std::vector<testing::PublishedFile>& content = {}) {
    return service_.publish(simulator, version, package_bytes(package), content);
  }
  std::size_t package_requests(SimulatorId simulator, const std::string& version) {
    // Counts requests for the exact path a version's package is served from, for example
    // /packages/<simulator name>/<version>.zip.
    return service_.server()
        .requests_to("/packages/" + std::string(simulator_name(simulator)) + "/" + version + ".zip")
        .size();
  }
  std::size_t content_requests(SimulatorId simulator, const std::string& version, const std::string& name) {
    return service_.server()
        .requests_to("/content/" + std::string(simulator_name(simulator)) + "/" + version + "/" + name)
        .size();
  }

  // app_ is declared last, so it is built last and destroyed first, before the service, mutex and
  // events that its callback and settings use.
  testing::TempHome home_;
  testing::GameService service_;
  std::mutex mutex_;
  std::vector<Json> events_;
  app::App app_;
};

}  // namespace talvenor::install
