/*
 * Turns rows of the member table into Member values and writes changes back. Both row queries
 * select kMemberColumns and hand the current row to read_row, which goes by position, so the
 * column list and read_row must change together. Finding or creating a member by name chains list,
 * count and insert as separate statements on the same connection.
 */
#include "store/members.h"

#include <fmt/format.h>

#include "domain/ids.h"
#include "store/clock.h"

namespace tamrisk::members {
namespace {

using sqlite::Statement;

// The SQL must contain ?1 exactly when an id is passed, since nothing is bound otherwise.
Result<int64_t> count_of(PooledConn& conn, std::string_view sql, std::optional<std::string_view> id) {
  Statement stmt = TRY(Statement::prepare(conn.conn(), sql));
  if (id) TRY_STATUS(stmt.bind(1, *id));
  // COUNT(*) yields a row even when nothing matches, so a missing row is an error and not a zero.
  if (!TRY(stmt.step()))
    return std::unexpected(store::StoreError::database(SQLITE_DONE, "Query returned no rows"));
  return TRY(stmt.get_i64(0));
}

}  // namespace

Result<Member> read_row(const Statement& row) {
  Member m;
  m.id = TRY(row.get_text(0));
  m.display_name = TRY(row.get_text(1));
  m.kind = domain::member_kind_from_word(TRY(row.get_text(2)));
  m.color = TRY(row.get_text(3));
  m.visible = TRY(row.get_bool(4));
  // Just the presence of a time is kept: a deleted_at of 0 still means deleted.
  m.deleted = TRY(row.get_opt_i64(5)).has_value();
  return m;
}

Result<std::optional<Member>> get(PooledConn& conn, std::string_view id) {
  Statement stmt = TRY(Statement::prepare(
      conn.conn(), fmt::format("SELECT {} FROM member WHERE id = ?1", kMemberColumns)));
  TRY_STATUS(stmt.bind(1, id));
  // An unknown id is a successful empty result; a failed step returns as an error through TRY.
  if (!TRY(stmt.step())) return std::nullopt;
  return TRY(read_row(stmt));
}

Result<std::vector<Member>> list(PooledConn& conn) {
  // The IS NOT NULL test gives 0 for live rows and 1 for deleted ones, which is what puts the live
  // ones first.
  Statement stmt = TRY(Statement::prepare(
      conn.conn(), fmt::format("SELECT {} FROM member ORDER BY deleted_at IS NOT NULL, created_at",
                               kMemberColumns)));
  std::vector<Member> out;
  while (TRY(stmt.step())) out.push_back(TRY(read_row(stmt)));
  return out;
}

Result<int64_t> count(PooledConn& conn) {
  return count_of(conn, "SELECT COUNT(*) FROM member", std::nullopt);
}

// m.deleted is not written, because deleted_at is missing from the column list.
Status insert(PooledConn& conn, const Member& m) {
  TRY(sqlite::run(conn.conn(),
                  "INSERT INTO member (id, display_name, kind, color, visible, created_at) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                  m.id, m.display_name, to_word(m.kind), m.color, m.visible, store::now_ms(conn)));
  return {};
}

Result<bool> update(PooledConn& conn, std::string_view id,
                    std::optional<std::string_view> display_name,
                    std::optional<std::string_view> color, std::optional<bool> visible) {
  // An absent value arrives as NULL and COALESCE keeps the column, while an empty string replaces
  // it.
  return TRY(sqlite::run(conn.conn(),
                         "UPDATE member SET display_name = COALESCE(?1, display_name), color = "
                         "COALESCE(?2, color), "
                         "visible = COALESCE(?3, visible) WHERE id = ?4",
                         display_name, color, visible, id)) > 0;
}

Result<bool> soft_delete(PooledConn& conn, std::string_view id, int64_t at) {
  // The deleted_at test keeps the first deletion time: a second call matches no row and returns
  // false.
  return TRY(sqlite::run(conn.conn(),
                         "UPDATE member SET deleted_at = ?1 WHERE id = ?2 AND deleted_at IS NULL",
                         at, id)) > 0;
}

Result<std::string> find_or_create_named(PooledConn& conn, std::string_view name) {
  for (const Member& m : TRY(list(conn)))
    if (!m.deleted && m.display_name == name) return m.id;
  // The colour is only a default; a failed count must not stop the invitee
  // from joining.
  auto rows = count(conn);
  // With 6 rows the index is 6 % 4 = 2, the third colour.
  size_t index = rows ? static_cast<size_t>(*rows % 4) : 0;
  Member member;
  member.id = domain::new_id();
  member.display_name = std::string(name);
  member.kind = MemberKind::Human;
  member.color = std::string(kInviteePalette[index]);
  member.visible = true;
  TRY_STATUS(insert(conn, member));
  return member.id;
}

// A task that names the member as both assignee and participant adds to both counts. An unknown id
// gives zeros, not an error.
Result<UsageCounts> usage_counts(PooledConn& conn, std::string_view id) {
  UsageCounts out;
  out.assigned = TRY(count_of(conn, "SELECT COUNT(*) FROM task WHERE assignee_id = ?1", id));
  out.participations =
      TRY(count_of(conn, "SELECT COUNT(*) FROM task_participant WHERE member_id = ?1", id));
  return out;
}

}  // namespace tamrisk::members
