/*
 * Appends agent actions to the agent_audit table, trims it and lists it with member names. Pruning
 * has no timer: audit itself calls prune_audit after certain inserts, on the same connection and
 * with the new row's time as "now".
 */
#include "store/agent_audit.h"

#include "store/ids.h"

namespace tamrisk::agent {

std::atomic<uint64_t> AUDIT_INSERTS{0};

namespace {

constexpr int64_t kKeepMs = 7'776'000'000;  // 90 days
constexpr int64_t kKeepRows = 50'000;
constexpr uint64_t kPruneEvery = 200;

}  // namespace

Status audit(pool::PooledConn& conn, std::string_view token_id, std::string_view member_id,
             std::string_view action, std::string_view target, bool ok, std::string_view note,
             int64_t at) {
  TRY(sqlite::run(conn.conn(),
                  "INSERT INTO agent_audit (id, token_id, member_id, action, target, ok, note, at) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                  store::new_id(), token_id, member_id, action, target, ok, note, at));
  // fetch_add returns the value before the addition, so inserts 1, 201, 401 and so on prune. A
  // failed insert has already returned through TRY and is not counted.
  if (AUDIT_INSERTS.fetch_add(1) % kPruneEvery == 0) return prune_audit(conn, at);
  return {};
}

// Removes by age first and counts afterwards, so the row limit applies to what the age rule left.
Status prune_audit(pool::PooledConn& conn, int64_t now) {
  TRY(sqlite::run(conn.conn(), "DELETE FROM agent_audit WHERE at < ?1", now - kKeepMs));

  auto count_rows = TRY(sqlite::Statement::prepare(conn.conn(), "SELECT COUNT(*) FROM agent_audit"));
  TRY(count_rows.step());
  int64_t count = TRY(count_rows.get_i64(0));
  if (count <= kKeepRows) return {};

  // Deletes just the excess, oldest first: with 50120 rows left, the 120 with the smallest `at`
  // go.
  TRY(sqlite::run(conn.conn(),
                  "DELETE FROM agent_audit WHERE id IN "
                  "(SELECT id FROM agent_audit ORDER BY at ASC LIMIT ?1)",
                  count - kKeepRows));
  return {};
}

// The LEFT JOIN keeps entries whose member row is gone; an inner join would drop them from the
// log. SQLite treats a negative LIMIT as no limit.
Result<std::vector<AgentAuditEntry>> list_audit(pool::PooledConn& conn, int64_t count) {
  auto stmt = TRY(sqlite::Statement::prepare(
      conn.conn(),
      "SELECT a.id, a.member_id, COALESCE(m.display_name, '（已删除的 agent）'), a.action, "
      "a.target, a.ok, a.note, a.at "
      "FROM agent_audit a LEFT JOIN member m ON m.id = a.member_id "
      "ORDER BY a.at DESC LIMIT ?1"));
  TRY_STATUS(stmt.bind(1, count));
  std::vector<AgentAuditEntry> entries;
  while (TRY(stmt.step())) {
    AgentAuditEntry entry;
    entry.id = TRY(stmt.get_text(0));
    entry.member_id = TRY(stmt.get_text(1));
    entry.member_name = TRY(stmt.get_text(2));
    entry.action = TRY(stmt.get_text(3));
    entry.target = TRY(stmt.get_text(4));
    entry.ok = TRY(stmt.get_bool(5));
    entry.note = TRY(stmt.get_text(6));
    entry.at = TRY(stmt.get_i64(7));
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace tamrisk::agent
