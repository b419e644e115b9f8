#pragma once

// The settings file config.json: the account roster, the active account and the install
// record of each simulator. No cache: every command loads the whole file, and every change is
// a whole-file load, change and save under the settings lock.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/simulator_id.hpp"
#include "core/app_handle.hpp"
#include "platform/file_lock.hpp"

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

// The process-wide settings lock. Not re-entrant: hold it around one load (a lone load needs
// nothing more: a save replaces the file in one rename), and call nothing that takes it
// meanwhile. A change takes it through ConfigChangeLock.
std::mutex& config_lock();

// How long a change waits for another launcher process that is changing the settings.
inline constexpr std::chrono::milliseconds config_change_wait{5000};
inline constexpr std::string_view settings_busy_text = "Another Talvenor Launcher is changing the settings. Try again.";

// Held from before the load until after the save of one change of config.json: changes of
// this process take turns, then the settings folder's lock file keeps the changes of other
// launcher processes out (where the file system can lock at all), and config_lock() is held
// last, so that a lone load never waits for another process.
class ConfigChangeLock {
 public:
  ConfigChangeLock(ConfigChangeLock&&) noexcept = default;
  ConfigChangeLock& operator=(ConfigChangeLock&&) noexcept = default;
  ConfigChangeLock(const ConfigChangeLock&) = delete;
  ConfigChangeLock& operator=(const ConfigChangeLock&) = delete;
  ~ConfigChangeLock();

 private:
  friend Result<ConfigChangeLock> lock_config_for_change_until(
      const App& app, std::optional<std::chrono::steady_clock::time_point> deadline);
  ConfigChangeLock() = default;

  // This change's turn among the changes of this process.
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept;
    Turn& operator=(Turn&& other) noexcept;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn();
    // Takes the turn for this object; false when `deadline` passed first, or (without a
    // deadline) when the holder is waiting for another process.
    bool take(std::optional<std::chrono::steady_clock::time_point> deadline);
    // Whether the holder is waiting for another process's lock: no change on the caller's
    // thread waits behind it.
    void set_waiting_for_other_process(bool waiting);

   private:
    void release();
    bool held_ = false;
  };

  Turn turn_;
  std::optional<platform::FileLock> folder_;
  std::unique_lock<std::mutex> settings_;
};

// Fails with settings_busy_text when another process keeps the settings folder's lock until
// `wait` has passed since the call; the wait retries without blocking, so a stopped holder
// costs only that. The wait includes the time spent behind earlier changes of this process,
// so changes queued together give up together.
Result<ConfigChangeLock> lock_config_for_change(const App& app, std::chrono::milliseconds wait = config_change_wait);

// For a change on the caller's thread (the window's): it waits for no other process. It waits
// behind a change of this process only while that one is not waiting for another process, and
// tries the folder's lock once; otherwise it fails with settings_busy_text at once.
Result<ConfigChangeLock> lock_config_for_change_at_once(const App& app);

// Both of the above: no deadline means at once.
Result<ConfigChangeLock> lock_config_for_change_until(const App& app,
                                                      std::optional<std::chrono::steady_clock::time_point> deadline);

// The full path of config.json; creates the settings folder (on every call).
Result<std::filesystem::path> config_path(const App& app);

// Never fails: a missing, unreadable or invalid file reads as the defaults. Caller holds
// config_lock(), or a ConfigChangeLock for a load that a save follows.
Config load_config(const App& app);

// Writes the whole Config. Caller holds a ConfigChangeLock from before the load that produced
// it, so that a damaged file is set aside only as that load found it.
Result<void> save_config(const App& app, const Config& config);

Installation installation_of(const Config& config, SimulatorId simulator);
void set_installation(Config& config, SimulatorId simulator, Installation installation);

// The record readers and the file's text, exposed for the tests and the fuzzer.
Result<Config> parse_config(std::string_view text);
Result<std::string> config_text(const Config& config);

}  // namespace talvenor::app
