#pragma once

// A fixed set of equal blocks passed from one thread to another: the producer fills free
// blocks and hands them on in order, the consumer takes them in that order and gives them
// back. The producer waits while every block is in use, so memory stays bounded whatever the
// stream's length, and the two sides overlap.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

namespace talvenor::platform {

class BlockQueue {
 public:
  struct Block {
    std::span<std::byte> space;  // the whole block
    std::size_t used = 0;        // filled from its start
    std::span<const std::byte> filled() const { return space.first(used); }
  };

  BlockQueue(std::size_t block_size, std::size_t count);
  BlockQueue(const BlockQueue&) = delete;
  BlockQueue& operator=(const BlockQueue&) = delete;

  // Producer: an empty block to fill, waiting for one; null once the consumer has stopped.
  Block* take_free();
  // Producer: hands a filled block on.
  void push(Block* block);
  // Producer: no more blocks follow; `failed` when the stream broke off.
  void finish(bool failed = false);

  // Consumer: the next filled block, waiting for it; null at the end of the stream.
  Block* take_filled();
  // Consumer: the block is done with and may be filled again.
  void give_back(Block* block);
  // Consumer: takes no more blocks; a producer waiting for a free one gets null.
  void stop();
  // After take_filled gave null: whether the producer said the stream broke off.
  bool failed();

 private:
  std::vector<std::byte> storage_;
  std::vector<Block> blocks_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Block*> free_;
  std::deque<Block*> filled_;
  bool finished_ = false;
  bool failed_ = false;
  bool stopped_ = false;
};

}  // namespace talvenor::platform
