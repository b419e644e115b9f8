/*
 * Chained calls record files, folders and links in order, and write() passes them to libarchive as
 * a ZIP. The store, ZIP64 and traditional-encryption options are applied before the file is
 * opened. Each entry gets its mode, a fixed modification time and a header for its type, and only
 * non-empty files are followed by data. Any failed step fails the test through gtest and returns
 * from write.
 */
#include "support/zip_builder.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

namespace talvenor::testing {

ZipBuilder& ZipBuilder::file(std::string path, std::string data, unsigned mode) {
  items_.push_back({Item::Kind::file, std::move(path), std::move(data), mode});
  return *this;
}

ZipBuilder& ZipBuilder::folder(std::string path) {
  items_.push_back({Item::Kind::folder, std::move(path), {}, 0755});
  return *this;
}

ZipBuilder& ZipBuilder::link(std::string path, std::string target) {
  // A link keeps its target in data, which becomes the symlink target when the archive is written.
  items_.push_back({Item::Kind::link, std::move(path), std::move(target), 0777});
  return *this;
}

ZipBuilder& ZipBuilder::encrypt(std::string passphrase) {
  passphrase_ = std::move(passphrase);
  return *this;
}

ZipBuilder& ZipBuilder::store() {
  store_ = true;
  return *this;
}

ZipBuilder& ZipBuilder::zip64() {
  zip64_ = true;
  return *this;
}

void ZipBuilder::write(const std::filesystem::path& path) const {
  std::filesystem::create_directories(path.parent_path());
  archive* zip = archive_write_new();
  ASSERT_EQ(archive_write_set_format_zip(zip), ARCHIVE_OK);
  if (store_) {
    ASSERT_EQ(archive_write_set_options(zip, "zip:compression=store"), ARCHIVE_OK);
  }
  if (zip64_) {
    ASSERT_EQ(archive_write_set_options(zip, "zip:zip64"), ARCHIVE_OK);
  }
  // Encryption is set only for a non-empty passphrase, so encrypt("") leaves the archive plain.
  if (!passphrase_.empty()) {
    ASSERT_EQ(archive_write_set_options(zip, "zip:encryption=zipcrypt"), ARCHIVE_OK) << archive_error_string(zip);
    ASSERT_EQ(archive_write_set_passphrase(zip, passphrase_.c_str()), ARCHIVE_OK);
  }
  // Every option and the passphrase are set before this open, which is the order libarchive takes
  // them in.
  ASSERT_EQ(archive_write_open_filename(zip, path.c_str()), ARCHIVE_OK) << archive_error_string(zip);
  for (const Item& item : items_) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname_utf8(entry, item.path.c_str());
    archive_entry_set_perm(entry, item.mode);
    // The modification time is fixed so that the archive comes out byte-identical from run to run.
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (item.kind) {
      case Item::Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size in the header must equal the bytes written after it, or the write below fails
        // its check.
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
        break;
      case Item::Kind::folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Item::Kind::link:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink_utf8(entry, item.data.c_str());
        break;
    }
    ASSERT_EQ(archive_write_header(zip, entry), ARCHIVE_OK) << item.path << ": " << archive_error_string(zip);
    // Folders and links carry no data, and an empty file needs no data write.
    if (item.kind == Item::Kind::file && !item.data.empty()) {
      ASSERT_EQ(archive_write_data(zip, item.data.data(), item.data.size()), static_cast<la_ssize_t>(item.data.size()));
    }
    archive_entry_free(entry);
  }
  ASSERT_EQ(archive_write_close(zip), ARCHIVE_OK) << archive_error_string(zip);
  archive_write_free(zip);
}

// For example, exit_script(3) yields "#!/bin/sh", then "exit 3"; the 0755 mode comes from
// executable(), not from this function.
std::string exit_script(int code) { return "#!/bin/sh\nexit " + std::to_string(code) + "\n"; }

}  // namespace talvenor::testing
