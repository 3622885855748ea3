// Large buffers on large pages. A buffer of several mebibytes that is
// filled once (a download being received, a pack being written) pays a
// page fault for every 4 KiB it touches, which on a virtual machine costs
// more than the filling itself; asking for 2 MiB pages makes that a fault
// every 2 MiB. Only a hint: where the system has no large pages to give,
// or the buffer is small, nothing changes.
#pragma once

#include <cstddef>
#include <string>

namespace tamrisk::platform {

// Below this a buffer is left as it is.
inline constexpr size_t kLargePageBuffer = size_t{4} << 20;

// Asks for large pages under the whole 2 MiB pages inside [data, data + size).
void advise_large_pages(void* data, size_t size);

// Takes room for `size` bytes in `text`, advises large pages for it and,
// from kLargePageBuffer on, maps the first `size` bytes' pages at once: the
// caller is about to fill them.
void reserve_on_large_pages(std::string& text, size_t size);

}  // namespace tamrisk::platform
