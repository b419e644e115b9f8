#include "shell/updater/updater.hpp"

#include "platform/http.hpp"
#include "shell/updater/installer_start.hpp"
#include "shell/updater/update_check.hpp"

namespace talvenor::shell::updater {

Result<Json> Updater::check() {
  platform::HttpClient http;
  auto offer = check_for_update(http, settings_);
  if (!offer) return fail(offer.error());
  if (!*offer) return Json(nullptr);
  auto held = std::make_shared<UpdateOffer>(std::move(**offer));
  const auto rid = resources_.add(held);
  return offer_answer(*held, rid);
}

Result<std::unique_ptr<VerifiedInstaller>> Updater::fetch(ResourceId update_rid, const DownloadProgress& progress) {
  auto offer = resources_.get<UpdateOffer>(update_rid);
  if (!offer) return fail(offer.error());
  platform::HttpClient http;
  return download_installer(http, **offer, settings_, progress);
}

Result<Json> Updater::download(ResourceId update_rid, const DownloadProgress& progress) {
  auto installer = fetch(update_rid, progress);
  if (!installer) return fail(installer.error());
  return Json(resources_.add(std::shared_ptr<VerifiedInstaller>(std::move(*installer))));
}

Result<void> Updater::install(ResourceId update_rid, ResourceId installer_rid, const EndProcess& end_process) {
  if (auto offer = resources_.get<UpdateOffer>(update_rid); !offer) return fail(offer.error());
  auto installer = resources_.take<VerifiedInstaller>(installer_rid);
  if (!installer) return fail(installer.error());
  return start_installer(**installer, end_process);
}

Result<void> Updater::download_and_install(ResourceId update_rid, const DownloadProgress& progress,
                                           const EndProcess& end_process) {
  auto installer = fetch(update_rid, progress);
  if (!installer) return fail(installer.error());
  return start_installer(**installer, end_process);
}

DownloadProgress channel_progress(std::function<void(const Json& message)> send) {
  DownloadProgress progress;
  progress.started = [send](std::optional<std::uint64_t> length) {
    send(Json{{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
  };
  progress.progress = [send](std::uint64_t chunk) {
    send(Json{{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
  };
  progress.finished = [send] { send(Json{{"event", "Finished"}}); };
  return progress;
}

}  // namespace talvenor::shell::updater
