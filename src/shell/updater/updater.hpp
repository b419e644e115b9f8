#pragma once

// The self-updater's four steps as the page calls them: check, download, install, and
// download-and-install. Offers and downloaded installers are held in the resource table
// between the calls; the commands only read their arguments and answer.

#include <functional>

#include "base/json.hpp"
#include "base/result.hpp"
#include "shell/updater/installer_download.hpp"
#include "shell/updater/resource_table.hpp"
#include "shell/updater/updater_settings.hpp"

namespace talvenor::shell::updater {

// Ends the launcher's process once the installer runs.
using EndProcess = std::function<void()>;

class Updater {
 public:
  Updater(UpdaterSettings settings, ResourceTable& resources) : settings_(std::move(settings)), resources_(resources) {}

  // Null, or the offer for the page (see offer_answer) whose `rid` the later steps take.
  Result<Json> check();
  // Downloads and verifies the offer's installer; answers the installer's resource id.
  Result<Json> download(ResourceId update_rid, const DownloadProgress& progress);
  // Starts a downloaded installer (used once) and ends the process.
  Result<void> install(ResourceId update_rid, ResourceId installer_rid, const EndProcess& end_process);
  Result<void> download_and_install(ResourceId update_rid, const DownloadProgress& progress,
                                    const EndProcess& end_process);

  const UpdaterSettings& settings() const { return settings_; }

 private:
  Result<std::unique_ptr<VerifiedInstaller>> fetch(ResourceId update_rid, const DownloadProgress& progress);

  UpdaterSettings settings_;
  ResourceTable& resources_;
};

// The progress as the page's channel carries it:
//   {"event":"Started","data":{"contentLength":N or null}}
//   {"event":"Progress","data":{"chunkLength":N}}
//   {"event":"Finished"}
DownloadProgress channel_progress(std::function<void(const Json& message)> send);

}  // namespace talvenor::shell::updater
