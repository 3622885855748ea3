#include "store/blob_file.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "domain/hex.h"
#include "store/blob.h"
#include "store/content_rows.h"

namespace tamrisk::files {

namespace {

namespace stdfs = std::filesystem;
using content_rows::io_error;

std::error_code last_error() { return {errno, std::generic_category()}; }

struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Hashes the file and forces it to the disk, in one pass.
store::Result<AdoptedBlob> hash_and_flush(const stdfs::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error(last_error(), content_rows::kBlobReadFailed, file));
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest(EVP_MD_CTX_new());
  EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
  std::vector<char> chunk(1 << 20);
  AdoptedBlob blob;
  for (;;) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto ec = last_error();
      ::close(fd);
      return std::unexpected(io_error(ec, content_rows::kBlobReadFailed, file));
    }
    if (n == 0) break;
    EVP_DigestUpdate(digest.get(), chunk.data(), static_cast<size_t>(n));
    blob.size += static_cast<uint64_t>(n);
  }
  int flushed = ::fsync(fd);
  auto flush_error = last_error();
  ::close(fd);
  if (flushed != 0)
    return std::unexpected(io_error(flush_error, content_rows::kBlobWriteFailed, file));
  unsigned char out[32];
  unsigned int length = 0;
  EVP_DigestFinal_ex(digest.get(), out, &length);
  blob.hash = domain::to_hex(std::span<const uint8_t>(out, sizeof out));
  return blob;
}

}  // namespace

store::Result<AdoptedBlob> adopt_blob_file(const stdfs::path& data_dir, const stdfs::path& file) {
  auto blob = hash_and_flush(file);
  if (!blob) return blob;
  stdfs::path path = *blob_path(data_dir, blob->hash);
  std::error_code ec;
  // A blob already under the final name is never rewritten.
  if (stdfs::exists(stdfs::status(path, ec))) {
    stdfs::remove(file, ec);
    return blob;
  }
  const bool new_dir = TRY(make_blob_dir(path));
  TRY_STATUS(move_into_place(data_dir, file, path, new_dir));
  return blob;
}

}  // namespace tamrisk::files
