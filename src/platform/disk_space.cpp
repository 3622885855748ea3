/*
 * Multiplies the blocks open to unprivileged users by f_frsize, their unit, widening both first
 * against 32-bit overflow.
 */
#include "platform/disk_space.h"

#include <sys/statvfs.h>

namespace tamrisk::platform {

std::optional<uint64_t> free_disk_bytes(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

}  // namespace tamrisk::platform
