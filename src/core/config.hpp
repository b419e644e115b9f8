#pragma once

// The settings file config.json: the account roster, the active account and the install
// record of each simulator. No cache: every command loads the whole file, and every change is
// a whole-file load, change and save under the settings lock.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/simulator_id.hpp"
#include "core/app_handle.hpp"

namespace talvenor::app {

struct Account {
  std::string email;
  bool remember = false;
  std::optional<std::string> refresh_token;

  bool operator==(const Account&) const = default;
};

struct Installation {
  std::optional<std::string> installed_version;
  std::optional<std::string> installed_shell_version;
  std::optional<std::filesystem::path> install_root;

  bool operator==(const Installation&) const = default;
};

struct Config {
  std::vector<Account> accounts;
  std::optional<std::string> active_email;
  Installation classic;  // written as the three top-level fields
  Installation next;     // written under "next"

  bool operator==(const Config&) const = default;
};

// The process-wide settings lock. Not re-entrant: hold it around one load, or one
// load-change-save, and call nothing that takes it meanwhile.
std::mutex& config_lock();

// The full path of config.json; creates the settings folder (on every call).
Result<std::filesystem::path> config_path(const App& app);

// Never fails: a missing, unreadable or invalid file reads as the defaults. Caller holds
// config_lock().
Config load_config(const App& app);

// Writes the whole Config. Caller holds config_lock() from before the load that produced it.
Result<void> save_config(const App& app, const Config& config);

Installation installation_of(const Config& config, SimulatorId simulator);
void set_installation(Config& config, SimulatorId simulator, Installation installation);

// The record readers and the file's text, exposed for the tests and the fuzzer.
Result<Config> parse_config(std::string_view text);
Result<std::string> config_text(const Config& config);

}  // namespace talvenor::app
