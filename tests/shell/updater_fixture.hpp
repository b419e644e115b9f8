#pragma once

// What the self-updater's suites share: a temporary home (with TMPDIR inside it, so that left
// behind downloads can be seen), a key pair made by the test, the stand-in update server, and
// an installer script that records the arguments it was started with.

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "shell/updater/updater_settings.hpp"
#include "support/minisign_tool.hpp"
#include "support/temp_home.hpp"
#include "support/update_server.hpp"

namespace talvenor::shell::updater {

class UpdaterFixture : public ::testing::Test {
 protected:
  UpdaterFixture() : keys_(home_.root()) {
    // An installer started by a launcher process that has ended comes to this process, so
    // that none can start unseen; those of earlier tests are reaped first.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::filesystem::create_directories(temp_dir());
    setenv("TMPDIR", temp_dir().c_str(), 1);
    installer_ = home_.root() / "launcher-setup.exe";
    testing::write_file(installer_, installer_script());
  }
  ~UpdaterFixture() override { unsetenv("TMPDIR"); }

  std::filesystem::path temp_dir() const { return home_.root() / "tmp"; }
  std::filesystem::path record() const { return home_.root() / "installer-started"; }

  // Writes its arguments, one a line, once it has run (renamed into place, so never half).
  std::string installer_script() const {
    return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record().string() + ".part'\nmv '" + record().string() +
           ".part' '" + record().string() + "'\n# padding so that the download takes several chunks\n# " +
           std::string(40000, 'x') + "\n";
  }

  UpdaterSettings settings() const {
    UpdaterSettings s;
    s.endpoints = {server_.endpoint_template()};
    s.pubkey = keys_.pubkey_setting();
    s.current_version = "1.1.0";
    s.allow_loopback_http = true;
    return s;
  }

  // The installer's recorded arguments, once it has run.
  std::string wait_for_record() const {
    while (!std::filesystem::exists(record())) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return testing::read_file(record());
  }

  // Whether a process was started (an installer, however late it would run) that has not
  // been waited for: launcher processes of the test are waited for before this is asked.
  static bool a_process_was_started() { return ::waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD; }

  // The bytes served in small pieces with a pause between them, so that they arrive as
  // several chunks.
  static testing::Body chunked(std::string bytes) {
    auto body = testing::Body::text(std::move(bytes));
    body.chunk_bytes = 8192;
    body.delay_per_chunk = std::chrono::milliseconds(2);
    return body;
  }

  bool temp_dir_is_empty() const { return std::filesystem::is_empty(temp_dir()); }

  testing::TempHome home_;
  testing::MinisignKeys keys_;
  testing::UpdateServer server_;
  std::filesystem::path installer_;
};

}  // namespace talvenor::shell::updater
