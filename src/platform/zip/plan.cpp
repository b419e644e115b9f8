#include "platform/zip/plan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>

#include "base/lossy_text.hpp"
#include "platform/zip/entry_reader.hpp"
#include "platform/zip/link_check.hpp"

namespace talvenor::platform {

namespace {

enum class Kind { skipped, folder, file, link };

constexpr std::uint32_t dos_folder_attribute = 0x10;
constexpr std::uint32_t dos_read_only_attribute = 0x01;
constexpr std::uint64_t max_link_target = 4096;
// What the targets of all links may take: a package's links, if it has any, are a few
// libraries' names, and this is room for hundreds of thousands of them.
constexpr std::uint64_t max_link_targets = 16 << 20;
// What the system can hold: a path below the destination as one argument, with its
// terminating zero, and one name in a folder.
constexpr std::size_t max_path = 4096;
constexpr std::size_t max_component = 255;

// Some tools on Windows write that system's separator, a backslash. In a name written in a
// double-byte code page (CP932, CP936, CP950, without the UTF-8 flag), 0x5C is also the second
// byte of many characters ("表" is 95 5C); such a name is not valid UTF-8, while every ASCII
// name and every name flagged as UTF-8 is, so only there does a backslash separate.
bool backslash_separates(std::string_view name) { return is_valid_utf8(name); }

Kind kind_of(const ZipRecord& record) {
  const unsigned type = record.unix_mode() & S_IFMT;
  if (type == S_IFLNK) return Kind::link;
  if (type == S_IFDIR || record.name.ends_with('/') ||
      (record.name.ends_with('\\') && backslash_separates(record.name)) ||
      (record.from_dos() && (record.external_attributes & dos_folder_attribute) != 0)) {
    return Kind::folder;
  }
  if (type == 0 || type == S_IFREG) return Kind::file;
  // Info-ZIP gives what it read from standard input the mode of the pipe it came through:
  // whatever carries data is a file. Devices, pipes and sockets without any are nothing a
  // game needs.
  return record.uncompressed_size > 0 ? Kind::file : Kind::skipped;
}

// Permissions only: no set-user, set-group or sticky bits; the umask applies when creating.
// As bsdtar reads them: a Unix entry's own bits, none at all included; read and write for an
// entry of MS-DOS (read only with the read-only attribute), of any other system, and for a
// Unix entry whose attributes are all zero, which says nothing.
unsigned file_mode(const ZipRecord& record) {
  if (record.unix_mode() != 0) return record.unix_mode() & 0777;
  if (record.from_dos() && (record.external_attributes & dos_read_only_attribute) != 0) return 0444;
  return 0664;
}

// A folder stays writable and searchable by its owner: its files are written after it, and the
// whole tree must be removable when a later update replaces it.
unsigned folder_mode(const ZipRecord& record) {
  const unsigned permissions = record.unix_mode() & 0777;
  if (permissions != 0) return permissions | 0700;
  return record.from_dos() ? 0775 : 0777;
}

bool is_normal(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// The path with "." and empty components dropped and ".." applied; none when a ".." climbs
// above the start.
std::optional<std::string> normalise(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (out.empty()) return std::nullopt;
      const std::size_t slash = out.rfind('/');
      out.resize(slash == std::string::npos ? 0 : slash);
      continue;
    }
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// Whether `target`, seen from the normalised folder `from`, stays inside the destination as
// far as its own ".." components go (whether links on its way do is checked once all are
// planned). Counted rather than built: a package may hold many links.
bool stays_inside(std::string_view from, std::string_view target) {
  std::size_t depth = from.empty() ? 0 : static_cast<std::size_t>(std::ranges::count(from, '/')) + 1;
  for (std::size_t start = 0; start <= target.size();) {
    const std::size_t end = std::min(target.find('/', start), target.size());
    const std::string_view part = target.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      ++depth;
    } else if (depth-- == 0) {
      return false;
    }
  }
  return true;
}

bool fits_the_system(std::string_view path) {
  if (path.size() >= max_path) return false;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end - start > max_component) return false;
    start = end + 1;
  }
  return true;
}

