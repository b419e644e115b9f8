/*
 * Loads and saves config.json in the roaming settings folder. Loading reads the whole file, reads
 * it through field tables passed to read_record, migrates the older single-account layout and
 * falls back to defaults; an unreadable file is remembered, and the next save to that path first
 * moves it aside. A change lock is taken in three steps: this process's turn, then the folder's
 * lock file, then config_lock(). save_config removes stale temporaries only while the folder lock
 * is held.
 */
#include "core/config.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "base/json_read.hpp"
#include "base/lossy_text.hpp"
#include "platform/clock.hpp"
#include "platform/durable_file.hpp"
#include "platform/file_lock_wait.hpp"
#include "platform/os_error.hpp"

namespace talvenor::app {
namespace {

constexpr std::string_view config_file_name = "config.json";
constexpr std::string_view lock_file_name = "config.json.lock";
constexpr std::string_view invalid_path_text = "path contains invalid UTF-8 characters";
constexpr std::string_view damaged_not_kept_text = "The settings file is damaged and could not be set aside: {}";
constexpr std::string_view damaged_suffix = ".damaged-";

// The file that the last load could not read and that no save has set aside yet. Kept as its
// path so that a save elsewhere (another settings folder) never moves a healthy file. Guarded
// by config_lock().
std::optional<std::filesystem::path>& damaged_file() {
  static std::optional<std::filesystem::path> path;
  return path;
}

// Whether the change under way holds the settings folder's lock, which no other process's
// save runs without. Guarded by config_lock().
bool& folder_locked() {
  static bool locked = false;
  return locked;
}

// The turns of this process's changes, one at a time; a turn is taken before the folder's
// lock, which is only ever waited for by its holder.
struct ChangeTurns {
  std::mutex mutex;
  std::condition_variable changed;
  // True while some change in this process holds the turn.
  bool taken = false;
  // Set while the holder is blocked on another process's lock. Callers without a deadline then
  // fail instead of waiting behind it.
  bool holder_waits_for_other_process = false;
};

ChangeTurns& change_turns() {
  static ChangeTurns turns;
  return turns;
}

// The folder's lock, tried again and again until `deadline` (once without one). Where no lock
// can be had at all (a file system without locks), the change goes on without one, as before
// there was any: refusing would make every save fail there.
std::optional<platform::FileLock> lock_settings_folder(const std::filesystem::path& lock_file,
                                                       std::optional<std::chrono::steady_clock::time_point> deadline) {
  // A missing deadline becomes the earliest time_point, a time already past.
  return platform::lock_until(lock_file, deadline.value_or(std::chrono::steady_clock::time_point::min()));
}

// The older single-account layout, read only to migrate it.
struct OlderLayout {
  std::optional<std::string> email;
  std::optional<std::string> refresh_token;
};

RecordField optional_string_field(std::string_view key, std::optional<std::string>& target,
                                  bool required_in_array = false) {
  // Captures target by reference, so the record it fills must outlive the field list. Here each
  // list is used by one read_record call in the same function.
  return {key, false, required_in_array, [&target](const Json& value) -> Result<void> {
            auto text = read_optional_string(value);
            if (!text) return fail(text.error());
            target = std::move(*text);
            return {};
          }};
}

RecordField install_root_field(std::optional<std::filesystem::path>& target, bool required_in_array) {
  return {"install_root", false, required_in_array, [&target](const Json& value) -> Result<void> {
            auto text = read_optional_string(value);
            if (!text) return fail(text.error());
            // Null leaves the root empty; any string becomes a path as given.
            target.reset();
            if (*text) target = std::filesystem::path(std::move(**text));
            return {};
          }};
}

// The three fields of an install record, in their order, as they appear in the record of next
// and (with Config's own array rule) at the top level for classic.
std::vector<RecordField> installation_fields(Installation& record, bool required_in_array) {
  // This order is the array form's element order: version, shell version, root. read_config relies
  // on install_root being classic[2].
  std::vector<RecordField> fields;
  fields.push_back(optional_string_field("installed_version", record.installed_version, required_in_array));
  fields.push_back(optional_string_field("installed_shell_version", record.installed_shell_version, required_in_array));
  fields.push_back(install_root_field(record.install_root, required_in_array));
  return fields;
}

Result<Installation> read_installation(const Json& value) {
  Installation record;
  // In array form all three elements are required, so a two-element array fails with an invalid
  // length.
  auto ok = read_record(value, "struct Installation", "struct Installation with 3 elements",
                        installation_fields(record, true));
  if (!ok) return fail(ok.error());
  return record;
}

Result<Account> read_account(const Json& value) {
  Account account;
  // email is required in both forms; remember and refresh_token keep Account's defaults when
  // absent.
  const std::vector<RecordField> fields = {
      {"email", true, true,
       [&account](const Json& v) -> Result<void> {
         auto text = read_string(v);
         if (!text) return fail(text.error());
         account.email = std::move(*text);
         return {};
       }},
      {"remember", false, false,
       [&account](const Json& v) -> Result<void> {
         auto flag = read_bool(v);
         if (!flag) return fail(flag.error());
         account.remember = *flag;
         return {};
       }},
      optional_string_field("refresh_token", account.refresh_token),
  };
  auto ok = read_record(value, "struct Account", "struct Account with 3 elements", fields);
  if (!ok) return fail(ok.error());
  return account;
}

Result<std::vector<Account>> read_accounts(const Json& value) {
  // Anything but an array, null included, fails as an invalid type expecting a sequence.
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<Account> accounts;
  accounts.reserve(value.size());
  for (const Json& element : value) {
    auto account = read_account(element);
    // The first bad account fails the whole list.
    if (!account) return fail(account.error());
    accounts.push_back(std::move(*account));
  }
  return accounts;
}

Result<Config> read_config(const Json& value, OlderLayout& older) {
  Config config;
  std::vector<RecordField> fields;
  // The ten fields must stay in this order, matching the 10 elements named below: accounts,
  // active_email, the three classic install fields, next, then the four older-layout keys.
  fields.push_back({"accounts", false, false, [&config](const Json& v) -> Result<void> {
                      auto accounts = read_accounts(v);
                      if (!accounts) return fail(accounts.error());
                      config.accounts = std::move(*accounts);
                      return {};
                    }});
  fields.push_back(optional_string_field("active_email", config.active_email));
  // Classic's record: the array form requires its first two fields, not install_root.
  auto classic = installation_fields(config.classic, true);
  // Index 2 is install_root, the third field that installation_fields pushes.
  classic[2].required_in_array = false;
  for (auto& field : classic) fields.push_back(std::move(field));
  fields.push_back({"next", false, false, [&config](const Json& v) -> Result<void> {
                      auto next = read_installation(v);
                      if (!next) return fail(next.error());
                      config.next = std::move(*next);
                      return {};
                    }});
  // The top-level email and refresh_token belong to the older layout and feed only the migration.
  fields.push_back(optional_string_field("email", older.email));
  // access_token and expires_at are type-checked and then dropped; a wrong type still fails the
  // whole file.
  fields.push_back({"access_token", false, false, [](const Json& v) -> Result<void> {
                      auto ignored = read_optional_string(v);
                      if (!ignored) return fail(ignored.error());
                      return {};
                    }});
  fields.push_back(optional_string_field("refresh_token", older.refresh_token));
  fields.push_back({"expires_at", false, false, [](const Json& v) -> Result<void> {
                      auto ignored = read_optional_u64(v);
                      if (!ignored) return fail(ignored.error());
                      return {};
                    }});
  auto ok = read_record(value, "struct Config", "struct Config with 10 elements", fields);
  if (!ok) return fail(ok.error());
  return config;
}

void migrate_older_layout(Config& config, const OlderLayout& older) {
  // Migrates only when no accounts were read and the older email exists:
  // {"email":"e","refresh_token":"r"} becomes one remembered account e with token r, made active.
  if (!config.accounts.empty() || !older.email) return;
  config.accounts.push_back(Account{*older.email, true, older.refresh_token});
  config.active_email = older.email;
}

Result<Json> installation_json(const Installation& record) {
  Json out = Json::object();
  out["installed_version"] = record.installed_version ? Json(*record.installed_version) : Json(nullptr);
  out["installed_shell_version"] =
      record.installed_shell_version ? Json(*record.installed_shell_version) : Json(nullptr);
  if (record.install_root) {
    auto text = path_utf8(*record.install_root);
    // A root that is not valid UTF-8 fails the save instead of being written lossily.
    if (!text) return fail(std::string(invalid_path_text));
    out["install_root"] = std::move(*text);
  } else {
    out["install_root"] = nullptr;
  }
  return out;
}

enum class ReadOutcome { missing, damaged, text };

// The whole file as text; `damaged` for anything that exists but cannot be read as UTF-8.
ReadOutcome read_whole_file(const std::filesystem::path& path, std::string& text) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  // A missing file is not damaged: loading then gives defaults and nothing is set aside.
  if (status.type() == std::filesystem::file_type::not_found) return ReadOutcome::missing;
  // A directory or other non-regular file at the path, or a failing status, counts as damaged.
  if (error || !std::filesystem::is_regular_file(status)) return ReadOutcome::damaged;
  std::ifstream in(path, std::ios::binary);
  // An open that fails with ENOENT, a file removed after the status check, counts as missing; any
  // other failure counts as damaged.
  if (!in) return errno == ENOENT ? ReadOutcome::missing : ReadOutcome::damaged;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return ReadOutcome::damaged;
  text = std::move(buffer).str();
  // Invalid UTF-8 counts as damaged here, before parsing, so such a file is set aside too.
  return is_valid_utf8(text) ? ReadOutcome::text : ReadOutcome::damaged;
}

// Moves the damaged file to config.json.damaged-<unix seconds>, with ".1", ".2", ... added
// when that name is taken, so that its content is never destroyed.
Result<void> set_damaged_file_aside(const std::filesystem::path& path) {
  // Names the copy <path>.damaged-<unix seconds>. A taken name makes rename_no_replace report
  // false, and the loop tries <name>.1, <name>.2 and so on.
  const std::string base = path.native() + std::string(damaged_suffix) + std::to_string(platform::unix_now());
  for (unsigned attempt = 0;; ++attempt) {
    const std::filesystem::path aside = attempt == 0 ? base : base + "." + std::to_string(attempt);
    auto moved = platform::rename_no_replace(path, aside);
    // A rename error stops the save, so the damaged content is never overwritten.
    if (!moved) return fail(fmt::format(fmt::runtime(damaged_not_kept_text), moved.error()));
    if (*moved) return {};
  }
}

}  // namespace

