#pragma once

// A temporary folder of a test's own, with XDG_CONFIG_HOME, XDG_DATA_HOME and HOME pointed
// into it for as long as the object lives, so that no test touches the real home folder.

#include <filesystem>

namespace talvenor::testing {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path config_home() const { return root_ / "config"; }
  std::filesystem::path data_home() const { return root_ / "data"; }
  // The launcher's own folders below them.
  std::filesystem::path app_config_dir() const { return config_home() / "com.talvenor.launcher"; }
  std::filesystem::path app_local_dir() const { return data_home() / "com.talvenor.launcher"; }

 private:
  std::filesystem::path root_;
};

// Writes `text` to `path`, creating the parent folders.
void write_file(const std::filesystem::path& path, std::string_view text);
std::string read_file(const std::filesystem::path& path);

}  // namespace talvenor::testing
