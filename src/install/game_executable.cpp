#include "install/game_executable.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "base/lossy_text.hpp"
#include "platform/unicode_case.hpp"

namespace talvenor::install {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view next_executable = "TalvenorNext.exe";
constexpr std::string_view next_binaries = "TalvenorNext/Binaries/Win64";
constexpr std::string_view next_shipping_executable = "TalvenorNext-Win64-Shipping.exe";
constexpr std::array<std::string_view, 2> classic_executables = {"Talvenor Simulator.exe", "LarkSpire.exe"};
constexpr std::array<std::string_view, 2> classic_preferred_names = {"talvenor-simulator-win64-shipping.exe",
                                                                     "larkspire-win64-shipping.exe"};
constexpr std::array<std::string_view, 2> classic_name_starts = {"larkspire", "talvenor"};
constexpr std::string_view classic_excluded_start = "talvenornext";
constexpr std::array<std::string_view, 3> classic_excluded_parts = {"crashreport", "prereq", "redist"};

// A file after following links; anything that cannot be examined is not one.
bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The extension is "exe" in any ASCII case (a name that starts with its only dot has none).
bool has_exe_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  if (extension.size() != 3) return false;
  constexpr std::string_view exe = "exe";
  for (std::size_t i = 0; i < 3; ++i) {
    const char c = extension[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != exe[i]) return false;
  }
  return true;
}

enum class Candidate { none, preferred, other };

Candidate classify(const fs::path& entry) {
  const std::string name = entry.filename().native();
  if (!has_exe_extension(name)) return Candidate::none;
  const std::string lowered = platform::unicode_lowercase(lossy_utf8(name));
  if (std::ranges::find(classic_preferred_names, lowered) != classic_preferred_names.end()) return Candidate::preferred;
  const bool starts =
      std::ranges::any_of(classic_name_starts, [&](std::string_view start) { return lowered.starts_with(start); });
  const bool excluded =
      lowered.starts_with(classic_excluded_start) ||
      std::ranges::any_of(classic_excluded_parts, [&](std::string_view part) { return lowered.contains(part); });
  return starts && !excluded ? Candidate::other : Candidate::none;
}

// The identity of a folder after following links, to visit each real folder once.
using FolderId = std::pair<dev_t, ino_t>;

bool folder_id(const fs::path& path, FolderId& id) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  id = {info.st_dev, info.st_ino};
  return true;
}

// Paths compared name by name, each name by its bytes: for UTF-8 that is code point order.
bool path_less(const fs::path& a, const fs::path& b) { return a.compare(b) < 0; }

Result<fs::path> find_next(const fs::path& folder) {
  const fs::path executable = folder / next_executable;
  const fs::path binaries = folder / next_binaries;
  if (is_file(executable) && (is_file(binaries / next_executable) || is_file(binaries / next_shipping_executable))) {
    return executable;
  }
  return fail(std::string(next_executable_missing_text));
}

Result<fs::path> find_classic(const fs::path& folder) {
  for (const std::string_view name : classic_executables) {
    if (fs::path executable = folder / name; is_file(executable)) return executable;
  }
  std::vector<fs::path> preferred, others;
  search_game_executables(folder, preferred, others);
  std::ranges::stable_sort(preferred, path_less);
  std::ranges::stable_sort(others, path_less);
  if (!preferred.empty()) return preferred.front();
  if (!others.empty()) return others.front();
  return fail(std::string(classic_executable_missing_text));
}

}  // namespace

Result<fs::path> find_game_executable(const fs::path& game_folder, SimulatorId simulator) {
  return simulator == SimulatorId::next ? find_next(game_folder) : find_classic(game_folder);
}

void search_game_executables(const fs::path& folder, std::vector<fs::path>& preferred, std::vector<fs::path>& others) {
  std::set<FolderId> visited;
  FolderId id;
  if (!folder_id(folder, id)) return;
  visited.insert(id);

  // Depth first, each folder's entries in listing order, a sub-folder searched as soon as it
  // is met; an explicit stack instead of recursion, as trees can be deep.
  std::vector<fs::directory_iterator> stack;
  std::error_code error;
  stack.emplace_back(folder, error);
  if (error) return;
  while (!stack.empty()) {
    fs::directory_iterator& listing = stack.back();
    if (listing == fs::directory_iterator()) {
      stack.pop_back();
      continue;
    }
    const fs::path entry = listing->path();
    listing.increment(error);
    if (error) listing = fs::directory_iterator();  // the rest of this folder cannot be read
    if (folder_id(entry, id)) {
      if (!visited.insert(id).second) continue;  // met before, perhaps through a link back up
      fs::directory_iterator below(entry, error);
      if (!error) stack.push_back(std::move(below));
      continue;
    }
    switch (classify(entry)) {
      case Candidate::preferred:
        preferred.push_back(entry);
        break;
      case Candidate::other:
        others.push_back(entry);
        break;
      case Candidate::none:
        break;
    }
  }
}

}  // namespace talvenor::install