std::mutex& config_lock() {
  // One mutex for the whole process, built on first use.
  static std::mutex lock;
  return lock;
}

ConfigChangeLock::~ConfigChangeLock() {
  // Only a lock that got as far as config_lock() clears the flag, so a failed attempt leaves
  // another holder's flag alone.
  if (settings_.owns_lock()) folder_locked() = false;
}

// A moved-from turn no longer releases, so only one object gives the turn back.
ConfigChangeLock::Turn::Turn(Turn&& other) noexcept : held_(std::exchange(other.held_, false)) {}

ConfigChangeLock::Turn& ConfigChangeLock::Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    // Gives back any turn this object held before taking the other's.
    release();
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

ConfigChangeLock::Turn::~Turn() { release(); }

bool ConfigChangeLock::Turn::take(std::optional<std::chrono::steady_clock::time_point> deadline) {
  ChangeTurns& turns = change_turns();
  std::unique_lock lock(turns.mutex);
  if (deadline) {
    // With a deadline the caller waits for the turn even while its holder waits on another
    // process, and gives up at the deadline.
    if (!turns.changed.wait_until(lock, *deadline, [&] { return !turns.taken; })) return false;
  } else {
    // Without a deadline it waits only for a holder that is not itself blocked on another process.
    // If woken because the holder is blocked, it reports busy instead.
    turns.changed.wait(lock, [&] { return !turns.taken || turns.holder_waits_for_other_process; });
    if (turns.taken) return false;
  }
  turns.taken = true;
  turns.holder_waits_for_other_process = false;
  held_ = true;
  return true;
}

