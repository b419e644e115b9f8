#pragma once

// Bringing a simulator's content folder in line with a release: every listed content file in
// place with its size and digest, and the content files the release no longer lists removed.

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/simulator_id.hpp"
#include "core/app_handle.hpp"
#include "install/manifest.hpp"
#include "platform/http.hpp"

namespace talvenor::install {

inline constexpr const char* invalid_content_name_text = "The update server returned an invalid content filename: {}";
inline constexpr const char* duplicate_content_text = "The update server returned duplicate content: {}";

// One name of a file directly in a folder: not empty, no folder separator (either slash, as
// on Windows), no drive or root, not "." or "..", no NUL.
bool is_plain_file_name(std::string_view name);

// The name, ASCII letters compared in lower case, holds "_p." and ends with ".pak", ".ucas"
// or ".utoc": the files of the content folder that the launcher owns.
bool is_content_file_name(std::string_view name);

// Whether the file at `path` already holds a content file: its length is `size_bytes` and its
// SHA-256 equals `sha256` ignoring ASCII letter case. The digest is read only when the length
// matches.
bool content_file_matches(const std::filesystem::path& path, std::uint64_t size_bytes, std::string_view sha256);

struct SyncedContent {
  std::set<std::string> names;  // every name handled, each file now in place
  bool downloaded = false;      // whether any of them had to be downloaded
};

// Checks each listed name just before its file is handled, keeps a file that matches and
// downloads the others with a "content" event first.
Result<SyncedContent> sync_content_files(const app::App& app, platform::HttpClient& client,
                                         const std::filesystem::path& content_folder,
                                         const std::vector<ContentFile>& files, SimulatorId simulator);

// Removes every file of the folder whose name is a content file name and is not one of
// `kept`. A name that equals a kept one apart from letter case stays, since on a folder that
// ignores case it is the kept file. Folders stay; failures are ignored. Whether it removed any.
bool remove_stale_content(const std::filesystem::path& content_folder, const std::set<std::string>& kept);

}  // namespace talvenor::install
