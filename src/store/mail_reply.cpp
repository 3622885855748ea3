/*
 * Keeps replies to invitation mails and finds the invitations a quoted code may mean. The look-up
 * returns every match with its kind, leaving it to the caller to deal with none or several.
 * Replies are stored with the values given, under a new id, and list_recent reads them back with a
 * shortened token beside the full one.
 */
#include "store/mail_reply.h"

#include <algorithm>

#include "store/ids.h"
#include "store/sqlite.h"
#include "store/task_invite.h"

namespace tamrisk::mail_reply {

namespace {

// The ranges are spelled out so the answer does not depend on the locale, and empty text is
// refused because all_of alone would accept it.
bool is_hex_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

}  // namespace

Result<std::vector<InvitationToken>> find_tokens_by_prefix(pool::PooledConn& conn,
                                                           std::string_view prefix) {
  std::vector<InvitationToken> found;
  // Hex digits carry no LIKE wildcard, so the pattern below can only ever
  // match tokens that begin with the prefix.
  if (!is_hex_digits(prefix)) return found;
  // The code "ab12" becomes the pattern "ab12%". The kind column records which table a token came
  // from, and a join request with a null token never matches LIKE.
  auto stmt = TRY(sqlite::Statement::prepare(
      conn.conn(),
      "SELECT token, kind FROM (\n"
      "SELECT token, 'task' AS kind FROM task_invite\n"
      "UNION ALL SELECT token, 'join' AS kind FROM join_request)\n"
      "WHERE token LIKE ?1 || '%'"));
  TRY_STATUS(stmt.bind(1, prefix));
  while (TRY(stmt.step())) {
    InvitationToken pair;
    pair.token = TRY(stmt.get_text(0));
    pair.kind = TRY(stmt.get_text(1));
    found.push_back(std::move(pair));
  }
  return found;
}

Result<std::string> insert(pool::PooledConn& conn, std::string_view token, std::string_view kind,
                           std::string_view from_email, std::string_view subject,
                           std::string_view body, std::string_view raw_body, int64_t received_at,
                           std::string_view action, int64_t created_at) {
  // The token is stored without looking for its invitation, and both times come from the caller.
  std::string id = store::new_id();
  TRY(sqlite::run(
      conn.conn(),
      "INSERT INTO mail_reply (id, token, kind, from_email, subject, body, raw_body, "
      "received_at, action, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
      id, token, kind, from_email, subject, body, raw_body, received_at, action, created_at));
  return id;
}

Result<std::vector<MailReply>> list_recent(pool::PooledConn& conn) {
  // raw_body is stored but not read here. A column that fails to read ends the whole listing with
  // an error, not a shorter list.
  auto stmt = TRY(sqlite::Statement::prepare(
      conn.conn(),
      "SELECT id, token, kind, from_email, subject, body, received_at, action "
      "FROM mail_reply ORDER BY received_at DESC LIMIT 200"));
  std::vector<MailReply> replies;
  while (TRY(stmt.step())) {
    MailReply reply;
    reply.id = TRY(stmt.get_text(0));
    reply.token = TRY(stmt.get_text(1));
    reply.token_short = task_invite::token_short(reply.token);
    reply.kind = TRY(stmt.get_text(2));
    reply.from_email = TRY(stmt.get_text(3));
    reply.subject = TRY(stmt.get_text(4));
    reply.body = TRY(stmt.get_text(5));
    reply.received_at = TRY(stmt.get_i64(6));
    reply.action = TRY(stmt.get_text(7));
    replies.push_back(std::move(reply));
  }
  return replies;
}

}  // namespace tamrisk::mail_reply
