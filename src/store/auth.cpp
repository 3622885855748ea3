/*
 * Hashes and checks passwords with Argon2 and reads and writes the rows of the user table. Each
 * query prepares its statement on the caller's connection, binds, steps and hands rows to
 * read_user_row, which goes by column position. create_user and set_password hash first and then
 * call the form that takes a ready hash, so both paths share one SQL statement. Errors leave
 * through TRY, so an empty optional means that no row matched, not that the query failed.
 */
#include "store/auth.h"

#include <argon2.h>
#include <sodium.h>

#include <array>

#include "domain/tokens.h"
#include "domain/validate_text.h"
#include "store/blob.h"
#include "store/ids.h"

namespace tamrisk::auth {

namespace {

// These costs shape new hashes only: verify_password takes the costs from the stored text, so
// older hashes survive a change here. DUMMY_PASSWORD_HASH spells out m=19456,t=2,p=1 itself and
// must change along with them, or refusing an unknown e-mail takes a different time from refusing
// a wrong password.
constexpr uint32_t kTimeCost = 2;
constexpr uint32_t kMemoryKib = 19456;
constexpr uint32_t kLanes = 1;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

Result<sqlite::Statement> prepare(pool::PooledConn& conn, std::string_view sql) {
  return sqlite::Statement::prepare(conn.conn(), sql);
}

// The first User of a statement whose columns start with USER_COLUMNS.
Result<std::optional<User>> first_user(sqlite::Statement& stmt) {
  if (!TRY(stmt.step())) return std::nullopt;
  return TRY(read_user_row(stmt));
}

// The argon2 variant a PHC string names, or none when it names another.
std::optional<argon2_type> phc_type(std::string_view phc) {
  // The closing '$' is part of each prefix: without it "$argon2i" would also match an "$argon2id$"
  // text and pick the wrong variant.
  if (phc.starts_with("$argon2id$")) return Argon2_id;
  if (phc.starts_with("$argon2i$")) return Argon2_i;
  if (phc.starts_with("$argon2d$")) return Argon2_d;
  return std::nullopt;
}

}  // namespace

// The salt is the 13 bytes "tamrisk-dummy" and the digest 32 bytes of text;
// both decode cleanly (no stray trailing bits), so argon2_verify runs the
// full work and answers a mismatch instead of failing early on the format.
const std::string_view DUMMY_PASSWORD_HASH =
    "$argon2id$v=19$m=19456,t=2,p=1$dGFtcmlzay1kdW1teQ$"
    "ZHVtbXktZGlnZXN0LW5vLXBhc3N3b3JkLW1hdGNoZXM";

// One digest for tokens and blobs alike: the blob store's is the fast one.
bool digests_equal(std::string_view a, std::string_view b) {
  // sodium_memcmp takes a single length for both sides, so unequal sizes have to leave here or it
  // would read past the shorter text.
  if (a.size() != b.size()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// A fresh salt goes into every call, so hashing one password twice gives two different texts; a
// password can be checked only through verify_password, not by comparing hashes.
Result<std::string> hash_password(std::string_view password) {
  std::array<uint8_t, kSaltBytes> salt{};
  domain::random_bytes(salt);
  // The length includes the terminating NUL. With these costs the text has 97 characters (31 up to
  // the salt, 22 of salt, a '$', 43 of digest), so the buffer holds 98.
  std::string encoded(
      argon2_encodedlen(kTimeCost, kMemoryKib, kLanes, kSaltBytes, kHashBytes, Argon2_id), '\0');
  int rc = argon2id_hash_encoded(kTimeCost, kMemoryKib, kLanes, password.data(), password.size(),
                                 salt.data(), salt.size(), kHashBytes, encoded.data(),
                                 encoded.size());
  if (rc != ARGON2_OK)
    return std::unexpected(
        store::StoreError::message(std::string("密码哈希失败：") + argon2_error_message(rc)));
  // Drops the terminator, which std::string would otherwise keep as content; verify_password
  // refuses a stored hash that contains a NUL.
  encoded.resize(encoded.find('\0'));
  return encoded;
}

bool verify_password(std::string_view password, std::string_view stored_hash) {
  auto type = phc_type(stored_hash);
  if (!type) return false;
  // argon2_verify reads a NUL-terminated text and takes every cost, the
  // version, the salt and the output length from it.
  std::string encoded(stored_hash);
  // c_str() ends at the first NUL for argon2, so a longer text would be judged by its front part
  // alone.
  if (encoded.find('\0') != std::string::npos) return false;
  return argon2_verify(encoded.c_str(), password.data(), password.size(), *type) == ARGON2_OK;
}

// Columns after the fifth are ignored, which lets lookup_session_by_hash append expires_at as
// column 5. The SELECTs here write the column list out instead of using USER_COLUMNS, so a change
// of order has to be made in each of them.
Result<User> read_user_row(const sqlite::Statement& row) {
  User user;
  user.id = TRY(row.get_text(0));
  user.email = TRY(row.get_text(1));
  user.display_name = TRY(row.get_text(2));
  user.is_owner = TRY(row.get_bool(3));
  user.role = TRY(row.get_text(4));
  return user;
}

Result<int64_t> count_users(pool::PooledConn& conn) {
  auto stmt = TRY(prepare(conn, "SELECT COUNT(*) FROM user"));
  // COUNT(*) without GROUP BY yields exactly one row, 0 for an empty table, so the answer of step
  // needs no check.
  TRY(stmt.step());
  return TRY(stmt.get_i64(0));
}

Result<User> create_user(pool::PooledConn& conn, std::string_view email,
                         std::string_view display_name, std::string_view password, bool is_owner,
                         int64_t created_at) {
  // Hashing comes before any SQL, so a failed hash writes nothing.
  std::string hash = TRY(hash_password(password));
  return create_user_hashed(conn, email, display_name, hash, is_owner, created_at);
}

Result<User> create_user_hashed(pool::PooledConn& conn, std::string_view email,
                                std::string_view display_name, std::string_view hash,
                                bool is_owner, int64_t created_at) {
  User user;
  user.id = store::new_id();
  // The role follows is_owner at creation. The returned User is built from the values bound below
  // and is not read back from the table.
  user.role = is_owner ? "owner" : "editor";
  user.email = std::string(domain::trim_white_space(email));
  user.display_name = std::string(domain::trim_white_space(display_name));
  user.is_owner = is_owner;
  auto stmt = TRY(prepare(conn,
                          "INSERT INTO user (id, email, display_name, password_hash, is_owner, "
                          "created_at, role) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  TRY_STATUS(stmt.bind_all(user.id, user.email, user.display_name, hash, is_owner, created_at,
                           user.role));
  TRY(stmt.run());
  return user;
}

Result<std::optional<User>> user_by_id(pool::PooledConn& conn, std::string_view id) {
  auto stmt = TRY(prepare(conn, "SELECT id, email, display_name, is_owner, role FROM user "
                                "WHERE id = ?1"));
  TRY_STATUS(stmt.bind(1, id));
  return first_user(stmt);
}

Result<std::optional<User>> user_by_email(pool::PooledConn& conn, std::string_view email) {
  auto stmt = TRY(prepare(conn, "SELECT id, email, display_name, is_owner, role FROM user "
                                "WHERE email = ?1"));
  // Trimmed just as create_user_hashed trims before storing; if the two differed, an address typed
  // with surrounding spaces would miss its account.
  TRY_STATUS(stmt.bind(1, domain::trim_white_space(email)));
  return first_user(stmt);
}

Result<std::vector<User>> select_users(pool::PooledConn& conn) {
  auto stmt = TRY(prepare(conn, "SELECT id, email, display_name, is_owner, role FROM user "
                                "ORDER BY created_at ASC"));
  std::vector<User> users;
  while (TRY(stmt.step())) users.push_back(TRY(read_user_row(stmt)));
  return users;
}

Result<bool> update_user_role(pool::PooledConn& conn, std::string_view id,
                              std::string_view role) {
  // The owner is shielded by the WHERE clause, so false covers both the owner and an unknown id.
  // The role text is stored as given.
  auto stmt = TRY(prepare(conn, "UPDATE user SET role = ?1 WHERE id = ?2 AND is_owner = 0"));
  TRY_STATUS(stmt.bind_all(role, id));
  return TRY(stmt.run()) != 0;
}

Status set_password(pool::PooledConn& conn, std::string_view id, std::string_view password) {
  std::string hash = TRY(hash_password(password));
  return set_password_hash(conn, id, hash);
}

// The row count is dropped: an id without an account still answers success. Sessions of the
// account stay valid; delete_user_sessions is what ends them.
Status set_password_hash(pool::PooledConn& conn, std::string_view id, std::string_view hash) {
  auto stmt = TRY(prepare(conn, "UPDATE user SET password_hash = ?1 WHERE id = ?2"));
  TRY_STATUS(stmt.bind_all(hash, id));
  TRY(stmt.run());
  return {};
}

Result<std::optional<std::string>> password_hash_by_email(pool::PooledConn& conn,
                                                          std::string_view email) {
  auto stmt = TRY(prepare(conn, "SELECT password_hash FROM user WHERE email = ?1"));
  TRY_STATUS(stmt.bind(1, domain::trim_white_space(email)));
  // None means an unknown e-mail, the case for which DUMMY_PASSWORD_HASH exists.
  if (!TRY(stmt.step())) return std::nullopt;
  return TRY(stmt.get_text(0));
}

}  // namespace tamrisk::auth
