#include "platform/hashing_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os_error.hpp"

namespace talvenor::platform {
namespace {

// Large enough that system calls and hand-overs cost nothing beside the hashing; few enough
// that the writer never holds more than a few megabytes.
constexpr std::size_t block_bytes = 4u << 20;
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
  std::vector<Block> blocks;
  Block* current = nullptr;  // being filled by the caller's thread

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Block*> to_hash;
  std::vector<Block*> free;
  bool closing = false;
  Sha256 digest;  // used by the hashing thread only until it ends
  std::thread hasher;

  ~State() {
    stop_hashing();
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

  Result<void> write_all(const Block& block) {
    std::size_t done = 0;
    while (done < block.used) {
      const ssize_t n = ::write(fd, block.bytes.data() + done, block.used - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(os_error_text(errno));
      if (n == 0) return fail(write_zero_text);
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  // Hands the filled block to the hashing thread, writes it, and takes a free one.
  Result<void> pass_on_current() {
    Block* block = current;
    {
      std::lock_guard lock(mutex);
      to_hash.push_back(block);
    }
    changed.notify_all();
    // The hashing thread only reads the block, so writing it at the same time is safe; it
    // cannot come back from the pool before this write is done, because only this thread
    // takes blocks from the pool.
    auto written = write_all(*block);
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return !free.empty(); });
    current = free.back();
    free.pop_back();
    current->used = 0;  // only now: the block may have been the one just written
    return written;
  }
};

HashingWriter::HashingWriter(int fd) : state_(std::make_unique<State>()) {
  state_->fd = fd;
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
  while (!bytes.empty()) {
    Block& block = *s.current;
    const std::size_t n = std::min(bytes.size(), block.bytes.size() - block.used);
    std::memcpy(block.bytes.data() + block.used, bytes.data(), n);
    block.used += n;
    bytes = bytes.subspan(n);
    if (block.used == block.bytes.size()) {
      if (auto ok = s.pass_on_current(); !ok) return ok;
    }
  }
  return {};
}

Result<Sha256Digest> HashingWriter::finish() {
  State& s = *state_;
  if (s.fd < 0) return fail(os_error_text(EBADF));
  Result<void> written;
  if (s.current->used > 0) written = s.pass_on_current();
  s.stop_hashing();
  const int fd = std::exchange(s.fd, -1);
  const bool closed = ::close(fd) == 0;
  const int close_error = errno;
  if (!written) return fail(written.error());
  if (!closed) return fail(os_error_text(close_error));
  return s.digest.finish();
}

}  // namespace talvenor::platform
