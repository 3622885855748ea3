/*
 * Seals service credentials for the database and keeps their clear copies in a locked map. Writing
 * goes from the clear text through the protector to hex and a row, then to the map; load_all takes
 * the opposite way, filling a local map first and swapping it in at the end. In every such path
 * the SQL comes before the map, so a failed statement leaves the map as it was. The overloads at
 * the end take the protector and the map from the store.
 */
#include "store/keys.h"

#include <spdlog/spdlog.h>

#include <mutex>

#include "domain/hex.h"
#include "domain/validate_text.h"
#include "platform/secret_protector.h"
#include "store/clock.h"

namespace tamrisk::keys {

using store::StoreError;

namespace {

constexpr std::string_view kDpapiPrefix = "dpapi:";
constexpr std::string_view kPlainPrefix = "plain:";

// Turns a decoding failure into the store's own error type, so that TRY can pass it on.
Result<std::string> from_hex(std::string_view hex) {
  auto bytes = domain::from_hex(hex);
  if (!bytes) return std::unexpected(StoreError::hex(bytes.error()));
  return std::move(*bytes);
}

// The 6 is the length of both prefixes; a text shorter than that cannot carry either.
bool has_prefix(std::string_view text, std::string_view prefix) {
  return text.size() >= 6 && text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// The value is copied while the shared lock is held, so the caller's string stays valid when
// another thread replaces or erases the entry.
std::optional<std::string> AppSecrets::get(std::string_view name) const {
  std::shared_lock lock(mutex_);
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void AppSecrets::put(std::string name, std::string value) {
  std::unique_lock lock(mutex_);
  values_.insert_or_assign(std::move(name), std::move(value));
}

void AppSecrets::erase(std::string_view name) {
  std::unique_lock lock(mutex_);
  // The map's transparent comparison lets find take the view without building a string; a name
  // that is not there is passed over.
  if (auto it = values_.find(name); it != values_.end()) values_.erase(it);
}

void AppSecrets::replace_all(std::map<std::string, std::string, std::less<>> values) {
  std::unique_lock lock(mutex_);
  values_.swap(values);
  // The old content is released after the lock, with `values`.
  lock.unlock();
}

std::vector<std::string> AppSecrets::configured_names() const {
  std::shared_lock lock(mutex_);
  std::vector<std::string> names;
  // Walking the table instead of the map gives the table's order. A name outside SECRET_NAMES is
  // not listed, though get still finds it.
  for (std::string_view name : SECRET_NAMES)
    if (values_.contains(name)) names.emplace_back(name);
  return names;
}

std::shared_ptr<AppSecrets> init_secret_map() { return std::make_shared<AppSecrets>(); }

std::optional<std::string> dpapi_protect(const platform::SecretProtector& protector,
                                         std::string_view bytes) {
  return protector.protect(bytes);
}

std::optional<std::string> dpapi_unprotect(const platform::SecretProtector& protector,
                                           std::string_view blob) {
  return protector.unprotect(blob);
}

Result<std::string> seal_secret(const platform::SecretProtector& protector,
                                std::string_view clear) {
  auto blob = dpapi_protect(protector, clear);
  if (!blob) return std::unexpected(StoreError::message("密钥加密失败，没有保存"));
  return std::string(kDpapiPrefix) + domain::to_hex(*blob);
}

Result<std::string> open_secret(const platform::SecretProtector& protector,
                                std::string_view stored) {
  // A colon is no hex digit, so bare hex cannot be taken for a prefixed value. For example
  // "plain:6869" and "6869" both open as "hi", while a "dpapi:" value must also pass the
  // protector.
  if (has_prefix(stored, kDpapiPrefix)) {
    std::string blob = TRY(from_hex(stored.substr(kDpapiPrefix.size())));
    auto clear = dpapi_unprotect(protector, blob);
    if (!clear) return std::unexpected(StoreError::message("DPAPI 解不开（换了 Windows 用户/机器？）"));
    return std::move(*clear);
  }
  if (has_prefix(stored, kPlainPrefix)) return from_hex(stored.substr(kPlainPrefix.size()));
  return from_hex(stored);
}

Status load_all(sqlite::Connection& conn, const platform::SecretProtector& protector,
                AppSecrets& secrets) {
  auto stmt = TRY(sqlite::Statement::prepare(conn, "SELECT name, value FROM app_secret"));
  std::map<std::string, std::string, std::less<>> loaded;
  while (TRY(stmt.step())) {
    std::string name = TRY(stmt.get_text(0));
    std::string value = TRY(stmt.get_text(1));
    auto clear = open_secret(protector, value);
    // A value that does not open, or opens to bytes that are not UTF-8, costs just its own entry:
    // the row stays and loading goes on. The warning carries the name, never the value.
    if (!clear || !domain::is_valid_utf8(*clear)) {
      spdlog::warn("服务密钥解不开（换了 Windows 用户？），已忽略 name={}", name);
      continue;
    }
    loaded.emplace(std::move(name), std::move(*clear));
  }
  // Reached after the last row was read, so a database error on the way returns before the shared
  // map is touched.
  secrets.replace_all(std::move(loaded));
  return {};
}

std::optional<std::string> get(std::string_view name, const AppSecrets& secrets) {
  return secrets.get(name);
}

Status set(sqlite::Connection& conn, const platform::SecretProtector& protector,
           std::string_view name, std::string_view value, AppSecrets& secrets) {
  // Sealing comes first, so a failed protection writes neither row nor map entry and the earlier
  // secret stays in use.
  std::string sealed = TRY(seal_secret(protector, value));
  TRY(sqlite::run(
      conn,
      "INSERT INTO app_secret (name, value, updated_at) VALUES (?1, ?2, ?3)\n"
      "ON CONFLICT(name) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      name, sealed, store::now_ms(conn)));
  secrets.put(std::string(name), std::string(value));
  return {};
}

Result<bool> delete_secret(sqlite::Connection& conn, std::string_view name, AppSecrets& secrets) {
  int64_t deleted = TRY(sqlite::run(conn, "DELETE FROM app_secret WHERE name = ?1", name));
  // The entry is removed even when no row matched, so a secret held in memory alone is dropped too
  // while the answer is false.
  secrets.erase(name);
  return deleted > 0;
}

std::vector<std::string> configured_names(const AppSecrets& secrets) {
  return secrets.configured_names();
}

// Both the protector and the map of the store are dereferenced here, so they must be set.
Status set(pool::PooledConn& conn, const pool::Store& store, std::string_view name,
           std::string_view value) {
  return set(conn.conn(), *store.protector, name, value, *store.secrets);
}

Result<bool> delete_secret(pool::PooledConn& conn, const pool::Store& store,
                           std::string_view name) {
  return delete_secret(conn.conn(), name, *store.secrets);
}

}  // namespace tamrisk::keys
