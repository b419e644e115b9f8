/*
 * Implements the updater's four steps on top of the update check and the installer download. check
 * asks each endpoint through check_for_update and, for a newer version, keeps the offer as a
 * PendingUpdate in the resource table and answers the page's JSON with its rid. download fetches
 * and verifies the installer outside any lock, then stores it on the PendingUpdate under its
 * mutex. install takes the installer out under that mutex and starts it; download_and_install
 * starts a fresh download without storing it. channel_progress turns the download callbacks into
 * channel messages.
 */
#include "shell/updater/updater.hpp"

#include "platform/http.hpp"
#include "shell/updater/installer_start.hpp"

namespace talvenor::shell::updater {

Result<Json> Updater::check() {
  platform::HttpClient http;
  auto offer = check_for_update(http, settings_);
  if (!offer) return fail(offer.error());
  if (!*offer) return Json(nullptr);
  // The table and every later step reach this same object through the rid, so an installer stored
  // by download is the one install later finds.
  auto pending = std::make_shared<PendingUpdate>(std::move(**offer));
  const auto rid = resources_.add(pending);
  return offer_answer(pending->offer, rid);
}

Result<std::unique_ptr<VerifiedInstaller>> Updater::fetch(const PendingUpdate& update,
                                                          const DownloadProgress& progress) {
  platform::HttpClient http;
  return download_installer(http, update.offer, settings_, progress);
}

Result<void> Updater::download(ResourceId rid, const DownloadProgress& progress) {
  auto update = resources_.get<PendingUpdate>(rid);
  if (!update) return fail(update.error());
  // The download runs without the offer's mutex; the lock is held only for the store, so a slow
  // download never blocks an install or a close.
  auto installer = fetch(**update, progress);
  if (!installer) return fail(installer.error());
  std::lock_guard lock((*update)->mutex);
  (*update)->installer = std::move(*installer);
  return {};
}

Result<void> Updater::install(ResourceId rid, const EndProcess& end_process) {
  auto update = resources_.get<PendingUpdate>(rid);
  if (!update) return fail(update.error());
  std::unique_ptr<VerifiedInstaller> installer;
  {
    std::lock_guard lock((*update)->mutex);
    // Moving the installer out leaves the pointer empty, so a second install on the same rid fails
    // with not_downloaded_text and the installer starts at most once.
    installer = std::move((*update)->installer);
  }
  if (!installer) return fail(not_downloaded_text);
  return start_installer(*installer, end_process);
}

Result<void> Updater::download_and_install(ResourceId rid, const DownloadProgress& progress,
                                           const EndProcess& end_process) {
  auto update = resources_.get<PendingUpdate>(rid);
  if (!update) return fail(update.error());
  // The installer goes straight to start_installer and is never stored, so a later install on this
  // rid still needs its own download.
  auto installer = fetch(**update, progress);
  if (!installer) return fail(installer.error());
  return start_installer(**installer, end_process);
}

DownloadProgress channel_progress(const std::function<void(Json message)>& send) {
  DownloadProgress progress;
  progress.started = [send](std::optional<std::uint64_t> length) {
    // contentLength is null when the download's length is unknown, not zero.
    send(Json{{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
  };
  progress.progress = [send](std::uint64_t chunk) {
    send(Json{{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
  };
  progress.finished = [send] { send(Json{{"event", "Finished"}}); };
  return progress;
}

}  // namespace talvenor::shell::updater
