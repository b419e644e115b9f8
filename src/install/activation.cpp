/*
 * Replaces a simulator's game folder with an unpacked package in three steps. stage() fills and
 * checks game.next and runs the runtime installer it carries. extract_and_activate() then renames
 * game to game.previous and game.next to game. discard_previous_tree() finally removes the old
 * tree. Each step is a whole-folder rename or removal, so at any point at most the three named
 * folders exist. A failed swap renames game.previous back into place.
 */
#include "install/activation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "install/game_executable.hpp"
#include "install/install_dirs.hpp"
#include "platform/durable_file.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/zip/archive.hpp"

namespace talvenor::install {
namespace fs = std::filesystem;

namespace {

// The exit codes runtime_installer_outcome() accepts: 3010 is found here and succeeds, while 5 is
// not and fails as "(exit code 5)".
constexpr std::array<std::int32_t, 3> installer_success_codes = {0, 1638, 3010};

const std::vector<std::string>& installer_arguments() {
  static const std::vector<std::string> arguments = {"/install", "/quiet", "/norestart"};
  return arguments;
}

// Uses symlink_status, so a dangling link still counts as present and is removed or renamed like a
// folder; an error reading the status counts as absent.
bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

Result<void> remove_tree(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (error) return fail(platform::os_error_text(error));
  return {};
}

Result<void> rename_folder(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  if (error) return fail(platform::os_error_text(error));
  return {};
}

// Fills game.next from the package and checks it there; on failure the staging tree is gone.
Result<void> stage(const fs::path& staging, SimulatorId simulator, const fs::path& package) {
  auto archive = platform::ZipArchive::open(package);
  if (!archive) return fail(archive.error());
  if (auto extracted = archive->extract_to(staging); !extracted) return extracted;
  if (auto executable = find_game_executable(staging, simulator); !executable) return fail(executable.error());

  // A package without a regular file at this path fails before anything is run, and so does one
  // whose check itself errs.
  const fs::path installer = staging / runtime_installer_path;
  std::error_code error;
  if (!fs::is_regular_file(installer, error)) return fail(std::string(runtime_installer_missing_text));
  auto code = platform::run_and_wait(installer, installer_arguments());
  if (!code) return fail(fmt::format(fmt::runtime(runtime_installer_start_failed_text), code.error()));
  if (auto outcome = runtime_installer_outcome(*code); !outcome) return outcome;
  // The staged tree goes to disk before the old one is moved aside: a write that the disk
  // refuses only at write-back (a full disk, say) fails here while the old game is untouched.
  return platform::sync_file_system(staging);
}

}  // namespace

Result<void> runtime_installer_outcome(std::int32_t exit_code) {
  if (std::ranges::find(installer_success_codes, exit_code) != installer_success_codes.end()) return {};
  return fail(fmt::format(fmt::runtime(runtime_installer_failed_text), exit_code));
}

// A leftover game.next is cleared first, since the rename onto it would otherwise fail.
void discard_previous_tree(const fs::path& install_folder) {
  const fs::path staging = install_folder / staging_dir_name;
  const fs::path previous = install_folder / previous_dir_name;
  (void)remove_tree(staging);
  // When the rename fails, game.previous is removed where it stands instead.
  if (rename_folder(previous, staging)) {
    (void)remove_tree(staging);
  } else {
    (void)remove_tree(previous);
  }
}

Result<void> extract_and_activate(const fs::path& install_folder, SimulatorId simulator, const fs::path& package) {
  const fs::path game = install_folder / game_dir_name;
  const fs::path staging = install_folder / staging_dir_name;
  const fs::path previous = install_folder / previous_dir_name;

  // A game.next from a stopped earlier run is cleared so the package unpacks into an empty folder.
  if (path_exists(staging)) {
    if (auto removed = remove_tree(staging); !removed) return removed;
  }
  std::error_code error;
  fs::create_directories(staging, error);
  if (error) return fail(platform::os_error_text(error));

  // Only game.next has been touched up to here, so removing it is enough to leave the game as it
  // was.
  if (auto staged = stage(staging, simulator, package); !staged) {
    (void)remove_tree(staging);
    return staged;
  }

  // The old game.previous must be gone before game can be renamed onto its name.
  if (path_exists(previous)) {
    if (auto removed = remove_tree(previous); !removed) return removed;
  }
  const bool had_game = path_exists(game);
  if (had_game) {
    if (auto moved = rename_folder(game, previous); !moved) {
      return fail(fmt::format(fmt::runtime(prepare_existing_failed_text), moved.error()));
    }
  }
  if (auto activated = rename_folder(staging, game); !activated) {
    // Puts the old game back under its name. The staged tree stays as game.next and is cleared by
    // the next run.
    if (had_game) (void)rename_folder(previous, game);
    return fail(fmt::format(fmt::runtime(activate_failed_text), activated.error()));
  }
  if (had_game) discard_previous_tree(install_folder);
  return {};
}

}  // namespace talvenor::install
