#pragma once

// Shared state registered once per type and looked up by type, as the shell keeps it.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <typeindex>

namespace talvenor::app {

class StateRegistry {
 public:
  // Registering a type twice is a programming error and ends the process.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), std::move(state));
    if (!inserted) {
      std::fputs("state for this type is already managed\n", stderr);
      std::abort();
    }
  }

  // The registered object; asking for a type that was never registered ends the process.
  template <class T>
  T& get() const {
    const auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) {
      std::fputs("state asked for a type that is not managed\n", stderr);
      std::abort();
    }
    return *static_cast<T*>(it->second.get());
  }

  template <class T>
  bool has() const {
    return states_.contains(std::type_index(typeid(T)));
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace talvenor::app
