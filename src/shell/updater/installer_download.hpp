#pragma once

// Downloading an offered installer into a private temporary folder, with progress, and
// checking its signature once all its bytes are in.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/result.hpp"
#include "platform/http.hpp"
#include "shell/updater/update_check.hpp"
#include "shell/updater/updater_settings.hpp"

namespace talvenor::shell::updater {

// Slots: the bytes received, the bytes announced.
inline constexpr const char* truncated_download_text = "The installer download ended after {} of {} bytes";
// Slot: the operating system's text.
inline constexpr const char* temp_file_text = "The installer could not be saved: {}";

// Reported in this order: once when the reply's head arrives, once per chunk received, and
// once when every byte is in, before the signature is checked.
struct DownloadProgress {
  std::function<void(std::optional<std::uint64_t> content_length)> started = [](auto) {};
  std::function<void(std::uint64_t chunk_length)> progress = [](auto) {};
  std::function<void()> finished = [] {};
};

// A downloaded installer whose signature has been checked. Its folder is removed when the
// object goes, unless the installer was started from it.
class VerifiedInstaller {
 public:
  VerifiedInstaller(std::filesystem::path folder, std::filesystem::path file)
      : folder_(std::move(folder)), file_(std::move(file)) {}
  ~VerifiedInstaller();
  VerifiedInstaller(const VerifiedInstaller&) = delete;
  VerifiedInstaller& operator=(const VerifiedInstaller&) = delete;

  const std::filesystem::path& file() const { return file_; }
  // The installer runs from this folder now; it must stay.
  void keep() { keep_ = true; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path file_;
  bool keep_ = false;
};

Result<std::unique_ptr<VerifiedInstaller>> download_installer(platform::HttpClient& http, const UpdateOffer& offer,
                                                              const UpdaterSettings& settings,
                                                              const DownloadProgress& progress);

}  // namespace talvenor::shell::updater
