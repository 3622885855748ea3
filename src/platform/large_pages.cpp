#include "platform/large_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace tamrisk::platform {

void advise_large_pages(void* data, size_t size) {
  if (size < kLargePageBuffer) return;
  constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
  const uintptr_t start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t last = (start + size) & ~(kLargePage - 1);
  // A refusal (no large pages in this kernel) leaves ordinary pages.
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void reserve_on_large_pages(std::string& text, size_t size) {
  text.reserve(size);
  advise_large_pages(text.data(), text.capacity());
  if (size < kLargePageBuffer) return;
  // One call maps the pages the caller is about to fill: taken one fault at
  // a time, the pages below the first whole large page (the allocator has
  // written its header there before the advice could come) cost a trap
  // each, which on a virtual machine is most of the filling. A kernel
  // without the call leaves them to their faults.
  constexpr uintptr_t kPage = 4096;
  const uintptr_t start = reinterpret_cast<uintptr_t>(text.data());
  const uintptr_t first = (start + kPage - 1) & ~(kPage - 1);
  const uintptr_t last = (start + size) & ~(kPage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

}  // namespace tamrisk::platform
