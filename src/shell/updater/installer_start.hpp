#pragma once

// Handing over to a verified installer: it is started on its own, and then the launcher ends,
// since the installer replaces the launcher's files and starts it again.

#include <functional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "shell/updater/installer_download.hpp"

namespace talvenor::shell::updater {

// Slot: the operating system's text.
inline constexpr const char* installer_start_text = "The installer could not be started: {}";

// A passive install: the installer shows its progress, asks nothing, and restarts the
// launcher when it is done.
std::vector<std::string> installer_arguments();

// Makes the installer executable, starts it in a session of its own with no inherited
// descriptors, then calls `end_process`. Nothing is started when this fails.
Result<void> start_installer(VerifiedInstaller& installer, const std::function<void()>& end_process);

}  // namespace talvenor::shell::updater
