// How much room the volume holding a path has left.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tamrisk::platform {

// Bytes the current user may still write on the volume holding `path`;
// nothing when the volume cannot be asked (a missing path, say).
std::optional<uint64_t> free_disk_bytes(const std::filesystem::path& path);

}  // namespace tamrisk::platform
