#include "platform/digest.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/block_queue.hpp"

namespace talvenor::platform {

struct Sha256::Context {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  if (context_->ctx == nullptr || EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::byte> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) { update(std::as_bytes(std::span(bytes.data(), bytes.size()))); }

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->ctx, reinterpret_cast<unsigned char*>(digest.data()), &length);
  EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr);
  return digest;
}

std::string to_hex(std::span<const std::byte> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::byte b : bytes) {
    const auto value = std::to_integer<unsigned>(b);
    text += digits[value >> 4];
    text += digits[value & 0xF];
  }
  return text;
}

namespace {

// Reading a block out of the page cache costs about a third of hashing it, so a reader thread
// fills a small ring of buffers while the caller hashes: the wall time becomes that of the
// hashing alone. Blocks of 256 KiB stay in the processor's cache between the copy and the hash.
constexpr std::size_t block_size = std::size_t{1} << 18;
constexpr std::size_t ring_size = 4;

// Reads the whole of fd into block, restarting after signals; the bytes read, or -1.
ssize_t read_block(int fd, std::byte* block) {
  std::size_t filled = 0;
  while (filled < block_size) {
    const ssize_t got = ::read(fd, block + filled, block_size - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(filled);
}

// Runs on the reader thread until the end of the file, a read error or the consumer's stop.
void fill(int fd, BlockQueue& queue) {
  for (;;) {
    BlockQueue::Block* block = queue.take_free();
    if (block == nullptr) return;
    const ssize_t got = read_block(fd, block->space.data());
    if (got < 0) return queue.finish(/*failed=*/true);
    block->used = static_cast<std::size_t>(got);
    if (got > 0) queue.push(block);
    if (static_cast<std::size_t>(got) < block_size) return queue.finish();
  }
}

// Small files are hashed on the calling thread: starting a thread would cost more than it saves.
std::optional<Sha256Digest> digest_inline(int fd) {
  std::vector<std::byte> block(block_size);
  Sha256 digest;
  for (;;) {
    const ssize_t got = read_block(fd, block.data());
    if (got < 0) return std::nullopt;
    digest.update(std::span<const std::byte>(block.data(), static_cast<std::size_t>(got)));
    if (static_cast<std::size_t>(got) < block_size) return digest.finish();
  }
}

std::optional<Sha256Digest> digest_overlapped(int fd) {
  Sha256 digest;
  BlockQueue queue(block_size, ring_size);
  std::thread reader;
  try {
    reader = std::thread([&] { fill(fd, queue); });
  } catch (const std::system_error&) {
    return digest_inline(fd);  // no thread to spare: nothing has been read yet
  }
  while (BlockQueue::Block* block = queue.take_filled()) {
    digest.update(block->filled());
    queue.give_back(block);
  }
  queue.stop();
  reader.join();
  if (queue.failed()) return std::nullopt;
  return digest.finish();
}

}  // namespace

std::optional<std::string> sha256_file_hex(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  struct stat status {};
  const bool large = ::fstat(fd, &status) == 0 && status.st_size > static_cast<off_t>(block_size * ring_size);
  std::optional<Sha256Digest> value;
  try {
    value = large ? digest_overlapped(fd) : digest_inline(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  if (!value) return std::nullopt;
  return to_hex(*value);
}

}  // namespace talvenor::platform
