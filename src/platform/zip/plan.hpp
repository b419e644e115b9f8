#pragma once

// What an extraction will make, worked out from the archive's directory and checked whole
// before anything is written: every folder (the implicit parents included), every file and
// every link, under paths that cannot leave the destination, with no entry below a link.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/zip/directory.hpp"

namespace talvenor::platform {

// The paths of every planned folder, file and link point into the archive's directory, or
// into the plan's own copy when they had to be normalised: a parent is a prefix of its child's
// path, so a deep tree costs no copies of its ancestors.
struct ZipPlannedFolder {
  std::string_view path;  // relative, normalised, "/"-separated
  unsigned mode = 0777;
};

// Small, since a package may hold tens of thousands of files.
struct ZipPlannedFile {
  const ZipRecord* record = nullptr;
  std::string_view path;    // relative, normalised, "/"-separated
  std::uint32_t index = 0;  // position in the archive, which orders the failures
  unsigned mode = 0666;
};

struct ZipPlannedLink {
  std::uint32_t index = 0;
  std::string_view path;
  std::string target;  // relative; resolves inside the destination, seen from the link
};

struct ZipPlan {
  std::vector<ZipPlannedFolder> folders;  // parents before their children
  std::vector<ZipPlannedFile> files;      // in archive order
  std::vector<ZipPlannedLink> links;
  std::deque<std::string> normalised_paths;  // what the paths above point into, when not the directory
};

// Fails with "invalid Zip archive: {}" or "unsupported Zip archive: {}" for the first entry,
// in archive order, that cannot be extracted safely, among them a path the system cannot
// hold (4,096 bytes or more, or a component over 255). Link targets are read from `source`.
Result<ZipPlan> plan_extraction(const ZipDirectory& directory, const ZipSource& source);

}  // namespace talvenor::platform
