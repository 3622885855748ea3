// The sync group: table sync_group with its key stored protected.
#include "store/sync.h"

#include <spdlog/spdlog.h>

#include "domain/tokens.h"
#include "platform/fs.h"
#include "store/clock.h"
#include "store/keys.h"
#include "store/relay.h"

namespace tamrisk::sync {

namespace {

using store::StoreError;

constexpr std::string_view kCreate =
    "INSERT INTO sync_group (id, group_key, relay_url, joined_at) VALUES (?1, ?2, ?3, ?4)";
// Another relay's cursor means nothing on this one: the group asks the new
// relay from its start.
constexpr std::string_view kJoin =
    "INSERT INTO sync_group (id, group_key, relay_url, joined_at) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(id) DO UPDATE SET group_key = excluded.group_key, relay_url = excluded.relay_url,"
    " relay_cursor = CASE WHEN relay_url = excluded.relay_url THEN relay_cursor ELSE 0 END";
// With several rows the one joined earliest is answered, which is why join_group removes the
// others.
constexpr std::string_view kLoad =
    "SELECT id, group_key, relay_url, joined_at, last_sync_at, relay_cursor FROM sync_group "
    "ORDER BY joined_at LIMIT 1";
constexpr std::string_view kOtherGroups = "SELECT id FROM sync_group WHERE id <> ?1";
constexpr std::string_view kDeleteOthers = "DELETE FROM sync_group WHERE id <> ?1";
// Without a WHERE this stamps whatever row is stored; on an empty table it changes nothing and
// still succeeds.
constexpr std::string_view kTouch = "UPDATE sync_group SET last_sync_at = ?1";
constexpr std::string_view kRecordPull =
    "UPDATE sync_group SET last_sync_at = ?1, relay_cursor = ?2";
constexpr std::string_view kTaskCount = "SELECT count(*) FROM task";
// IS NOT NULL yields the integer 0 or 1, which get_bool accepts, so a live task does not trip over
// a NULL column.
constexpr std::string_view kTaskStamps =
    "SELECT id, updated_at, deleted_at IS NOT NULL FROM task";

bool is_utf8(std::string_view bytes) { return platform::fs::lossy_utf8(bytes) == bytes; }

}  // namespace

// Inserts without removing a row already there. The table gets the sealed key, while the returned
// group carries the key in clear. Sealing comes before the insert, so a failure there writes
// nothing.
Result<domain::SyncGroup> create_group(sqlite::Connection& conn,
                                       const platform::SecretProtector& protector,
                                       std::string_view relay_url) {
  domain::SyncGroup group;
  group.id = domain::random_hex(8);
  group.group_key = domain::random_hex(32);
  std::string sealed = TRY(keys::seal_secret(protector, group.group_key));
  group.relay_url = std::string(relay_url);
  group.joined_at = store::now_ms(conn);
  TRY(sqlite::run(conn, kCreate, group.id, sealed, group.relay_url, group.joined_at));
  return group;
}

Result<domain::SyncGroup> join_group(sqlite::Connection& conn,
                                     const platform::SecretProtector& protector,
                                     std::string_view group_id, std::string_view group_key,
                                     std::string_view relay_url,
                                     std::optional<std::string_view> allowed_hosts) {
  // The address check and the sealing run before the transaction begins, so their failure leaves
  // the stored group untouched and holds no lock.
  TRY_STATUS(check_relay_url_against(relay_url, allowed_hosts));
  std::string sealed = TRY(keys::seal_secret(protector, group_key));
  int64_t now = store::now_ms(conn);
  {
    // Any early return from here to the commit destroys the guard, which rolls the delete and the
    // upsert back together.
    auto tx = TRY(sqlite::Transaction::begin(conn));
    // Only one group is ever in use: keeping the old row beside the new one
    // would answer the old group and report the join as done when it is not.
    std::vector<std::string> replaced;
    {
      // The inner block gives the statement back, and so resets it, before the delete changes the
      // table it was reading.
      auto stmt = TRY(sqlite::Statement::prepare(conn, kOtherGroups));
      TRY_STATUS(stmt.bind_all(group_id));
      while (TRY(stmt.step())) replaced.push_back(TRY(stmt.get_text(0)));
    }
    if (!replaced.empty()) {
      TRY(sqlite::run(conn, kDeleteOthers, group_id));
    }
    // Rejoining the stored group takes the update branch, which keeps joined_at and last_sync_at.
    // A cursor of 57 stays 57 if the relay address is unchanged and becomes 0 if it differs.
    TRY(sqlite::run(conn, kJoin, group_id, sealed, relay_url, now));
    TRY_STATUS(tx.commit());
    // Logged only after the commit, so a join that was rolled back never reports a replacement.
    for (const std::string& old_id : replaced)
      spdlog::warn("加入了另一个同步组 {}，原来的同步组 {} 已被替换", group_id, old_id);
  }
  // Reads the row back instead of echoing the arguments, so a rejoin answers the kept joined_at
  // and cursor, and the stored key is proven to open again.
  std::optional<domain::SyncGroup> group = TRY(load_group(conn, protector));
  if (!group || group->id != group_id)
    return std::unexpected(StoreError::message("刚写入的组读不回来"));
  return std::move(*group);
}

// An empty table is a normal answer, nullopt; a column of the wrong type or a key that does not
// open is an error.
Result<std::optional<domain::SyncGroup>> load_group(sqlite::Connection& conn,
                                                    const platform::SecretProtector& protector) {
  auto stmt = TRY(sqlite::Statement::prepare(conn, kLoad));
  if (!TRY(stmt.step())) return std::nullopt;
  domain::SyncGroup group;
  group.id = TRY(stmt.get_text(0));
  std::string sealed = TRY(stmt.get_text(1));
  group.relay_url = TRY(stmt.get_text(2));
  group.joined_at = TRY(stmt.get_i64(3));
  group.last_sync_at = TRY(stmt.get_opt_i64(4));
  group.relay_cursor = TRY(stmt.get_opt_i64(5));
  std::string key = TRY(keys::open_secret(protector, sealed));
  // Only the encoding is tested here; that the text is hex is not established.
  if (!is_utf8(key)) return std::unexpected(StoreError::message("组密钥不是合法的 UTF-8 十六进制"));
  group.group_key = std::move(key);
  return group;
}

Status touch_last_sync(sqlite::Connection& conn, int64_t instant) {
  TRY(sqlite::run(conn, kTouch, instant));
  return {};
}

// An absent cursor is bound as NULL and overwrites the stored one rather than leaving it in place.
Status record_pull(sqlite::Connection& conn, int64_t instant, std::optional<int64_t> relay_cursor) {
  TRY(sqlite::run(conn, kRecordPull, instant, relay_cursor));
  return {};
}

Result<TaskStamps> task_stamps(sqlite::Connection& conn) {
  // Counted first, so that the table of tens of thousands of stamps is laid
  // out once rather than rehashed as it grows.
  auto count = TRY(sqlite::Statement::prepare(conn, kTaskCount));
  TaskStamps stamps;
  // The count serves only as a size hint; the map's content comes entirely from the second query.
  if (TRY(count.step())) stamps.reserve(static_cast<size_t>(TRY(count.get_i64(0))));
  auto stmt = TRY(sqlite::Statement::prepare(conn, kTaskStamps));
  // A row ("a", 50, 1) becomes the entry "a" with updated_at 50 and deleted true. One column of an
  // unexpected type ends the whole read with an error, so callers never get a partial map.
  while (TRY(stmt.step()))
    stamps.insert_or_assign(TRY(stmt.get_text(0)),
                            TaskStamp{TRY(stmt.get_i64(1)), TRY(stmt.get_bool(2))});
  return stamps;
}

}  // namespace tamrisk::sync
