#include "install/download.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>
#include <system_error>

#include "base/ascii_case.hpp"
#include "base/lossy_text.hpp"
#include "install/progress.hpp"
#include "platform/digest.hpp"
#include "platform/hashing_writer.hpp"
#include "platform/os_error.hpp"

namespace talvenor::install {
namespace {

namespace fs = std::filesystem;

constexpr const char* download_failed_format = "download failed: {}";
constexpr const char* download_interrupted_format = "download interrupted: {}";

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// The longest file name the file systems the launcher installs on take, in bytes.
constexpr std::size_t longest_file_name = 255;
constexpr std::size_t name_digest_chars = 16;

// `wanted` when its name fits; otherwise a name that does: the target's name cut short (at a
// character's start), "~", a digest of the whole target name (so two long names never share
// one) and `short_suffix`. Without it a content file of a long enough name could never be
// downloaded or replaced.
fs::path fitting(const fs::path& wanted, const fs::path& target, std::string_view short_suffix) {
  if (wanted.filename().native().size() <= longest_file_name) return wanted;
  const std::string name = target.filename().native();
  platform::Sha256 digest;
  digest.update(name);
  const std::string hex = platform::to_hex(digest.finish()).substr(0, name_digest_chars);
  std::size_t keep = std::min(name.size(), longest_file_name - 1 - hex.size() - short_suffix.size());
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return target.parent_path() / (name.substr(0, keep) + "~" + hex + std::string(short_suffix));
}

}  // namespace

fs::path download_part_path(const fs::path& target) {
  fs::path part = target;
  part.replace_extension("part");
  return fitting(part, target, ".part");
}

fs::path backup_path(const fs::path& target) {
  std::string extension = target.extension().string();
  if (!extension.empty()) extension.erase(0, 1);  // the dot
  if (extension.empty() || !is_valid_utf8(extension)) extension = "file";
  fs::path backup = target;
  backup.replace_extension(extension + ".previous");
  return fitting(backup, target, ".previous");
}

std::optional<std::string> file_sha256_hex(const fs::path& path) { return platform::sha256_file_hex(path); }

Result<void> replace_with_backup(const fs::path& new_file, const fs::path& target) {
  std::error_code error;
  const fs::path backup = backup_path(target);
  const auto status = fs::status(target, error);
  if (error || !fs::exists(status)) {
    fs::rename(new_file, target, error);
    if (error) return fail(platform::os_error_text(error));
    // A run stopped between moving the old target aside and moving its replacement in left
    // this backup behind; nothing else would ever remove it.
    remove_quietly(backup);
    return {};
  }
  remove_quietly(backup);  // left by an interrupted earlier run
  fs::rename(target, backup, error);
  if (error) return fail(platform::os_error_text(error));
  fs::rename(new_file, target, error);
  if (!error) {
    remove_quietly(backup);
    return {};
  }
  std::error_code ignored;
  fs::rename(backup, target, ignored);
  return fail(platform::os_error_text(error));
}

Result<void> download_verified(const app::App& app, platform::HttpClient& client, const std::string& url,
                               const fs::path& target, std::uint64_t expected_size,
                               const std::optional<std::string>& expected_sha256, std::string_view phase,
                               SimulatorId simulator) {
  std::error_code error;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), error);
  if (error) return fail(platform::os_error_text(error));

  const fs::path part = download_part_path(target);
  platform::HttpRequest request;
  request.url = url;
  request.long_transfer = true;

  bool head_arrived = false;
  std::optional<std::string> refused_status;  // the client's text for a 400-599 answer
  std::optional<std::string> local_failure;   // opening or writing the temporary file
  bool too_long = false;                      // the body ran past the expected size
  bool wrong_length = false;                  // the head declared another length than expected
  std::uint64_t total = 0;
  std::unique_ptr<platform::HashingWriter> writer;
  ProgressCounter counter;

  const auto on_head = [&](const platform::HttpHead& head) {
    head_arrived = true;
    if (head.status >= 400 && head.status <= 599) {
      refused_status = platform::status_error_text(head.status, head.url);
      return false;
    }
    // A declared length that cannot be the release's would end, at best, with the size check
    // after the whole body, and at worst leave the download waiting for bytes that never come.
    if (expected_size != 0 && head.content_length && *head.content_length != expected_size) {
      wrong_length = true;
      return false;
    }
    total = head.content_length.value_or(expected_size);
    auto opened = platform::HashingWriter::create(part);
    if (!opened) {
      local_failure = opened.error();
      return false;
    }
    writer = std::move(*opened);
    return true;
  };
  const auto on_chunk = [&](std::span<const std::byte> chunk) -> Result<void> {
    // Stopped before the first byte too many reaches the disk: a body without an end, or one
    // longer than its release says, would otherwise fill it.
    if (expected_size != 0 && chunk.size() > expected_size - counter.downloaded()) {
      too_long = true;
      return fail(download_size_mismatch_text);
    }
    if (auto written = writer->write(chunk); !written) {
      local_failure = written.error();
      return written;
    }
    if (counter.add(chunk.size())) emit_install_progress(app, simulator, phase, counter.downloaded(), total);
    return {};
  };

  auto head = client.stream(request, on_head, on_chunk);
  if (wrong_length) return fail(download_size_mismatch_text);
  if (too_long) {
    writer.reset();
    remove_quietly(part);
    return fail(download_size_mismatch_text);
  }
  if (local_failure) return fail(*local_failure);
  if (!head) {
    if (head_arrived) return fail(fmt::format(download_interrupted_format, head.error()));
    return fail(fmt::format(download_failed_format, head.error()));
  }
  if (refused_status) return fail(fmt::format(download_failed_format, *refused_status));

  auto digest = writer->finish();
  writer.reset();
  if (!digest) return fail(digest.error());

  const std::uint64_t downloaded = counter.downloaded();
  if (expected_size != 0 && downloaded != expected_size) {
    remove_quietly(part);
    return fail(download_size_mismatch_text);
  }
  emit_install_progress(app, simulator, phase, downloaded, total);
  if (expected_sha256 && !equal_ignoring_ascii_case(platform::to_hex(*digest), *expected_sha256)) {
    remove_quietly(part);
    return fail(download_integrity_text);
  }
  return replace_with_backup(part, target);
}

}  // namespace talvenor::install
