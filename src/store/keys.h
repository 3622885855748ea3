// Stored secrets: the outside-service credentials kept in `app_secret`,
// protected for the operating-system user, and their clear copies in
// AppSecrets, the map every credential look-up reads (so a look-up never
// touches the database or the protector).
//
// A stored value is "dpapi:" + lower-case hex of a protected blob; values of
// the form "plain:" + hex, or hex alone, are read as clear bytes but never
// written. A value another user or machine protected stays in the table and is
// left out of the map.
//
// Lock order: the write connection (held by the caller) first, then the map's
// lock; the lock is never held while SQL runs. Any thread may read.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret_protector.h"
#include "store/pool.h"
#include "store/sqlite.h"
#include "store/store_error.h"

namespace tamrisk::keys {

using store::Result;
using store::Status;

// The secret names the system knows, in the order of every listing.
inline constexpr std::array<std::string_view, 11> SECRET_NAMES = {
    "amap.web_key", "amap.js_key",  "amap.js_secret", "feishu.app_id",
    "feishu.app_secret", "feishu.owner_id", "resend.key", "imap.user",
    "imap.pass", "qweather.key", "qweather.host",
};

// Secret name → clear value, behind a read-write lock.
class AppSecrets {
 public:
  std::optional<std::string> get(std::string_view name) const;
  void put(std::string name, std::string value);
  void erase(std::string_view name);
  void replace_all(std::map<std::string, std::string, std::less<>> values);
  // The names of SECRET_NAMES, in table order, that have a value.
  std::vector<std::string> configured_names() const;

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::string, std::less<>> values_;
};

// A new empty map. The store makes its own when it opens (unless its options
// bring one) and every look-up reads that one, handed down from the store.
std::shared_ptr<AppSecrets> init_secret_map();

std::optional<std::string> dpapi_protect(const platform::SecretProtector& protector,
                                         std::string_view bytes);
std::optional<std::string> dpapi_unprotect(const platform::SecretProtector& protector,
                                           std::string_view blob);

// "dpapi:" + hex of the protected bytes; an error (and nothing stored by the
// caller) when protection fails: a secret is never stored unprotected.
Result<std::string> seal_secret(const platform::SecretProtector& protector, std::string_view clear);
Result<std::string> open_secret(const platform::SecretProtector& protector, std::string_view stored);

// Reads every row of `app_secret` and replaces the map with the values that
// open as UTF-8 text; on a database error the map keeps its old content.
Status load_all(sqlite::Connection& conn, const platform::SecretProtector& protector,
                AppSecrets& secrets);

std::optional<std::string> get(std::string_view name, const AppSecrets& secrets);

// Stores (or replaces) one secret on the write connection, then the map.
Status set(sqlite::Connection& conn, const platform::SecretProtector& protector,
           std::string_view name, std::string_view value, AppSecrets& secrets);

// Removes one secret's row and map entry; true when a row was deleted.
// (`delete` itself is a C++ keyword.)
Result<bool> delete_secret(sqlite::Connection& conn, std::string_view name, AppSecrets& secrets);

std::vector<std::string> configured_names(const AppSecrets& secrets);

// The same over a borrowed connection and the store's own protector and map.
Status set(pool::PooledConn& conn, const pool::Store& store, std::string_view name,
           std::string_view value);
Result<bool> delete_secret(pool::PooledConn& conn, const pool::Store& store, std::string_view name);

}  // namespace tamrisk::keys
