// User accounts and the hashing that the account store relies on.
//
// Passwords are kept as Argon2 PHC strings: new ones are Argon2id, v=19,
// m=19456 KiB, t=2, p=1, 16-byte salt, 32-byte output; verification accepts any
// argon2d/argon2i/argon2id PHC string with whatever costs it names, so hashes
// made elsewhere keep working. Tokens and codes that grant access are stored as
// files::sha256_hex (store/blob.h) of their text.
//
// Every operation that touches the database takes a connection borrowed by
// its caller; writes need the write connection. Nothing here keeps state, and
// nothing here logs a password, a hash or a token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/account.h"
#include "store/pool.h"
#include "store/sqlite.h"
#include "store/store_error.h"

namespace tamrisk::auth {

using domain::User;
using store::Result;
using store::Status;

// The columns read_user_row expects first, in this order.
inline constexpr std::string_view USER_COLUMNS = "id, email, display_name, is_owner, role";

// Reads columns 0 to 4 of the current row (text, text, text, integer, text).
Result<User> read_user_row(const sqlite::Statement& row);

Result<int64_t> count_users(pool::PooledConn& conn);
// Trims the e-mail and display name; the password is hashed unchanged. An
// e-mail already in use (ASCII case ignored) fails on the unique column.
Result<User> create_user(pool::PooledConn& conn, std::string_view email,
                         std::string_view display_name, std::string_view password, bool is_owner,
                         int64_t created_at);
// create_user for a password hashed beforehand (hash_password), so a caller
// can keep the hashing out of the time it holds the write connection.
Result<User> create_user_hashed(pool::PooledConn& conn, std::string_view email,
                                std::string_view display_name, std::string_view password_hash,
                                bool is_owner, int64_t created_at);
Result<std::optional<User>> user_by_id(pool::PooledConn& conn, std::string_view id);
Result<std::optional<User>> user_by_email(pool::PooledConn& conn, std::string_view email);
// Every account, agents included, oldest first.
Result<std::vector<User>> select_users(pool::PooledConn& conn);
// Never changes the owner; true when a row changed.
Result<bool> update_user_role(pool::PooledConn& conn, std::string_view id, std::string_view role);
Status set_password(pool::PooledConn& conn, std::string_view id, std::string_view password);
// set_password for a hash made beforehand with hash_password.
Status set_password_hash(pool::PooledConn& conn, std::string_view id,
                         std::string_view password_hash);
Result<std::optional<std::string>> password_hash_by_email(pool::PooledConn& conn,
                                                          std::string_view email);

Result<std::string> hash_password(std::string_view password);
// False for anything that is not a matching Argon2 PHC string; never fails.
bool verify_password(std::string_view password, std::string_view stored_hash);
// A well-formed Argon2id hash (the costs of new hashes) that no password is
// known to match: verifying against it for an unknown e-mail costs what a
// real verification costs, so the time of a refusal does not tell whether
// the address exists.
extern const std::string_view DUMMY_PASSWORD_HASH;

// Equality of two digest texts in time that does not depend on where they
// first differ (texts of different lengths are simply unequal).
bool digests_equal(std::string_view a, std::string_view b);

}  // namespace tamrisk::auth
