// File operations the content store needs beyond <filesystem>: whole-file
// reads and writes through the plain system calls, and the flushes that make
// a write survive a power cut. Every operation answers the operating system's
// error code; nothing throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <expected>

namespace tamrisk::platform::fs {

// Creates or truncates the file, writes every byte, and, when `flush` is set,
// forces the bytes to the disk before closing.
std::error_code write_file(const std::filesystem::path& path, std::string_view bytes, bool flush);

// Reads the whole file. A folder fails with EISDIR.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Reads the whole file, refusing (EFBIG) one larger than `limit` bytes
// without reading it into memory.
std::expected<std::string, std::error_code> read_file_limited(const std::filesystem::path& path,
                                                              uint64_t limit);

// Forces a folder's entries (a rename into it) to the disk.
std::error_code sync_directory(const std::filesystem::path& path);

// The path as text for messages and logs; invalid sequences become U+FFFD.
std::string display(const std::filesystem::path& path);

// Text with every sequence that is not valid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace tamrisk::platform::fs
