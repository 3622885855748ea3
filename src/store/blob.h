// The blob store: every stored content (document texts, file bytes) kept once,
// as a plain file named by the SHA-256 of its bytes, under
// <data>/blobs/<first two hex digits>/<hash>.
//
// Blobs are write-once: a file under its final name is never rewritten or
// removed, and it reaches that name only by a rename after its bytes were
// flushed, so a reader never sees a partial blob and a power cut never leaves
// a short one. Only texts of exactly 64 lower-case hex digits are content
// addresses; anything else never becomes a path and reads as absent.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "store/store_error.h"

namespace tamrisk::files {

using store::Result;

// 64 lower-case hex digits of the SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// The same digest over bytes that come in pieces (an upload as it arrives).
// One thread at a time; hex() ends it.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(Sha256Stream&&) noexcept;
  Sha256Stream& operator=(Sha256Stream&&) noexcept;

  void update(std::string_view bytes);
  std::string hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Whether the text can be a content address made by sha256_hex.
bool is_content_address(std::string_view hash);

// Where the blob of the hash lives (no file-system access); none for a text
// that is no content address.
std::optional<std::filesystem::path> blob_path(const std::filesystem::path& data_dir,
                                               std::string_view hash);

// Stores the content unless a blob of its hash already stands; answers the hash.
// Needs no lock of the caller's: saves of the same content at once take turns.
Result<std::string> put_blob(const std::filesystem::path& data_dir, std::string_view content);

// The bytes of the blob, or none when there is no such blob.
Result<std::optional<std::string>> read_blob(const std::filesystem::path& data_dir,
                                             std::string_view hash);

// The two halves of bringing a blob to its final name `path` (from
// blob_path), for put_blob and adopt_blob_file. make_blob_dir makes the
// prefix folder and answers whether it is new; move_into_place renames the
// complete, flushed file `from` to `path` and flushes the folder entries the
// rename (and a new prefix folder) live in.
Result<bool> make_blob_dir(const std::filesystem::path& path);
store::Status move_into_place(const std::filesystem::path& data_dir,
                              const std::filesystem::path& from, const std::filesystem::path& path,
                              bool new_dir);

}  // namespace tamrisk::files
