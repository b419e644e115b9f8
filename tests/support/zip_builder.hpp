#pragma once

// Real ZIP archives for the tests, written with libarchive: plain files, executables (mode
// 0755, for the scripts that stand in for the game's programs), folders, symbolic links, and
// on request hostile entries (absolute paths, ".." components) and encrypted ones.

#include <filesystem>
#include <string>
#include <vector>

namespace talvenor::testing {

class ZipBuilder {
 public:
  ZipBuilder& file(std::string path, std::string data, unsigned mode = 0644);
  ZipBuilder& executable(std::string path, std::string script) {
    return file(std::move(path), std::move(script), 0755);
  }
  ZipBuilder& folder(std::string path);
  ZipBuilder& link(std::string path, std::string target);
  // Every file entry is encrypted with the traditional ZIP cipher.
  ZipBuilder& encrypt(std::string passphrase);
  // Entries are written uncompressed (the default is deflate).
  ZipBuilder& store();
  // Every entry carries ZIP64 sizes, as archives beyond 4 GiB do.
  ZipBuilder& zip64();

  // Writes the archive, creating the parent folders; aborts the test on failure.
  void write(const std::filesystem::path& archive) const;

 private:
  struct Item {
    enum class Kind { file, folder, link } kind;
    std::string path, data;
    unsigned mode;
  };
  std::vector<Item> items_;
  std::string passphrase_;
  bool store_ = false;
  bool zip64_ = false;
};

// A shell script that exits with `code`, written with mode 0755 (as a package would carry it).
std::string exit_script(int code);

}  // namespace talvenor::testing
