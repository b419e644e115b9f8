#include "platform/hashing_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/block_queue.hpp"
#include "platform/durable_file.hpp"
#include "platform/os_error.hpp"
#include "platform/write_behind.hpp"

namespace talvenor::platform {
namespace {

// Copies for the hashing thread go into blocks of this size, a few at most in flight: enough
// to ride out a slow moment of either side while staying in the processor's caches.
constexpr std::size_t block_bytes = 1u << 20;
constexpr std::size_t pool_blocks = 4;

// What a write that accepts no bytes reports; it is no error of the system's own.
constexpr const char* write_zero_text = "failed to write whole buffer";

}  // namespace

struct HashingWriter::State {
  int fd = -1;
  std::uint64_t written = 0;                  // bytes in the file
  std::unique_ptr<WriteBehind> write_behind;  // ends before the file is closed
  BlockQueue queue{block_bytes, pool_blocks};
  BlockQueue::Block* current = nullptr;  // being filled by the caller's thread
  Sha256 digest;                         // touched by the hashing thread only until it ends
  std::thread hasher;

  ~State() {
    stop_hashing();
    write_behind.reset();
    if (fd >= 0) ::close(fd);
  }

  void hash_loop() {
    while (BlockQueue::Block* block = queue.take_filled()) {
      digest.update(block->filled());
      queue.give_back(block);
    }
  }

  void stop_hashing() {
    queue.finish();
    if (hasher.joinable()) hasher.join();
  }

  Result<void> write_all(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(os_error_text(errno));
      if (n == 0) return fail(write_zero_text);
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      written += static_cast<std::uint64_t>(n);
    }
    write_behind->written(written);
    return write_out_result();
  }

  // A write-out that failed along the way fails the file, however the later calls go.
  Result<void> write_out_result() {
    if (auto error = write_behind->error()) return fail(os_error_text(*error));
    return {};
  }

  // Hands the filled block to the hashing thread and takes a free one to fill next.
  void pass_on_current() {
    queue.push(current);
    current = queue.take_free();
  }

  void copy_for_hashing(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
      const std::size_t n = std::min(bytes.size(), current->space.size() - current->used);
      std::memcpy(current->space.data() + current->used, bytes.data(), n);
      current->used += n;
      bytes = bytes.subspan(n);
      if (current->used == current->space.size()) pass_on_current();
    }
  }
};

HashingWriter::HashingWriter(int fd) : state_(std::make_unique<State>()) {
  state_->fd = fd;
  state_->write_behind = std::make_unique<WriteBehind>(fd);
  state_->current = state_->queue.take_free();
  state_->hasher = std::thread([state = state_.get()] { state->hash_loop(); });
}

HashingWriter::~HashingWriter() = default;

Result<std::unique_ptr<HashingWriter>> HashingWriter::create(const std::filesystem::path& path) {
  // Made anew: the folder may be one that others can write, and a link planted at the name
  // would otherwise take the download's bytes into its target.
  const int fd = create_file_anew(path);
  if (fd < 0) return fail(os_error_text(errno));
  return std::unique_ptr<HashingWriter>(new HashingWriter(fd));
}

Result<void> HashingWriter::write(std::span<const std::byte> bytes) {
  State& s = *state_;
  if (s.fd < 0) return fail(os_error_text(EBADF));
  // Written straight from the caller's buffer while it is still in the processor's caches;
  // only the copy for the digest is deferred.
  if (auto written = s.write_all(bytes); !written) return written;
  s.copy_for_hashing(bytes);
  return {};
}

Result<Sha256Digest> HashingWriter::finish() {
  State& s = *state_;
  if (s.fd < 0) return fail(os_error_text(EBADF));
  if (s.current->used > 0) s.pass_on_current();
  s.stop_hashing();
  s.write_behind->stop();
  const int fd = std::exchange(s.fd, -1);
  if (auto failed = s.write_out_result(); !failed) {
    ::close(fd);
    return fail(failed.error());
  }
  // On disk before anyone records the file as done; a write the disk could not take in the
  // end shows here or at the close.
  if (::fdatasync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(os_error_text(error));
  }
  if (::close(fd) != 0) return fail(os_error_text(errno));
  return s.digest.finish();
}

}  // namespace talvenor::platform
