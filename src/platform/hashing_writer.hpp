#pragma once

// Writes a stream of bytes to a file while SHA-256 runs over the same bytes on a thread of its
// own, so that hashing overlaps receiving and writing. The caller's thread writes each piece as
// it comes and copies it into a block for the hashing thread; a few blocks at most are in
// flight (a bounded pool), so memory stays small whatever the file's size. Write-out to the
// disk runs behind the writes (platform/write_behind.hpp), so the final flush is short.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>

#include "base/result.hpp"
#include "platform/digest.hpp"

namespace talvenor::platform {

class HashingWriter {
 public:
  // Creates the file anew (platform/durable_file.hpp: create_file_anew), never writing into
  // whatever had its name. Fails with the system's error text.
  static Result<std::unique_ptr<HashingWriter>> create(const std::filesystem::path& path);

  ~HashingWriter();  // closes the file if finish() did not
  HashingWriter(const HashingWriter&) = delete;
  HashingWriter& operator=(const HashingWriter&) = delete;

  // Writes the bytes; a failure gives the system's text.
  Result<void> write(std::span<const std::byte> bytes);

  // Flushes the file to disk, closes it and gives the SHA-256 of every byte taken; a failed
  // flush or close fails with the system's text.
  Result<Sha256Digest> finish();

 private:
  struct State;
  explicit HashingWriter(int fd);
  std::unique_ptr<State> state_;
};

}  // namespace talvenor::platform
