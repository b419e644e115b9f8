#include "install/install_location.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "base/lossy_text.hpp"
#include "core/config.hpp"
#include "core/install_activity.hpp"
#include "install/activation.hpp"
#include "install/download.hpp"
#include "install/install_activity_guard.hpp"
#include "install/install_dirs.hpp"
#include "install/install_update.hpp"
#include "install/installation_status.hpp"
#include "install/swap_recovery.hpp"
#include "platform/durable_file.hpp"
#include "platform/os_error.hpp"
#include "platform/process_id.hpp"
#include "platform/unicode_case.hpp"

namespace talvenor::install {
namespace fs = std::filesystem;

namespace {

// The sub-folders of an install folder that only the launcher writes.
constexpr std::array<std::string_view, 4> protected_folder_names = {game_dir_name, staging_dir_name, previous_dir_name,
                                                                    content_dir_name};

SimulatorId other_simulator(SimulatorId simulator) {
  return simulator == SimulatorId::next ? SimulatorId::classic : SimulatorId::next;
}

// The path's components, without the empty name a trailing separator leaves and without
// "." after the first component (which name no folder of their own).
std::vector<fs::path> components_of(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const fs::path& part : path) {
    if (part.empty() || (part == "." && !parts.empty())) continue;
    parts.push_back(part);
  }
  return parts;
}

fs::path joined(const std::vector<fs::path>& parts, std::size_t count) {
  fs::path path;
  for (std::size_t i = 0; i < count; ++i) path /= parts[i];
  return path;
}

bool names_a_folder_entry(const fs::path& part) {
  return part != ".." && part != "." && !part.has_root_name() && !part.has_root_directory();
}

bool overlaps(const fs::path& target, const fs::path& other, const fs::path& user_data) {
  if (target == other) return true;
  if (path_is_inside(target, user_data)) return true;
  for (std::string_view name : protected_folder_names) {
    const fs::path target_sub = target / name;
    const fs::path other_sub = other / name;
    if (path_is_inside(user_data, target_sub) || path_is_inside(other, target_sub) ||
        path_is_inside(target, other_sub) || path_is_inside(other_sub, target_sub)) {
      return true;
    }
  }
  return false;
}

// The process id of a write-test file's name, when the name is one: the prefix and decimal
// digits only.
std::optional<std::uint32_t> write_test_owner(std::string_view name) {
  constexpr std::string_view prefix = write_test_file_format.substr(0, write_test_file_format.size() - 2);
  if (!name.starts_with(prefix) || name.size() == prefix.size() || name.size() > prefix.size() + 10) return {};
  std::uint64_t id = 0;
  for (char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9') return {};
    id = id * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (id > std::numeric_limits<std::uint32_t>::max()) return {};
  return static_cast<std::uint32_t>(id);
}

// Write-test files of checks whose process stopped between writing and removing them.
void remove_stale_write_tests(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return;
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return;
    const auto owner = write_test_owner(entries->path().filename().native());
    if (!owner || *owner == platform::current_process_id() || platform::process_is_running(*owner)) continue;
    std::error_code ignored;
    if (entries->is_regular_file(ignored)) fs::remove(entries->path(), ignored);
  }
}

// Proves that files can be made in the new folder, leaving nothing behind.
Result<void> check_writable(const fs::path& folder) {
  remove_stale_write_tests(folder);
  const fs::path probe = folder / fmt::format(fmt::runtime(write_test_file_format), platform::current_process_id());
  if (auto written = platform::write_empty_file(probe); !written) {
    return fail(fmt::format(fmt::runtime(location_not_writable_text), written.error()));
  }
  std::error_code error;
  if (!fs::remove(probe, error) && !error) error = std::make_error_code(std::errc::no_such_file_or_directory);
  if (error) return fail(fmt::format(fmt::runtime(location_check_failed_text), platform::os_error_text(error)));
  return {};
}

// The launcher's own download leftovers of the folder that the record has just moved away
// from: nothing would ever look at them again. Regular files of those names only, removed by
// name, so a link there loses only itself and its target stays as it was.
void leave_folder(const fs::path& folder, const fs::path& canonical_target) {
  if (auto canonical = canonical_install_path(folder); canonical && *canonical == canonical_target) return;
  const fs::path package = folder / package_file_name;
  for (const fs::path& leftover : {package, download_part_path(package), backup_path(package)}) {
    std::error_code error;
    if (fs::symlink_status(leftover, error).type() == fs::file_type::regular) fs::remove(leftover, error);
  }
}

}  // namespace

