#include "platform/secret_protector.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace tamrisk::platform {
namespace {

constexpr unsigned char kBlobVersion = 1;
constexpr size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
static_assert(kKeyBytes == 32);

bool read_key_file(const std::filesystem::path& path, unsigned char* key) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // One byte more than a key, so that a longer file is refused rather than
  // silently cut to a key that is not the one it holds.
  unsigned char buffer[kKeyBytes + 1];
  size_t got = 0;
  while (got < sizeof buffer) {
    ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  bool ok = got == kKeyBytes;
  if (ok) std::copy(buffer, buffer + kKeyBytes, key);
  sodium_memzero(buffer, sizeof buffer);
  return ok;
}

// Makes the key file with a fresh key. O_EXCL: when another process made it
// first, its key is the one to use and is never overwritten.
bool create_key_file(const std::filesystem::path& path, unsigned char* key) {
  std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST && read_key_file(path, key);

  randombytes_buf(key, kKeyBytes);
  size_t written = 0;
  while (written < kKeyBytes) {
    ssize_t n = ::write(fd, key + written, kKeyBytes - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  bool ok = written == kKeyBytes && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    // A short key file would refuse every later protect; better none at all.
    ::unlink(path.c_str());
    sodium_memzero(key, kKeyBytes);
  }
  return ok;
}

}  // namespace

UserKeyProtector::UserKeyProtector(std::filesystem::path key_path)
    : key_path_(std::move(key_path)) {
  // Fails only when the library cannot work at all; every call below then
  // fails closed.
  if (sodium_init() < 0) key_path_.clear();
}

UserKeyProtector::~UserKeyProtector() { sodium_memzero(key_, sizeof key_); }

const unsigned char* UserKeyProtector::key(bool create) const {
  if (loaded_) return key_;
  if (key_path_.empty()) return nullptr;
  if (read_key_file(key_path_, key_) || (create && create_key_file(key_path_, key_))) {
    loaded_ = true;
    return key_;
  }
  return nullptr;
}

std::optional<std::string> UserKeyProtector::protect(std::string_view clear) const {
  std::lock_guard lock(mutex_);
  const unsigned char* k = key(true);
  if (!k) return std::nullopt;

  std::string blob(1 + kNonceBytes + clear.size() + kTagBytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  out[0] = kBlobVersion;
  randombytes_buf(out + 1, kNonceBytes);
  unsigned long long sealed = 0;
  // The version byte is bound as associated data, so a blob cannot be
  // relabelled as another format.
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      out + 1 + kNonceBytes, &sealed, reinterpret_cast<const unsigned char*>(clear.data()),
      clear.size(), out, 1, nullptr, out + 1, k);
  blob.resize(1 + kNonceBytes + sealed);
  return blob;
}

std::optional<std::string> UserKeyProtector::unprotect(std::string_view blob) const {
  if (blob.size() < 1 + kNonceBytes + kTagBytes) return std::nullopt;
  const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
  if (in[0] != kBlobVersion) return std::nullopt;

  std::lock_guard lock(mutex_);
  const unsigned char* k = key(false);
  if (!k) return std::nullopt;

  size_t sealed_size = blob.size() - 1 - kNonceBytes;
  std::string clear(sealed_size - kTagBytes, '\0');
  unsigned long long opened = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(clear.data()), &opened, nullptr,
          in + 1 + kNonceBytes, sealed_size, in, 1, in + 1, k) != 0)
    return std::nullopt;
  clear.resize(opened);
  return clear;
}

std::optional<std::filesystem::path> default_key_path() {
  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    config = std::filesystem::path(home) / ".config";
  } else {
    return std::nullopt;
  }
  return config / "tamrisk" / "protect.key";
}

std::shared_ptr<SecretProtector> current_user_protector() {
  return std::make_shared<UserKeyProtector>(default_key_path().value_or(std::filesystem::path()));
}

}  // namespace tamrisk::platform
