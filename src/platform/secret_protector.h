// SecretProtector: protects bytes so that only the operating-system user who
// protected them can open them again; opening fails for another user or on a
// machine that lacks that user's key. A stored secret, the sync identity's
// private key and the group key are kept in this form.
//
// UserKeyProtector is the Linux form: a per-user key of 32 random bytes in a
// key file outside any data folder (so a copied data folder or backup never
// carries it), and XChaCha20-Poly1305 over the bytes. The key file is made on
// the first protect; opening never makes it. A blob is one version byte, the
// 24-byte nonce, then the sealed bytes with their 16-byte tag.
//
// Both operations are safe to call from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tamrisk::platform {

class SecretProtector {
 public:
  virtual ~SecretProtector() = default;
  // The protected blob, or nothing when protection is not possible.
  virtual std::optional<std::string> protect(std::string_view clear) const = 0;
  // The clear bytes, or nothing when the blob cannot be opened here.
  virtual std::optional<std::string> unprotect(std::string_view blob) const = 0;
};

class UserKeyProtector final : public SecretProtector {
 public:
  // An empty path makes a protector that can neither protect nor open.
  explicit UserKeyProtector(std::filesystem::path key_path);
  ~UserKeyProtector() override;

  std::optional<std::string> protect(std::string_view clear) const override;
  std::optional<std::string> unprotect(std::string_view blob) const override;

  const std::filesystem::path& key_path() const { return key_path_; }

 private:
  // The key, read from the key file (made first when `create` is set).
  const unsigned char* key(bool create) const;

  std::filesystem::path key_path_;
  mutable std::mutex mutex_;
  mutable bool loaded_ = false;
  mutable unsigned char key_[32] = {};
};

// ${XDG_CONFIG_HOME:-$HOME/.config}/tamrisk/protect.key, or nothing when
// neither variable is set.
std::optional<std::filesystem::path> default_key_path();

// The protector of the user running the program.
std::shared_ptr<SecretProtector> current_user_protector();

}  // namespace tamrisk::platform
