#include "platform/hashing_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

struct Block {
  std::vector<std::byte> bytes;
  std::size_t used = 0;
};

}  // namespace

struct HashingWriter::State {
  int fd = -1;
  std::uint64_t written = 0;                  // bytes in the file
  std::unique_ptr<WriteBehind> write_behind;  // ends before the file is closed
  std::vector<Block> blocks;
  Block* current = nullptr;  // being filled by the caller's thread

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Block*> to_hash;
  std::vector<Block*> free;
  bool closing = false;
  Sha256 digest;  // touched by the hashing thread only until it ends
  std::thread hasher;

  ~State() {
    stop_hashing();
    write_behind.reset();
    if (fd >= 0) ::close(fd);
  }

  void hash_loop() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return !to_hash.empty() || closing; });
      if (to_hash.empty()) return;
      Block* block = to_hash.front();
      to_hash.pop_front();
      lock.unlock();
      digest.update(std::span(block->bytes.data(), block->used));
      lock.lock();
      free.push_back(block);
      changed.notify_all();
    }
  }

  void stop_hashing() {
    {
      std::lock_guard lock(mutex);
      closing = true;
    }
    changed.notify_all();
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
    return {};
  }

  // Hands the filled block to the hashing thread and takes a free one to fill next.
  void pass_on_current() {
    std::unique_lock lock(mutex);
    to_hash.push_back(current);
    changed.notify_all();
    changed.wait(lock, [this] { return !free.empty(); });
    current = free.back();
    free.pop_back();
    current->used = 0;
  }

  void copy_for_hashing(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
      const std::size_t n = std::min(bytes.size(), current->bytes.size() - current->used);
      std::memcpy(current->bytes.data() + current->used, bytes.data(), n);
      current->used += n;
      bytes = bytes.subspan(n);
      if (current->used == current->bytes.size()) pass_on_current();
    }
  }
};

HashingWriter::HashingWriter(int fd) : state_(std::make_unique<State>()) {
  state_->fd = fd;
  state_->write_behind = std::make_unique<WriteBehind>(fd);
  state_->blocks.resize(pool_blocks);
  for (Block& block : state_->blocks) {
    block.bytes.resize(block_bytes);
    state_->free.push_back(&block);
  }
  state_->current = state_->free.back();
  state_->free.pop_back();
  state_->hasher = std::thread([state = state_.get()] { state->hash_loop(); });
}

HashingWriter::~HashingWriter() = default;

Result<std::unique_ptr<HashingWriter>> HashingWriter::create(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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
  // On disk before anyone records the file as done; a write the disk could not take in the
  // end, or a failed write-out along the way, shows here or at the close.
  if (::fdatasync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(os_error_text(error));
  }
  if (::close(fd) != 0) return fail(os_error_text(errno));
  return s.digest.finish();
}

}  // namespace talvenor::platform
