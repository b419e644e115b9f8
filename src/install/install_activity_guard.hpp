#pragma once

// Taking the install busy flag: one attempt, never a wait. The flag is held by whoever holds
// the guard and cleared when the guard goes, on every way out.

#include <string_view>

#include "base/result.hpp"
#include "core/install_activity.hpp"

namespace talvenor::install {

inline constexpr std::string_view install_busy_text = "An installation is already in progress. Please wait.";

class InstallActivityGuard {
 public:
  InstallActivityGuard(InstallActivityGuard&& other) noexcept : activity_(other.activity_) {
    other.activity_ = nullptr;
  }
  InstallActivityGuard& operator=(InstallActivityGuard&&) = delete;
  InstallActivityGuard(const InstallActivityGuard&) = delete;
  InstallActivityGuard& operator=(const InstallActivityGuard&) = delete;
  ~InstallActivityGuard() { release(); }

  // Clears the flag now (once); the destructor then does nothing.
  void release() {
    if (activity_ != nullptr) activity_->clear();
    activity_ = nullptr;
  }

 private:
  friend Result<InstallActivityGuard> begin_install_activity(app::InstallActivity& activity);
  explicit InstallActivityGuard(app::InstallActivity& activity) : activity_(&activity) {}
  app::InstallActivity* activity_;
};

// Takes the flag by one compare-exchange from clear to taken; when it is taken already, fails
// with "An installation is already in progress. Please wait." and leaves it as it is.
Result<InstallActivityGuard> begin_install_activity(app::InstallActivity& activity);

}  // namespace talvenor::install
