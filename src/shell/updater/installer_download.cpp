/*
 * Fetches an offered installer into a new private temporary folder and accepts it only once its
 * signature checks out. download_installer first checks the offer's URL, then makes the folder and
 * creates the file exclusively. It then streams the reply through a FileWriter while reporting
 * DownloadProgress, compares the byte count with the announced length, and syncs and closes the
 * file. Only then does it verify the signature against the file on disk. A VerifiedInstaller owns
 * the folder from just after its creation, so any later failure drops it and removes the folder
 * together with the partial file.
 */
#include "shell/updater/installer_download.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/os_error.hpp"
#include "shell/updater/minisign.hpp"

namespace talvenor::shell::updater {
namespace {

constexpr const char* installer_file_name = "launcher-installer";

std::string saving_failed(int code) { return fmt::format(fmt::runtime(temp_file_text), platform::os_error_text(code)); }

// A folder only this user can enter, so nobody can swap the installer between its check and
// its start.
Result<std::filesystem::path> make_private_folder() {
  std::error_code error;
  auto base = std::filesystem::temp_directory_path(error);
  if (error) return fail(saving_failed(error.value()));
  std::string pattern = (base / "talvenor-update-XXXXXX").string();
  // mkdtemp replaces the six X characters inside pattern's own buffer, so pattern names the
  // created folder afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return fail(saving_failed(errno));
  return std::filesystem::path(pattern);
}

class FileWriter {
 public:
  explicit FileWriter(int fd) : fd_(fd) {}
  ~FileWriter() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  Result<void> write(std::span<const std::byte> bytes) {
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    std::size_t left = bytes.size();
    // Writes can be partial. If 100 bytes are asked for and 60 are written, the loop goes on with
    // the last 40. An interrupted write is retried.
    while (left > 0) {
      const auto written = ::write(fd_, data, left);
      if (written < 0) {
        if (errno == EINTR) continue;
        return fail(saving_failed(errno));
      }
      data += written;
      left -= static_cast<std::size_t>(written);
    }
    return {};
  }

  Result<void> close() {
    // The descriptor is given up before syncing, so the destructor never touches it again. fsync
    // makes the bytes reach the disk before the signature is checked against them.
    const int fd = fd_;
    fd_ = -1;
    if (::fsync(fd) != 0 || ::close(fd) != 0) return fail(saving_failed(errno));
    return {};
  }

 private:
  int fd_;
};

std::string status_text(const platform::HttpHead& head) {
  // 4xx and 5xx statuses use the platform's status text; any other status that is not 200 gets the
  // general unexpected-status text.
  if (head.status >= 400 && head.status <= 599) return platform::status_error_text(head.status, head.url);
  return fmt::format(fmt::runtime(unexpected_status_text), head.status, head.url);
}

}  // namespace

VerifiedInstaller::~VerifiedInstaller() {
  // After keep() the installer runs from this folder, so the folder stays. Errors from removing it
  // are ignored here.
  if (keep_) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

Result<std::unique_ptr<VerifiedInstaller>> download_installer(platform::HttpClient& http, const UpdateOffer& offer,
                                                              const UpdaterSettings& settings,
                                                              const DownloadProgress& progress) {
  if (auto allowed = check_transport(offer.url, settings.allow_loopback_http); !allowed) return fail(allowed.error());
  auto folder = make_private_folder();
  if (!folder) return fail(folder.error());
  // Owns the folder from here on, so every failure below removes it.
  auto installer = std::make_unique<VerifiedInstaller>(*folder, *folder / installer_file_name);

  // O_EXCL makes the open fail if the name already exists, so the file written is always new, with
  // mode 0600.
  const int fd = ::open(installer->file().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(saving_failed(errno));
  FileWriter writer(fd);

  platform::HttpRequest request;
  request.url = offer.url;
  request.long_transfer = true;
  std::optional<std::uint64_t> announced;
  std::uint64_t received = 0;
  std::optional<std::string> refused;
  auto head = http.stream(
      request,
      [&](const platform::HttpHead& h) {
        if (h.status != 200) return false;
        // A redirect must not lead the download off https either.
        if (auto allowed = check_transport(h.url, settings.allow_loopback_http); !allowed) {
          refused = allowed.error();
          return false;
        }
        // When the reply announces no length, announced stays empty and the length check after the
        // stream is skipped.
        announced = h.content_length;
        progress.started(announced);
        return true;
      },
      [&](std::span<const std::byte> chunk) -> Result<void> {
        if (auto written = writer.write(chunk); !written) return written;
        received += chunk.size();
        progress.progress(chunk.size());
        return {};
      });
  if (!head) return fail(head.error());
  if (head->status != 200) return fail(status_text(*head));
  // This is checked after the status, so a redirect to a refused URL that answers 200 still
  // reports the transport refusal.
  if (refused) return fail(*refused);
  if (announced && received != *announced) {
    // For example, 600 bytes received of 1000 announced fills the text with 600 and 1000.
    return fail(fmt::format(fmt::runtime(truncated_download_text), received, *announced));
  }
  // The file is synced and closed before verifying, since verification reads it back from disk.
  if (auto closed = writer.close(); !closed) return fail(closed.error());
  progress.finished();

  if (auto verified = verify_file_signature(settings.pubkey, offer.signature, installer->file()); !verified) {
    return fail(verified.error());
  }
  return installer;
}

}  // namespace talvenor::shell::updater