void ConfigChangeLock::Turn::set_waiting_for_other_process(bool waiting) {
  if (!held_) return;
  ChangeTurns& turns = change_turns();
  {
    std::lock_guard lock(turns.mutex);
    turns.holder_waits_for_other_process = waiting;
  }
  // Wakes the waiters that have no deadline, so they can give up as busy.
  turns.changed.notify_all();
}

void ConfigChangeLock::Turn::release() {
  if (!held_) return;
  held_ = false;
  ChangeTurns& turns = change_turns();
  {
    std::lock_guard lock(turns.mutex);
    turns.taken = false;
    turns.holder_waits_for_other_process = false;
  }
  turns.changed.notify_all();
}

Result<ConfigChangeLock> lock_config_for_change(const App& app, std::chrono::milliseconds wait) {
  // The wait becomes an absolute deadline here, so one budget covers both the turn and the folder
  // lock.
  return lock_config_for_change_until(app, std::chrono::steady_clock::now() + wait);
}

Result<ConfigChangeLock> lock_config_for_change_at_once(const App& app) {
  // With no deadline, a folder lock held by another process fails at once.
  return lock_config_for_change_until(app, std::nullopt);
}

Result<ConfigChangeLock> lock_config_for_change_until(const App& app,
                                                      std::optional<std::chrono::steady_clock::time_point> deadline) {
  ConfigChangeLock lock;
  // The turn is taken first, so changes from this process reach the folder lock one at a time.
  if (!lock.turn_.take(deadline)) return fail(std::string(settings_busy_text));
  // Without a settings folder there is no lock file either; the save then fails with the
  // folder's own text.
  if (auto path = config_path(app)) {
    const std::filesystem::path lock_file = path->parent_path() / lock_file_name;
    // One immediate try comes first. Only after a failure, and only with a deadline, does the
    // holder announce that it waits and retry until then.
    lock.folder_ = lock_settings_folder(lock_file, std::nullopt);
    if (!lock.folder_ && deadline) {
      lock.turn_.set_waiting_for_other_process(true);
      lock.folder_ = lock_settings_folder(lock_file, deadline);
      lock.turn_.set_waiting_for_other_process(false);
    }
    if (!lock.folder_) return fail(std::string(settings_busy_text));
  }
  // config_lock() is taken last and without any deadline.
  lock.settings_ = std::unique_lock(config_lock());
  // folder_locked() is true only when a lock object exists and reports held(), which lets
  // save_config clear stale temporaries.
  folder_locked() = lock.folder_ && lock.folder_->held();
  return lock;
}

