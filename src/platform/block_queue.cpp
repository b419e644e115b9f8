/*
 * Keeps every block in one buffer cut into equal spans, moves them by pointer between a free stack
 * and a filled FIFO, and wakes both sides through one condition variable.
 */
#include "platform/block_queue.hpp"

namespace talvenor::platform {

BlockQueue::BlockQueue(std::size_t block_size, std::size_t count) : storage_(block_size * count), blocks_(count) {
  for (std::size_t i = 0; i < count; ++i) {
    // Block i spans bytes i*block_size up to (i+1)*block_size; blocks_ never resizes, so these
    // pointers stay valid.
    blocks_[i].space = std::span(storage_).subspan(i * block_size, block_size);
    free_.push_back(&blocks_[i]);
  }
}

BlockQueue::Block* BlockQueue::take_free() {
  std::unique_lock lock(mutex_);
  // A stopped consumer makes this null even with free blocks.
  changed_.wait(lock, [this] { return stopped_ || !free_.empty(); });
  if (stopped_) return nullptr;
  Block* block = free_.back();
  free_.pop_back();
  block->used = 0;
  return block;
}

void BlockQueue::push(Block* block) {
  {
    const std::lock_guard lock(mutex_);
    filled_.push_back(block);
  }
  // Both sides wait on the one variable with different conditions, so all are woken.
  changed_.notify_all();
}

void BlockQueue::finish(bool failed) {
  {
    const std::lock_guard lock(mutex_);
    finished_ = true;
    failed_ = failed;
  }
  changed_.notify_all();
}

BlockQueue::Block* BlockQueue::take_filled() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return finished_ || !filled_.empty(); });
  // Blocks already filled drain before the end is reported.
  if (filled_.empty()) return nullptr;
  Block* block = filled_.front();
  filled_.pop_front();
  return block;
}

void BlockQueue::give_back(Block* block) {
  {
    const std::lock_guard lock(mutex_);
    free_.push_back(block);
  }
  changed_.notify_all();
}

void BlockQueue::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

bool BlockQueue::failed() {
  const std::lock_guard lock(mutex_);
  return failed_;
}

}  // namespace talvenor::platform
