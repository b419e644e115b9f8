#include "platform/zip/link_check.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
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

class LinkResolver {
 public:
  explicit LinkResolver(const ZipPlan& plan) : plan_(plan) {
    nodes_.push_back({0, no_link});  // the destination
    folder_ids_.reserve(plan.folders.size());
    for (const auto& folder : plan.folders) {
      const std::uint32_t id = add(folder.path, no_link);
      folder_ids_.emplace(folder.path, id);
    }
    // A file in the place of a folder is not one to pass through, nor, on the disk, one that
    // can be written: the folder stays.
    for (const auto& file : plan.files) add(file.path, no_link, /*is_file=*/true);
    for (std::uint32_t i = 0; i < plan.links.size(); ++i) link_ids_.push_back(add(plan.links[i].path, i));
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
  struct Key {
    std::uint32_t parent;
    std::string_view name;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const {
      return std::hash<std::string_view>{}(key.name) ^ (static_cast<std::size_t>(key.parent) * 0x9E3779B97F4A7C15ull);
    }
  };
  struct Resolved {
    Place place;
    unsigned hops = 0;  // the links followed on the way, this one included
  };

  std::uint32_t add(std::string_view path, std::uint32_t link, bool is_file = false) {
    const std::string_view parent = parent_of(path);
    std::uint32_t parent_id = 0;
    if (!parent.empty()) {
      const auto found = folder_ids_.find(parent);
      if (found != folder_ids_.end()) parent_id = found->second;
    }
    const auto id = static_cast<std::uint32_t>(nodes_.size());
    const auto [at, added] = children_.try_emplace(Key{parent_id, leaf_of(path)}, id);
    if (!added) return at->second;
    nodes_.push_back({parent_id, link, is_file});
    return id;
  }

  // Where link `index` leads, from its own folder; `depth` counts the links whose resolution
  // waits on this one.
  Result<Resolved> resolve(std::uint32_t index, unsigned depth) {
    if (done_[index]) return *done_[index];
    if (busy_[index] || depth >= max_hops) return fail(zip_invalid(zip_symlink_too_deep));
    busy_[index] = true;
    const Node& self = nodes_[link_ids_[index]];
    Place place{self.parent, false};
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
      const auto child = children_.find(Key{place.folder, part});
      if (child == children_.end() || nodes_[child->second].is_file) {
        place.beyond = true;
        continue;
      }
      const Node& node = nodes_[child->second];
      if (node.link == no_link) {
        place.folder = child->second;
        continue;
      }
      auto through = resolve(node.link, depth + 1);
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
  std::unordered_map<Key, std::uint32_t, KeyHash> children_;
  std::unordered_map<std::string_view, std::uint32_t> folder_ids_;
  std::vector<std::uint32_t> link_ids_;
  std::vector<std::optional<Resolved>> done_;
  std::vector<bool> busy_;
};

}  // namespace

Result<void> check_links_stay_inside(const ZipPlan& plan) {
  if (plan.links.empty()) return {};
  return LinkResolver(plan).check_all();
}

}  // namespace talvenor::platform
