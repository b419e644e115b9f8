/*
 * Gives each test its own temporary root, with HOME and the XDG config and data variables pointed
 * into it, and removes that root on destruction; it also provides binary whole-file write and read
 * helpers.
 */
#include "support/temp_home.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace talvenor::testing {

TempHome::TempHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "talvenor-test-XXXXXX").string();
  // mkdtemp fills the XXXXXX suffix in place, so pattern must be a writable buffer ending in those
  // six characters.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  root_ = pattern;
  setenv("HOME", root_.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config_home().c_str(), 1);
  setenv("XDG_DATA_HOME", data_home().c_str(), 1);
}

TempHome::~TempHome() {
  std::error_code ignored;
  // Owner permissions are restored first so that remove_all can enter folders a test made
  // unreadable; errors are swallowed so the destructor does not throw.
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(root_, ignored);
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace talvenor::testing