Result<std::filesystem::path> config_path(const App& app) {
  auto folder = app.app_config_dir();
  if (!folder) return folder;
  std::error_code error;
  // Creates the settings folder on every call, so even a lock attempt makes it exist.
  std::filesystem::create_directories(*folder, error);
  if (error) return fail(platform::os_error_text(error));
  return *folder / config_file_name;
}

Result<Config> parse_config(std::string_view text) {
  // The UTF-8 check comes before JSON parsing, so invalid text reports this fixed message.
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  auto json = parse_json(text);
  if (!json) return fail(json.error());
  OlderLayout older;
  auto config = read_config(*json, older);
  if (!config) return config;
  migrate_older_layout(*config, older);
  return config;
}

Config load_config(const App& app) {
  auto path = config_path(app);
  if (!path) return {};
  std::string text;
  const ReadOutcome outcome = read_whole_file(*path, text);
  if (outcome == ReadOutcome::text) {
    // A file that is valid UTF-8 but fails to parse falls through and is remembered as damaged.
    if (auto config = parse_config(text)) {
      damaged_file().reset();
      return std::move(*config);
    }
  }
  if (outcome == ReadOutcome::missing) {
    damaged_file().reset();
  } else {
    // Remembered so that the next save to this same path sets the file aside before writing.
    damaged_file() = *path;
  }
  // Every failure, including an unknown settings folder, gives the default Config.
  return {};
}

Result<std::string> config_text(const Config& config) {
  Json out = Json::object();
  Json accounts = Json::array();
  for (const Account& account : config.accounts) {
    Json entry = Json::object();
    entry["email"] = account.email;
    entry["remember"] = account.remember;
    entry["refresh_token"] = account.refresh_token ? Json(*account.refresh_token) : Json(nullptr);
    accounts.push_back(std::move(entry));
  }
  out["accounts"] = std::move(accounts);
  out["active_email"] = config.active_email ? Json(*config.active_email) : Json(nullptr);
  auto classic = installation_json(config.classic);
  if (!classic) return fail(classic.error());
  // Classic's three fields are written at the top level and next's under "next", the layout
  // read_config expects.
  for (auto& [key, value] : classic->items()) out[key] = value;
  auto next = installation_json(config.next);
  if (!next) return fail(next.error());
  out["next"] = std::move(*next);
  try {
    // Indent 2, no ASCII escaping, strict: invalid UTF-8 throws instead of being replaced.
    return out.dump(2, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& error) {
    // Only text that is not UTF-8 can fail here; it must not reach the file garbled.
    return fail(error.what());
  }
}

Result<void> save_config(const App& app, const Config& config) {
  auto path = config_path(app);
  if (!path) return fail(path.error());
  auto text = config_text(config);
  if (!text) return fail(text.error());
  if (damaged_file() == *path) {
    std::error_code error;
    // Uses symlink_status, so a dangling link at the path also counts as something to move aside.
    if (std::filesystem::symlink_status(*path, error).type() != std::filesystem::file_type::not_found) {
      if (auto kept = set_damaged_file_aside(*path); !kept) return kept;
    }
    // Cleared even when nothing was there to move.
    damaged_file().reset();
  }
  // Another process's copy may still be on its way to its rename unless its saves wait for ours.
  if (folder_locked()) platform::remove_stale_temporaries(*path);
  // Writing happens last, so a failure in serialising or in setting the file aside never touches
  // it.
  return platform::replace_file_durably(*path, *text);
}

Installation installation_of(const Config& config, SimulatorId simulator) {
  // Returns a copy; use set_installation to change the stored record.
  return simulator == SimulatorId::classic ? config.classic : config.next;
}

// The conditional picks the member itself, so the assignment lands in config.
void set_installation(Config& config, SimulatorId simulator, Installation installation) {
  (simulator == SimulatorId::classic ? config.classic : config.next) = std::move(installation);
}

}  // namespace talvenor::app
