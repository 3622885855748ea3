#include "store/blob.h"

#include <openssl/evp.h>

#include <array>
#include <mutex>

#include "domain/hex.h"
#include "platform/fs.h"
#include "store/content_rows.h"

namespace tamrisk::files {

namespace {

namespace stdfs = std::filesystem;
using content_rows::io_error;

// Two saves of one content write the same temporary name; they take turns
// by the hash's first byte, and the second finds the blob standing.
std::mutex& content_lock(std::string_view hash) {
  static std::array<std::mutex, 64> locks;
  return locks[std::stoul(std::string(hash.substr(0, 2)), nullptr, 16) % locks.size()];
}

std::string digest_hex(const unsigned char (&digest)[32]) {
  return domain::to_hex(std::span<const uint8_t>(digest, sizeof digest));
}

// SHA-256 looked up once for the process: given EVP_sha256(), OpenSSL looks
// its implementation up again on every digest, which made the digest of a
// short text (a session token, hashed on every signed-in request) take twice
// as long (345 ns against 164 ns for 64 bytes). Kept to the process's end.
const EVP_MD* sha256_digest() {
  static const EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return fetched ? fetched : EVP_sha256();
}

}  // namespace

struct Sha256Stream::Context {
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> digest{EVP_MD_CTX_new()};
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) {
  EVP_DigestInit_ex(context_->digest.get(), sha256_digest(), nullptr);
}
Sha256Stream::~Sha256Stream() = default;
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;

void Sha256Stream::update(std::string_view bytes) {
  EVP_DigestUpdate(context_->digest.get(), bytes.data(), bytes.size());
}

std::string Sha256Stream::hex() {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->digest.get(), digest, &length);
  return digest_hex(digest);
}

std::string sha256_hex(std::string_view bytes) {
  // OpenSSL's digest uses the CPU's SHA instructions where they exist: several
  // times faster than a portable one on the 512 MiB an upload may hold.
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, sha256_digest(), nullptr);
  return digest_hex(digest);
}

bool is_content_address(std::string_view hash) {
  if (hash.size() != 64) return false;
  for (char c : hash)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<stdfs::path> blob_path(const stdfs::path& data_dir, std::string_view hash) {
  // A stored hash is outside input as far as paths go: "../x" or "/etc"
  // must never name a file here.
  if (!is_content_address(hash)) return std::nullopt;
  return data_dir / "blobs" / std::string(hash.substr(0, 2)) / std::string(hash);
}

Result<std::string> put_blob(const stdfs::path& data_dir, std::string_view content) {
  std::string hash = sha256_hex(content);
  stdfs::path path = *blob_path(data_dir, hash);
  std::lock_guard same_content(content_lock(hash));
  std::error_code ec;
  // Whatever stands under the final name is taken as the blob: blobs are
  // never rewritten.
  if (stdfs::exists(stdfs::status(path, ec))) return hash;

  const bool new_dir = TRY(make_blob_dir(path));
  stdfs::path temp = path;
  temp += ".tmp";
  // Flushed before the rename: otherwise a power cut could leave a short file
  // under the final name, which step 2 would then trust for ever.
  if (auto err = platform::fs::write_file(temp, content, /*flush=*/true))
    return std::unexpected(io_error(err, content_rows::kBlobWriteFailed, temp));
  TRY_STATUS(move_into_place(data_dir, temp, path, new_dir));
  return hash;
}

Result<bool> make_blob_dir(const stdfs::path& path) {
  const stdfs::path dir = path.parent_path();
  std::error_code ec;
  const bool new_dir = !stdfs::is_directory(dir, ec);
  stdfs::create_directories(dir, ec);
  if (ec) return std::unexpected(io_error(ec, content_rows::kBlobDirFailed, dir));
  return new_dir;
}

store::Status move_into_place(const stdfs::path& data_dir, const stdfs::path& from,
                              const stdfs::path& path, bool new_dir) {
  std::error_code ec;
  stdfs::rename(from, path, ec);
  if (ec) return std::unexpected(io_error(ec, content_rows::kBlobRenameFailed, path));
  // The rename itself lives in the folder's entries, and a prefix folder
  // made just now lives in the entries of the folders above it.
  const stdfs::path dir = path.parent_path();
  std::error_code err = platform::fs::sync_directory(dir);
  if (!err && new_dir) err = platform::fs::sync_directory(dir.parent_path());
  if (!err && new_dir) err = platform::fs::sync_directory(data_dir);
  if (err) return std::unexpected(io_error(err, content_rows::kBlobRenameFailed, path));
  return {};
}

Result<std::optional<std::string>> read_blob(const stdfs::path& data_dir, std::string_view hash) {
  std::optional<stdfs::path> path = blob_path(data_dir, hash);
  if (!path) return std::nullopt;
  std::error_code ec;
  stdfs::file_status st = stdfs::status(*path, ec);
  if (ec || !stdfs::exists(st)) return std::nullopt;
  auto bytes = platform::fs::read_file(*path);
  if (!bytes) return std::unexpected(io_error(bytes.error(), content_rows::kBlobReadFailed, *path));
  return std::move(*bytes);
}

}  // namespace tamrisk::files
