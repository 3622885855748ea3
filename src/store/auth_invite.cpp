/*
 * Stores, lists and takes workspace invites, and makes, hashes and compares recovery codes. Both
 * invite reads share one SELECT head and read_invite_row, and they return used and expired rows
 * too; whether a code can still be taken is settled in consume_invite. For recovery, the text from
 * generate_recovery_code goes through hash_recovery_code into set_recovery_hash, and later
 * recovery_hash_by_email supplies the hash that recovery_code_matches holds a presented code
 * against.
 */
#include "store/auth_invite.h"

#include "domain/validate_text.h"
#include "domain/clock.h"
#include "domain/tokens.h"
#include "store/auth.h"
#include "store/blob.h"
#include "store/ids.h"

namespace tamrisk::auth {

namespace {

// The column order is the one read_invite_row reads by position, and INVITE_COLUMNS in the header
// repeats it. The trailing space separates the table name from the tail that select_invite
// appends.
constexpr std::string_view kSelectInvite =
    "SELECT code, email, note, created_at, expires_at, used_by, used_at FROM invite ";

std::string select_invite(std::string_view tail) {
  return std::string(kSelectInvite) + std::string(tail);
}

}  // namespace

// A NULL email, expires_at, used_by or used_at comes back as none; a none expires_at means that
// the invite does not expire. created_by is stored but not read here.
Result<Invite> read_invite_row(const sqlite::Statement& row) {
  Invite invite;
  invite.code = TRY(row.get_text(0));
  invite.email = TRY(row.get_opt_text(1));
  invite.note = TRY(row.get_text(2));
  invite.created_at = TRY(row.get_i64(3));
  invite.expires_at = TRY(row.get_opt_i64(4));
  invite.used_by = TRY(row.get_opt_text(5));
  invite.used_at = TRY(row.get_opt_i64(6));
  return invite;
}

Result<Invite> insert_invite(pool::PooledConn& conn, std::optional<std::string_view> email,
                             std::string_view note, std::string_view created_by, int64_t now,
                             std::optional<int64_t> lifetime_ms) {
  Invite invite;
  invite.code = store::random_hex_token();
  // Without a lifetime expires_at stays none and is stored as NULL, which consume_invite accepts
  // at any time.
  if (lifetime_ms) invite.expires_at = domain::add_ms(now, *lifetime_ms);
  if (email) invite.email = std::string(domain::trim_white_space(*email));
  invite.note = std::string(note);
  invite.created_at = now;
  // used_by and used_at are left out of the INSERT; a NULL used_by is what consume_invite and
  // delete_unused_invite take as unused.
  TRY(sqlite::run(conn.conn(),
                  "INSERT INTO invite (code, email, note, created_by, created_at, expires_at) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                  invite.code, invite.email, invite.note, created_by, now, invite.expires_at));
  return invite;
}

// A found invite may be used or expired, and may be taken by someone else right after this read,
// so only the answer of consume_invite counts.
Result<std::optional<Invite>> invite_by_code(pool::PooledConn& conn, std::string_view code) {
  auto stmt = TRY(sqlite::Statement::prepare(conn.conn(), select_invite("WHERE code = ?1")));
  TRY_STATUS(stmt.bind(1, code));
  if (!TRY(stmt.step())) return std::nullopt;
  return TRY(read_invite_row(stmt));
}

Result<std::vector<Invite>> select_invites(pool::PooledConn& conn) {
  auto stmt = TRY(sqlite::Statement::prepare(
      conn.conn(), select_invite("ORDER BY created_at DESC LIMIT 100")));
  std::vector<Invite> invites;
  while (TRY(stmt.step())) invites.push_back(TRY(read_invite_row(stmt)));
  return invites;
}

// The test for use sits inside the DELETE, so an invite taken a moment earlier survives. False
// means unknown or already used; an expired but unused invite can be deleted.
Result<bool> delete_unused_invite(pool::PooledConn& conn, std::string_view code) {
  return TRY(sqlite::run(conn.conn(), "DELETE FROM invite WHERE code = ?1 AND used_by IS NULL",
                         code)) != 0;
}

// ?2 serves both as the time of use and as the time the expiry is held against: an invite with
// expires_at 1500 is taken at 1499 and refused at 1500.
Result<bool> consume_invite(pool::PooledConn& conn, std::string_view code,
                            std::string_view user_id, int64_t now) {
  // One statement both checks and takes the code: the check cannot go stale
  // between a read and a write.
  return TRY(sqlite::run(
             conn.conn(),
             "UPDATE invite SET used_by = ?1, used_at = ?2 "
             "WHERE code = ?3 AND used_by IS NULL AND (expires_at IS NULL OR expires_at > ?2)",
             user_id, now, code)) != 0;
}

// Ten random bytes give 20 hex digits; with a dash before digits 4, 8, 12 and 16, counted from 0,
// that makes the 24 characters reserved.
std::string generate_recovery_code() {
  std::string digits = domain::random_hex(10);
  std::string code;
  code.reserve(24);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && i % 4 == 0) code.push_back('-');
    char c = digits[i];
    code.push_back(c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return code;
}

// "3fa9 c01b" and "3FA9-C01B" both reduce to "3FA9C01B" and hash alike, so case and separators
// don't matter. Letters beyond F are kept, so an O typed for a 0 does not match. Changing what is
// kept or its case would orphan the stored hashes.
std::string hash_recovery_code(std::string_view code) {
  std::string kept;
  for (char c : code) {
    // Bytes of multi-byte UTF-8 characters are all >= 0x80 and drop out here;
    // no locale-dependent classification, only ASCII counts.
    if (c >= 'a' && c <= 'z') kept.push_back(static_cast<char>(c - 'a' + 'A'));
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) kept.push_back(c);
  }
  return files::sha256_hex(kept);
}

bool recovery_code_matches(std::string_view stored_hash, std::string_view presented_code) {
  return digests_equal(stored_hash, hash_recovery_code(presented_code));
}

// Passing none writes NULL and so withdraws the account's recovery code. An unknown user_id also
// answers success.
Status set_recovery_hash(pool::PooledConn& conn, std::string_view user_id,
                         std::optional<std::string_view> hash) {
  TRY(sqlite::run(conn.conn(), "UPDATE user SET recovery_hash = ?1 WHERE id = ?2", hash, user_id));
  return {};
}

Result<std::optional<std::string>> recovery_hash_by_email(pool::PooledConn& conn,
                                                          std::string_view email) {
  auto stmt = TRY(sqlite::Statement::prepare(
      conn.conn(), "SELECT recovery_hash FROM user WHERE email = ?1"));
  TRY_STATUS(stmt.bind(1, domain::trim_white_space(email)));
  if (!TRY(stmt.step())) return std::nullopt;
  // NULL becomes none, so a caller can't tell an account without a recovery code from an unknown
  // e-mail.
  return TRY(stmt.get_opt_text(0));
}

}  // namespace tamrisk::auth