std::string_view parent_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// Orders paths component by component, so that a folder comes right before everything below
// it ("a", "a/b", "a-c" rather than "a", "a-c", "a/b").
bool component_order(std::string_view a, std::string_view b) {
  const auto key = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
  return std::ranges::lexicographical_compare(a, b, {}, key, key);
}

class Planner {
 public:
  Planner(const ZipDirectory& directory, const ZipSource& source) : directory_(directory), reader_(source) {}

  Result<ZipPlan> run() {
    const auto& records = directory_.records();
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (auto added = add(records[i], static_cast<std::uint32_t>(i)); !added) return fail(added.error());
    }
    drop_replaced();
    collect_folders();
    if (auto links = check_nothing_below_links(); !links) return fail(links.error());
    if (auto links = check_links_stay_inside(plan_); !links) return fail(links.error());
    return std::move(plan_);
  }

 private:
  // The entry's path, normalised: a view of the directory's own bytes when they are normal.
  // Where a backslash separates, it makes folders as it does on Windows, and a ".." between
  // two of them climbs as between two "/", so it is one before any check.
  Result<std::string_view> path_of(const ZipRecord& record) {
    std::string_view name = record.name;
    if (name.find('\\') != std::string_view::npos && backslash_separates(name)) {
      std::string& slashed = plan_.normalised_paths.emplace_back(name);
      std::ranges::replace(slashed, '\\', '/');
      name = slashed;
    }
    if (name.find('\0') != std::string_view::npos || name.starts_with('/')) {
      return fail(zip_invalid(zip_invalid_file_path));
    }
    if (is_normal(name)) {
      if (!fits_the_system(name)) return fail(zip_invalid(zip_invalid_file_path));
      return name;
    }
    auto normal = normalise(name);
    if (!normal || !fits_the_system(*normal)) return fail(zip_invalid(zip_invalid_file_path));
    return std::string_view(plan_.normalised_paths.emplace_back(std::move(*normal)));
  }

  Result<void> add(const ZipRecord& record, std::uint32_t index) {
    const Kind kind = kind_of(record);
    if (kind == Kind::skipped) return {};
    if (kind != Kind::folder && record.is_encrypted()) return fail(zip_unsupported(zip_password_required));
    auto path = path_of(record);
    if (!path) return fail(path.error());
    if (kind == Kind::folder) {
      if (!path->empty()) plan_.folders.push_back({*path, folder_mode(record)});
      return {};
    }
    if (path->empty()) return fail(zip_invalid(zip_invalid_file_path));
    if (record.method != zip_stored && record.method != zip_deflated) {
      return fail(zip_unsupported(zip_method_not_supported));
    }
    if (kind == Kind::file) {
      plan_.files.push_back({&record, *path, index, file_mode(record)});
      return {};
    }
    auto target = link_target(record, *path);
    if (!target) return fail(target.error());
    plan_.links.push_back({index, *path, std::move(*target)});
    return {};
  }

  // A link's target must stay inside, seen from the link; whether a chain of links does is
  // checked once all are planned.
  Result<std::string> link_target(const ZipRecord& record, std::string_view path) {
    if (record.uncompressed_size == 0 || record.uncompressed_size > max_link_target) {
      return fail(zip_invalid(zip_invalid_symlink_target));
    }
    // The targets stay in memory until the links are made; deflated, each of them takes a few
    // bytes of the archive.
    link_target_bytes_ += record.uncompressed_size;
    if (link_target_bytes_ > max_link_targets) return fail(zip_invalid(zip_link_targets_too_large));
    std::string target;
    auto read = reader_.read(record, [&](std::span<const char> bytes) -> Result<void> {
      target.append(bytes.data(), bytes.size());
      return {};
    });
    if (!read) return fail(read.error());
    if (target.starts_with('/') || target.find('\0') != std::string::npos) {
      return fail(zip_invalid(zip_invalid_symlink_target));
    }
    if (!stays_inside(parent_of(path), target)) return fail(zip_invalid(zip_invalid_symlink_target));
    return target;
  }

  // An archive may name a path twice; as when unpacking in order, the last entry wins.
  void drop_replaced() {
    struct Named {
      std::string_view path;
      std::uint32_t index;
    };
    std::vector<Named> named;
    named.reserve(plan_.files.size() + plan_.links.size());
    for (const auto& file : plan_.files) named.push_back({file.path, file.index});
    for (const auto& link : plan_.links) named.push_back({link.path, link.index});
    std::ranges::sort(
        named, [](const Named& a, const Named& b) { return a.path != b.path ? a.path < b.path : a.index < b.index; });
    std::vector<std::uint32_t> replaced;
    for (std::size_t i = 0; i + 1 < named.size(); ++i) {
      if (named[i].path == named[i + 1].path) replaced.push_back(named[i].index);
    }
    if (replaced.empty()) return;
    std::ranges::sort(replaced);
    const auto is_replaced = [&](std::uint32_t index) { return std::ranges::binary_search(replaced, index); };
    std::erase_if(plan_.files, [&](const ZipPlannedFile& file) { return is_replaced(file.index); });
    std::erase_if(plan_.links, [&](const ZipPlannedLink& link) { return is_replaced(link.index); });
  }

  // Every folder an entry needs, its parents included, each once (an explicit entry's mode
  // wins), parents before children. The folders that entries name and the parents of files
  // and links are sorted; each one's ancestors are then the prefixes of its path, and those it
  // shares with the one before it are made already (in this order the folders below any one
  // folder come together, right after it).
  void collect_folders() {
    std::vector<ZipPlannedFolder> named = std::move(plan_.folders);
    std::string_view last_parent;
    const auto add_parent = [&](std::string_view path) {
      const std::string_view parent = parent_of(path);
      if (!parent.empty() && parent != last_parent) named.push_back({parent, 0777});
      last_parent = parent;
    };
    for (const auto& file : plan_.files) add_parent(file.path);
    for (const auto& link : plan_.links) add_parent(link.path);
    // Explicit folders were added first, so a stable sort keeps them ahead of their copies.
    std::ranges::stable_sort(named, component_order, &ZipPlannedFolder::path);

    auto& folders = plan_.folders;
    folders.clear();
    std::string_view previous;
    for (const auto& folder : named) {
      const std::string_view path = folder.path;
      const std::size_t made = shared_folder(path, previous);
      if (made == path.size()) continue;
      for (std::size_t slash = path.find('/', made + 1); slash != std::string_view::npos;
           slash = path.find('/', slash + 1)) {
        folders.push_back({path.substr(0, slash), 0777});
      }
      folders.push_back(folder);
      previous = path;
    }
  }

  // The length of the deepest folder that is both `path` or one of its parents and `other` or
  // one of its parents (0 for none).
  static std::size_t shared_folder(std::string_view path, std::string_view other) {
    const auto [p, o] = std::ranges::mismatch(path, other);
    const auto common = static_cast<std::size_t>(p - path.begin());
    const bool ends_path = common == path.size() || path[common] == '/';
    const bool ends_other = o == other.end() || *o == '/';
    if (ends_path && ends_other) return common;
    if (common == 0) return 0;
    const std::size_t slash = path.rfind('/', common - 1);  // before `common`, the two agree
    return slash == std::string_view::npos ? 0 : slash;
  }

  // No entry may lie below a link: it would be written through it.
  Result<void> check_nothing_below_links() const {
    if (plan_.links.empty()) return {};
    std::set<std::string_view> links;
    for (const auto& link : plan_.links) links.insert(link.path);
    for (const auto& folder : plan_.folders) {
      if (links.contains(folder.path)) return fail(zip_invalid(zip_symlink_not_safe));
    }
    return {};
  }

  const ZipDirectory& directory_;
  ZipEntryReader reader_;
  ZipPlan plan_;
  std::uint64_t link_target_bytes_ = 0;
};

}  // namespace

Result<ZipPlan> plan_extraction(const ZipDirectory& directory, const ZipSource& source) {
  return Planner(directory, source).run();
}

}  // namespace talvenor::platform
