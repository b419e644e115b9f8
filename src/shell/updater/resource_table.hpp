#pragma once

// Objects that the page holds by a number (a resource id), such as an update offer between
// its check and its download. `plugin:resources|close` releases one.

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>

#include "base/result.hpp"

namespace talvenor::shell {

// Slot: the resource id.
inline constexpr const char* invalid_resource_text = "The resource id {} is invalid";

using ResourceId = std::uint32_t;

class ResourceTable {
 public:
  template <class T>
  ResourceId add(std::shared_ptr<T> resource) {
    std::lock_guard lock(mutex_);
    const ResourceId rid = next_++;
    entries_.emplace(rid, Entry{std::type_index(typeid(T)), std::move(resource)});
    return rid;
  }

  // The resource under `rid` when it exists and is a T.
  template <class T>
  Result<std::shared_ptr<T>> get(ResourceId rid) const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(rid);
    if (found == entries_.end() || found->second.type != std::type_index(typeid(T))) return fail(invalid(rid));
    return std::static_pointer_cast<T>(found->second.resource);
  }

  // Removes and returns the resource, so that it is used exactly once.
  template <class T>
  Result<std::shared_ptr<T>> take(ResourceId rid) {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(rid);
    if (found == entries_.end() || found->second.type != std::type_index(typeid(T))) return fail(invalid(rid));
    auto resource = std::static_pointer_cast<T>(std::move(found->second.resource));
    entries_.erase(found);
    return resource;
  }

  Result<void> close(ResourceId rid) {
    std::shared_ptr<void> released;  // dropped after the lock is given up
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(rid);
    if (found == entries_.end()) return fail(invalid(rid));
    released = std::move(found->second.resource);
    entries_.erase(found);
    return {};
  }

 private:
  static std::string invalid(ResourceId rid) { return fmt::format(fmt::runtime(invalid_resource_text), rid); }

  struct Entry {
    std::type_index type;
    std::shared_ptr<void> resource;
  };
  mutable std::mutex mutex_;
  ResourceId next_ = 1;
  std::map<ResourceId, Entry> entries_;
};

}  // namespace talvenor::shell
