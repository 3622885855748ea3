// File operations the content store needs beyond <filesystem>: whole-file
// reads and writes through the plain system calls, and the flushes that make
// a write survive a power cut. Every operation answers the operating system's
// error code; nothing throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>
#include <system_error>
#include <expected>

namespace tamrisk::platform::fs {

// What an operation does when the path's last component is a symbolic link:
// act on the file the link names, or refuse with ELOOP. Folders that others
// may fill (the work folder) are read and written with `refuse`, so a link
// placed there cannot lead outside.
enum class Links { follow, refuse };

// Creates or truncates the file, writes every byte, and, when `flush` is set,
// forces the bytes to the disk before closing.
std::error_code write_file(const std::filesystem::path& path, std::string_view bytes, bool flush,
                           Links links = Links::follow);

// Reads the whole file. A folder fails with EISDIR.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      Links links = Links::follow);

// Reads the whole file, refusing (EFBIG) one larger than `limit` bytes
// without reading it into memory.
std::expected<std::string, std::error_code> read_file_limited(const std::filesystem::path& path,
                                                              uint64_t limit,
                                                              Links links = Links::follow);

// One entry of a folder as the listing reports it, links not followed.
struct FolderEntry {
  std::string name;  // raw bytes of the file name
  bool is_folder = false;  // a real folder, never a link to one
  uint64_t size = 0;       // the entry's own size; 0 for folders or when unreadable
};

// The entries of a folder ("." and ".." left out), in the listing's order.
// An error while reading an entry ends the listing with that error.
std::expected<std::vector<FolderEntry>, std::error_code> list_folder(
    const std::filesystem::path& path);

// Forces a folder's entries (a rename into it) to the disk.
std::error_code sync_directory(const std::filesystem::path& path);

// The path as text for messages and logs; invalid sequences become U+FFFD.
std::string display(const std::filesystem::path& path);

// Text with every sequence that is not valid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace tamrisk::platform::fs
