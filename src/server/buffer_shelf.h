// Large I/O buffers kept between the requests that use them. A buffer
// taken fresh costs a page fault for every page the first time it is
// written, and one of a mebibyte or more is mapped on its own and unmapped
// again when freed: for an upload of a mebibyte that costs as much as the
// disk does. The shelf hands out buffers whose pages are already there.
//
// A buffer's bytes are whatever its last user left (never zeroed). At most
// `kept_per_size` buffers of each size wait on the shelf; a buffer given
// back beyond that is freed, so a burst leaves no more than that behind.
// Safe to use from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace tamrisk::server {

class BufferShelf {
 public:
  explicit BufferShelf(size_t kept_per_size) : kept_per_size_(kept_per_size) {}

  // A buffer of `size` bytes: one from the shelf when it holds one.
  std::unique_ptr<char[]> take(size_t size);
  // Gives back a buffer of `size` bytes taken from this shelf.
  void give_back(std::unique_ptr<char[]> buffer, size_t size);

  // Buffers waiting on the shelf, of any size.
  size_t waiting() const;

 private:
  struct Kept {
    size_t size;
    std::unique_ptr<char[]> buffer;
  };
  const size_t kept_per_size_;
  mutable std::mutex mutex_;
  std::vector<Kept> kept_;
};

}  // namespace tamrisk::server
