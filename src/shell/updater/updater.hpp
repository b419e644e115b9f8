#pragma once

// The self-updater's four steps as the page calls them: check, download, install, and
// download-and-install. An offer is held in the resource table under the id the check answers;
// download keeps the verified installer with it, and install starts that installer.

#include <functional>
#include <memory>
#include <mutex>

#include "base/json.hpp"
#include "base/result.hpp"
#include "shell/updater/installer_download.hpp"
#include "shell/updater/resource_table.hpp"
#include "shell/updater/update_check.hpp"
#include "shell/updater/updater_settings.hpp"

namespace talvenor::shell::updater {

inline constexpr const char* not_downloaded_text = "The update has not been downloaded yet";

// Ends the launcher's process once the installer runs.
using EndProcess = std::function<void()>;

// One offer between its check and its install; closing its resource id drops it, and with it
// an installer that was downloaded but not started.
struct PendingUpdate {
  explicit PendingUpdate(UpdateOffer o) : offer(std::move(o)) {}
  const UpdateOffer offer;
  std::mutex mutex;
  std::unique_ptr<VerifiedInstaller> installer;  // set by download, taken by install
};

class Updater {
 public:
  Updater(UpdaterSettings settings, ResourceTable& resources) : settings_(std::move(settings)), resources_(resources) {}

  // Null, or the offer for the page (see offer_answer) whose `rid` the later steps take.
  Result<Json> check();
  // Downloads and verifies the offer's installer and keeps it with the offer.
  Result<void> download(ResourceId rid, const DownloadProgress& progress);
  // Starts the downloaded installer (once) and ends the process.
  Result<void> install(ResourceId rid, const EndProcess& end_process);
  Result<void> download_and_install(ResourceId rid, const DownloadProgress& progress, const EndProcess& end_process);

  const UpdaterSettings& settings() const { return settings_; }

 private:
  Result<std::unique_ptr<VerifiedInstaller>> fetch(const PendingUpdate& update, const DownloadProgress& progress);

  UpdaterSettings settings_;
  ResourceTable& resources_;
};

// The progress as the page's channel carries it:
//   {"event":"Started","data":{"contentLength":N or null}}
//   {"event":"Progress","data":{"chunkLength":N}}
//   {"event":"Finished"}
DownloadProgress channel_progress(const std::function<void(Json message)>& send);

}  // namespace talvenor::shell::updater
