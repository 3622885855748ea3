/*
 * Reuses buffers by exact size: take() searches the shelf under the mutex and allocates afresh,
 * outside the lock, when nothing fits, while give_back() shelves a buffer or lets it be freed.
 */
#include "server/buffer_shelf.h"

#include <algorithm>

namespace tamrisk::server {

std::unique_ptr<char[]> BufferShelf::take(size_t size) {
  {
    std::lock_guard lock(mutex_);
    // Newest first: its pages are the likeliest still to be in the caches.
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
      if (it->size != size) continue;
      std::unique_ptr<char[]> buffer = std::move(it->buffer);
      // A reverse iterator's base() lies one past its element, so it is advanced first to make
      // base() name the entry just emptied.
      kept_.erase(std::next(it).base());
      return buffer;
    }
  }
  return std::make_unique_for_overwrite<char[]>(size);
}

void BufferShelf::give_back(std::unique_ptr<char[]> buffer, size_t size) {
  if (!buffer) return;
  std::lock_guard lock(mutex_);
  const auto same = std::count_if(kept_.begin(), kept_.end(),
                                  [size](const Kept& k) { return k.size == size; });
  if (static_cast<size_t>(same) >= kept_per_size_) return;
  kept_.push_back({size, std::move(buffer)});
}

size_t BufferShelf::waiting() const {
  std::lock_guard lock(mutex_);
  return kept_.size();
}

}  // namespace tamrisk::server
