#include "platform/zip/link_check.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace talvenor::platform {

namespace {

// As many links as the system follows in one path before it gives up (ELOOP).
constexpr unsigned max_hops = 40;

constexpr std::uint32_t no_link = UINT32_MAX;

std::string_view parent_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view leaf_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Where a path has got to: a planned folder, or a way below it that the plan does not make (a
// name it lacks, or one below a file). On most disks the system would not get along such a
// way; on one that folds letter case, a name that the plan lacks may be one of its links
// under another case, so a ".." after it is refused: only ".." can climb out.
struct Place {
  std::uint32_t folder = 0;
  bool beyond = false;
};

// The tree is looked up in sorted arrays rather than hash tables: an archive picks its names,
// and names chosen to share one hash value would make every lookup a walk through all of them.
// Sorting and searching cost the same whatever the names are.
class LinkResolver {
 public:
  explicit LinkResolver(const ZipPlan& plan) : plan_(plan) {
    const std::size_t count = plan.folders.size() + plan.files.size() + plan.links.size();
    nodes_.reserve(count + 1);
    children_.reserve(count);
    nodes_.push_back({0, no_link, false});  // the destination
    folder_ids_.reserve(plan.folders.size());
    for (std::uint32_t i = 0; i < plan.folders.size(); ++i) folder_ids_.push_back({plan.folders[i].path, i + 1});
    std::ranges::sort(folder_ids_, {}, &Named::path);
    // Folders first: a file in the place of a folder is not one to pass through, nor, on the
    // disk, one that can be written, so the folder stays what the name finds.
    for (const auto& folder : plan.folders) add(folder.path, no_link, false);
    for (const auto& file : plan.files) add(file.path, no_link, true);
    link_parents_.reserve(plan.links.size());
    for (std::uint32_t i = 0; i < plan.links.size(); ++i) link_parents_.push_back(add(plan.links[i].path, i, false));
    // Stable: of the entries that share a name in one folder, the first added is the one found.
    std::ranges::stable_sort(children_, [](const Child& a, const Child& b) {
      return a.parent != b.parent ? a.parent < b.parent : a.name < b.name;
    });
    done_.resize(plan.links.size());
    busy_.resize(plan.links.size());
  }

  Result<void> check_all() {
    for (std::uint32_t i = 0; i < plan_.links.size(); ++i) {
      if (auto resolved = resolve(i, 0); !resolved) return fail(resolved.error());
    }
    return {};
  }

 private:
  struct Node {
    std::uint32_t parent = 0;
    std::uint32_t link = no_link;  // the planned link's index, for a link
    bool is_file = false;
  };
  struct Named {
    std::string_view path;
    std::uint32_t id = 0;
  };
  struct Child {
    std::uint32_t parent = 0;
    std::uint32_t id = 0;
    std::string_view name;
  };
  struct Resolved {
    Place place;
    unsigned hops = 0;  // the links followed on the way, this one included
  };

  // The planned folder at `path`; the destination for the empty path. The folders are planned
  // with every parent, so a parent is always found.
  std::uint32_t folder_id(std::string_view path) const {
    if (path.empty()) return 0;
    const auto found = std::ranges::lower_bound(folder_ids_, path, {}, &Named::path);
    return found != folder_ids_.end() && found->path == path ? found->id : 0;
  }

  // Adds the node of `path` below its folder; gives that folder.
  std::uint32_t add(std::string_view path, std::uint32_t link, bool is_file) {
    const std::uint32_t parent = folder_id(parent_of(path));
    const auto id = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back({parent, link, is_file});
    children_.push_back({parent, id, leaf_of(path)});
    return parent;
  }

  const Node* child(std::uint32_t folder, std::string_view name) const {
    const auto found = std::ranges::lower_bound(children_, std::pair(folder, name), {},
                                                [](const Child& c) { return std::pair(c.parent, c.name); });
    if (found == children_.end() || found->parent != folder || found->name != name) return nullptr;
    return &nodes_[found->id];
  }

  // Where link `index` leads, from its own folder; `depth` counts the links whose resolution
  // waits on this one.
  Result<Resolved> resolve(std::uint32_t index, unsigned depth) {
    if (done_[index]) return *done_[index];
    if (busy_[index] || depth >= max_hops) return fail(zip_invalid(zip_symlink_too_deep));
    busy_[index] = true;
    Place place{link_parents_[index], false};
    unsigned hops = 1;
    const std::string_view target = plan_.links[index].target;
    for (std::size_t start = 0; start <= target.size();) {
      const std::size_t end = std::min(target.find('/', start), target.size());
      const std::string_view part = target.substr(start, end - start);
      start = end + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (place.beyond || place.folder == 0) return fail(zip_invalid(zip_invalid_symlink_target));
        place.folder = nodes_[place.folder].parent;
        continue;
      }
      if (place.beyond) continue;
      const Node* node = child(place.folder, part);
      if (node == nullptr || node->is_file) {
        place.beyond = true;
        continue;
      }
      if (node->link == no_link) {
        place.folder = static_cast<std::uint32_t>(node - nodes_.data());
        continue;
      }
      auto through = resolve(node->link, depth + 1);
      if (!through) return fail(through.error());
      hops += through->hops;
      if (hops > max_hops) return fail(zip_invalid(zip_symlink_too_deep));
      place = through->place;
    }
    busy_[index] = false;
    done_[index] = Resolved{place, hops};
    return *done_[index];
  }

  const ZipPlan& plan_;
  std::vector<Node> nodes_;
  std::vector<Child> children_;    // sorted by folder, then name
  std::vector<Named> folder_ids_;  // sorted by path
  std::vector<std::uint32_t> link_parents_;
  std::vector<std::optional<Resolved>> done_;
  std::vector<bool> busy_;
};

}  // namespace

Result<void> check_links_stay_inside(const ZipPlan& plan) {
  if (plan.links.empty()) return {};
  return LinkResolver(plan).check_all();
}

}  // namespace talvenor::platform
