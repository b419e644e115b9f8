/*
 * Matches a simulator's content folder to a release's file list. sync_content_files() takes the
 * listed files in order. It validates each name, rejects repeats, keeps a file whose length and
 * SHA-256 already match, and downloads the rest through download_verified(). The first bad name or
 * failed download stops the run, and files handled before it stay in place. remove_stale_content()
 * then takes the names that were handled and deletes the other content files in the folder.
 */
#include "install/content_sync.hpp"

#include <fmt/format.h>

#include <system_error>

#include "base/ascii_case.hpp"
#include "base/lossy_text.hpp"
#include "install/download.hpp"
#include "install/progress.hpp"
#include "platform/unicode_case.hpp"

namespace talvenor::install {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view content_marker = "_p.";
constexpr std::string_view content_extensions[] = {".pak", ".ucas", ".utoc"};
constexpr std::string_view content_phase = "content";

// "C:x.pak" and "d:" count as drive-prefixed; "1:x" and "C" do not.
bool is_drive_prefixed(std::string_view name) {
  const bool letter = !name.empty() && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  return letter && name.size() >= 2 && name[1] == ':';
}

}  // namespace

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The product runs on Windows, where a backslash separates folders too and "C:name" is
  // relative to a drive; a NUL would cut the name short at the system call.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  return !is_drive_prefixed(name);
}

// For example, "Game_P.PAK" lowers to "game_p.pak", which holds "_p." and ends in ".pak", so it
// counts; "game.pak" lacks the marker and does not.
bool is_content_file_name(std::string_view name) {
  const std::string lower = ascii_lowercase(name);
  if (lower.find(content_marker) == std::string::npos) return false;
  for (std::string_view extension : content_extensions) {
    if (lower.ends_with(extension)) return true;
  }
  return false;
}

bool content_file_matches(const fs::path& path, std::uint64_t size_bytes, std::string_view sha256) {
  std::error_code error;
  // A missing file gives an error here and reads as no match, so it is downloaded.
  const std::uintmax_t length = fs::file_size(path, error);
  if (error || length != size_bytes) return false;
  const auto digest = file_sha256_hex(path);
  return digest && equal_ignoring_ascii_case(*digest, sha256);
}

Result<SyncedContent> sync_content_files(const app::App& app, platform::HttpClient& client,
                                         const fs::path& content_folder, const std::vector<ContentFile>& files,
                                         SimulatorId simulator) {
  SyncedContent synced;
  std::set<std::string>& seen = synced.names;
  for (const ContentFile& file : files) {
    if (!is_plain_file_name(file.name) || !is_content_file_name(file.name)) {
      return fail(fmt::format(fmt::runtime(invalid_content_name_text), file.name));
    }
    // The duplicate check compares exact strings, so "A_p.pak" and "a_p.pak" both pass it.
    if (!seen.insert(file.name).second) return fail(fmt::format(fmt::runtime(duplicate_content_text), file.name));
    const fs::path target = content_folder / file.name;
    if (content_file_matches(target, file.size_bytes, file.sha256)) {
      // A run stopped after moving this file into place and before removing the old copy.
      std::error_code ignored;
      fs::remove(backup_path(target), ignored);
      continue;
    }
    emit_install_progress(app, simulator, content_phase, 0, file.size_bytes);
    auto downloaded =
        download_verified(app, client, file.url, target, file.size_bytes, file.sha256, content_phase, simulator);
    if (!downloaded) return fail(downloaded.error());
    synced.downloaded = true;
  }
  return synced;
}

bool remove_stale_content(const fs::path& content_folder, const std::set<std::string>& kept) {
  std::set<std::string> kept_folded;
  // Both sides are folded with the same Unicode lowercasing, so "A_p.pak" on disk matches a kept
  // "a_p.pak".
  for (const std::string& name : kept) kept_folded.insert(platform::unicode_lowercase(name));

  bool removed = false;
  std::error_code error;
  fs::directory_iterator entries(content_folder, error);
  if (error) return removed;
  // An error opening or advancing the listing ends the sweep, and what was already removed stays
  // removed.
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return removed;
    const fs::directory_entry& entry = *entries;
    const std::string name = path_text(entry.path().filename());
    if (!is_content_file_name(name) || kept_folded.contains(platform::unicode_lowercase(name))) continue;
    std::error_code ignored;
    if (entry.is_directory(ignored)) continue;
    if (fs::remove(entry.path(), ignored)) removed = true;
  }
  return removed;
}

}  // namespace talvenor::install