bool path_is_inside(const fs::path& inner, const fs::path& outer) {
  const std::vector<fs::path> inner_parts = components_of(inner);
  const std::vector<fs::path> outer_parts = components_of(outer);
  if (outer_parts.size() > inner_parts.size()) return false;
  for (std::size_t i = 0; i < outer_parts.size(); ++i) {
    if (inner_parts[i] != outer_parts[i]) return false;
  }
  return true;
}

Result<fs::path> canonical_install_path(const fs::path& path) {
  std::vector<fs::path> parts = components_of(path);
  std::vector<fs::path> missing;  // nearest to the path's end first
  for (;;) {
    const fs::path current = joined(parts, parts.size());
    std::error_code error;
    if (!parts.empty() && fs::exists(fs::status(current, error))) {
      fs::path resolved = fs::canonical(current, error);
      if (error) return fail(platform::os_error_text(error));
      for (auto name = missing.rbegin(); name != missing.rend(); ++name) resolved /= *name;
      return fs::path(platform::unicode_lowercase(path_text(resolved)));
    }
    if (parts.size() < 2 || !names_a_folder_entry(parts.back())) return fail(invalid_location_text);
    missing.push_back(parts.back());
    parts.pop_back();
  }
}

Result<std::string> set_install_location(const app::App& app, std::string_view parent,
                                         std::optional<SimulatorId> requested) {
  auto busy = begin_install_activity(app.state<app::InstallActivity>());
  if (!busy) return fail(busy.error());
  const SimulatorId simulator = simulator_or_next(requested);
  const SimulatorId other = other_simulator(simulator);

  app::Config loaded;
  {
    std::lock_guard lock(app::config_lock());
    loaded = app::load_config(app);
  }
  const fs::path parent_path(parent);
  // A NUL would end the path at the system call: "/a/P\0Q" is checked as one folder and
  // creates another. Refused before the current folder is made or locked: this needs none.
  if (!is_usable_folder_path(parent_path)) {
    if (is_game_installed(app, loaded, simulator)) return fail(location_locked_text);
    return fail(location_not_absolute_text);
  }

  // The current folder is made and locked so that a first install in another launcher cannot
  // start in it while the record moves away from it. The folders checked below all come from
  // the load that it gives; the record is loaded afresh for its change at the end. This runs
  // on the window's thread, so a leftover tree there is only set aside, and removed elsewhere.
  auto taken = take_install_folder(app, std::move(loaded), simulator, MakeFolder::yes, TreeRemoval::off_this_thread);
  if (!taken) return fail(taken.error());
  app::Config& config = taken->config;
  // An interrupted swap left the game as game.previous: it is still installed.
  if (is_game_installed(app, config, simulator)) return fail(location_locked_text);
  const auto current_folder = install_dir(app, config, simulator);
  const fs::path target = parent_path / folder_name_of(simulator);

  auto other_folder = install_dir(app, config, other);
  if (!other_folder) return fail(other_folder.error());
  auto user_data = next_user_data_dir(app);
  if (!user_data) return fail(user_data.error());

  auto canonical_target = canonical_install_path(target);
  if (!canonical_target) return fail(canonical_target.error());
  auto canonical_other = canonical_install_path(*other_folder);
  if (!canonical_other) return fail(canonical_other.error());
  auto canonical_user_data = canonical_install_path(*user_data);
  if (!canonical_user_data) return fail(canonical_user_data.error());
  if (overlaps(*canonical_target, *canonical_other, *canonical_user_data)) return fail(location_overlap_text);

  std::error_code error;
  fs::create_directories(target, error);
  if (error) return fail(fmt::format(fmt::runtime(location_create_failed_text), platform::os_error_text(error)));
  if (auto writable = check_writable(target); !writable) return fail(writable.error());

  {
    // On the caller's thread (the window's): another launcher's change is never waited for.
    auto lock = app::lock_config_for_change_at_once(app);
    if (!lock) return fail(lock.error());
    config = app::load_config(app);
    app::Installation installation;
    installation.install_root = target;
    app::set_installation(config, simulator, std::move(installation));
    if (auto saved = app::save_config(app, config); !saved) return fail(saved.error());
  }
  if (current_folder && taken->lock.holds(*current_folder)) leave_folder(*current_folder, *canonical_target);
  busy->release();
  return path_text(target);
}

}  // namespace talvenor::install
