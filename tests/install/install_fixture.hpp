#pragma once

// A temporary home with an application handle, and the install record in config.json.

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/app_handle.hpp"
#include "core/config.hpp"
#include "support/temp_home.hpp"

namespace talvenor::install {

inline app::Installation installed_at(std::filesystem::path root, std::optional<std::string> version = std::nullopt) {
  app::Installation installation;
  installation.installed_version = std::move(version);
  installation.install_root = std::move(root);
  return installation;
}

class InstallFixture : public ::testing::Test {
 protected:
  InstallFixture() : app_({}, {}, nullptr) {}

  void save_installation(SimulatorId simulator, app::Installation installation) {
    auto lock = app::lock_config_for_change(app_);
    ASSERT_TRUE(lock) << lock.error();
    app::Config config = app::load_config(app_);
    app::set_installation(config, simulator, std::move(installation));
    ASSERT_TRUE(app::save_config(app_, config));
  }
  app::Config load() {
    std::lock_guard lock(app::config_lock());
    return app::load_config(app_);
  }

  // A folder that cannot be created: it would lie below a regular file.
  std::filesystem::path unreachable_folder() {
    testing::write_file(home_.root() / "a-file", "");
    return home_.root() / "a-file" / "Talvenor Next";
  }

  testing::TempHome home_;
  app::App app_;
};

}  // namespace talvenor::install
