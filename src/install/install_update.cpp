#include "install/install_update.hpp"

#include <mutex>
#include <system_error>
#include <utility>

#include "core/config.hpp"
#include "core/install_activity.hpp"
#include "install/activation.hpp"
#include "install/content_sync.hpp"
#include "install/download.hpp"
#include "install/install_activity_guard.hpp"
#include "install/install_dirs.hpp"
#include "install/install_folder_lock.hpp"
#include "install/installation_status.hpp"
#include "install/progress.hpp"
#include "install/swap_recovery.hpp"
#include "platform/durable_file.hpp"
#include "platform/http.hpp"

namespace talvenor::install {
namespace fs = std::filesystem;

namespace {

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Loads the settings afresh, lets `change` edit the simulator's record and saves, all under
// the settings lock, so an account command's save in between is kept.
template <class Change>
Result<void> update_installation(const app::App& app, SimulatorId simulator, Change change) {
  auto lock = app::lock_config_for_change(app);
  if (!lock) return fail(lock.error());
  app::Config config = app::load_config(app);
  app::Installation installation = app::installation_of(config, simulator);
  change(installation);
  app::set_installation(config, simulator, std::move(installation));
  return app::save_config(app, config);
}

// Download, unpack, check and swap in the release's game package, then record it as active.
Result<void> install_package(const app::App& app, const app::Config& config, platform::HttpClient& client,
                             const Manifest& manifest, SimulatorId simulator, InstallFolderLock& folder_lock) {
  auto folder = ensure_install_dir(app, config, simulator);
  if (!folder) return fail(folder.error());
  if (auto locked = folder_lock.require(*folder); !locked) return locked;
  const fs::path package = *folder / package_file_name;
  auto downloaded = download_verified(app, client, manifest.download_url, package, manifest.size_bytes, manifest.sha256,
                                      "download", simulator);
  if (!downloaded) return downloaded;

  emit_install_progress(app, simulator, "install", 0, 0);
  // A failed activation keeps the verified package for a look at what went wrong.
  if (auto activated = extract_and_activate(*folder, simulator, package); !activated) return activated;
  std::error_code ignored;
  fs::remove(package, ignored);
  // The record may only name a tree that a power cut cannot take back. The tree itself went to
  // disk before the swap; what is left are the renames, entries of the install folder.
  if (auto flushed = platform::sync_folder(*folder); !flushed) return flushed;

  const std::string& version = package_version(manifest);
  return update_installation(app, simulator,
                             [&](app::Installation& installation) { installation.installed_shell_version = version; });
}

}  // namespace

Result<void> check_next_release(const Manifest& manifest) {
  if (!manifest.content.empty()) return fail(next_needs_complete_package_text);
  if (manifest.size_bytes == 0 || !manifest.sha256 || !is_sha256_hex(*manifest.sha256)) {
    return fail(next_missing_integrity_text);
  }
  return {};
}

const std::string& package_version(const Manifest& manifest) {
  return manifest.shell_version ? *manifest.shell_version : manifest.version;
}

Result<std::string> install_update(const app::App& app, std::optional<SimulatorId> requested) {
  const SimulatorId simulator = simulator_or_next(requested);
  auto busy = begin_install_activity(app.state<app::InstallActivity>());
  if (!busy) return fail(busy.error());

  // Held to the end, and before anything reads the folder: a swap that a crash cut short is
  // undone first. The folders of this run all come from the load that it gives.
  app::Config loaded;
  {
    std::lock_guard lock(app::config_lock());
    loaded = app::load_config(app);
  }
  // Refused before the folder is made or locked: signing in needs no folder.
  if (!loaded.active_email) return fail(sign_in_first_text);
  auto taken = take_install_folder(app, std::move(loaded), simulator, MakeFolder::yes);
  if (!taken) return fail(taken.error());
  const app::Config& config = taken->config;
  if (!config.active_email) return fail(sign_in_first_text);

  auto fetched = fetch_manifest(app, simulator);
  if (!fetched) return fail(fetched.error());
  if (!*fetched) return fail(release_unavailable_text);
  const Manifest& manifest = **fetched;
  if (simulator == SimulatorId::next) {
    if (auto checked = check_next_release(manifest); !checked) return fail(checked.error());
  }

  const app::Installation record = app::installation_of(config, simulator);
  platform::HttpClient client;
  const bool package_current =
      is_game_installed(app, config, simulator) && record.installed_shell_version == package_version(manifest);
  if (!package_current) {
    auto installed = install_package(app, config, client, manifest, simulator, taken->lock);
    if (!installed) return fail(installed.error());
  }

  auto content_folder = content_dir(app, config, simulator);
  if (!content_folder) return fail(content_folder.error());
  if (auto locked = taken->lock.require(content_folder->parent_path()); !locked) return fail(locked.error());
  auto synced = sync_content_files(app, client, *content_folder, manifest.content, simulator);
  if (!synced) return fail(synced.error());
  const bool removed = remove_stale_content(*content_folder, synced->names);
  // Only what this run changed needs flushing (the files are on disk, their names may not be
  // yet); a run that changed nothing neither waits for nor fails on other programs' writes.
  if (synced->downloaded || removed) {
    if (auto flushed = platform::sync_file_system(*content_folder); !flushed) return fail(flushed.error());
  }

  auto recorded = update_installation(
      app, simulator, [&](app::Installation& installation) { installation.installed_version = manifest.version; });
  if (!recorded) return fail(recorded.error());

  emit_install_progress(app, simulator, "done", 0, 0);
  busy->release();
  return manifest.version;
}

}  // namespace talvenor::install
