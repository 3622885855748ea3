/*
 * Brings a database's schema up to the newest version this program knows. run_migrations creates
 * the version table, reads the highest version recorded there, refuses a higher one than it
 * supports, and passes the pending ones to apply_one in list order. Each version commits by
 * itself, so after a failure at v12 the next run finds v11 and resumes at v12.
 */
#include "store/migrate.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "store/clock.h"


namespace tamrisk::pool {

using store::StoreError;

namespace {

StoreError err_migration_apply(int64_t version, StoreError cause) {
  return std::move(cause).context(fmt::format("应用迁移 v{} 失败", version));
}

StoreError err_migration_commit(int64_t version, StoreError cause) {
  return std::move(cause).context(fmt::format("提交迁移 v{} 失败", version));
}

StoreError too_new(int64_t found, int64_t newest) {
  return StoreError::message(
      fmt::format("数据库 schema 版本是 {}，本程序只支持 {}。请升级程序，不要用旧版本打开新库 —— "
                  "静默运行会导致数据损坏。",
                  found, newest));
}

// One version inside its own transaction. The guard rolls back whatever step
// fails, so a failed batch leaves neither its changes nor its version row.
Status apply_one(sqlite::Connection& conn, const Migration& migration) {
  // The batch runs inside this transaction, so its SQL must not begin or commit one itself.
  auto tx = TRY(with_context(sqlite::Transaction::begin(conn), "开启迁移事务失败"));
  // A string_view need not end in a NUL, which exec's C string needs, hence the copy.
  std::string sql(migration.sql);
  if (auto applied = conn.exec(sql.c_str()); !applied)
    return std::unexpected(err_migration_apply(migration.version, std::move(applied).error()));

  // Recorded before the commit, so that the version row and the changes it stands for become
  // visible together.
  TRY(sqlite::run(conn, "INSERT INTO schema_version (version, applied_at) VALUES (?1, ?2)",
                  migration.version, store::now_ms(conn)));

  if (auto committed = tx.commit(); !committed)
    return std::unexpected(err_migration_commit(migration.version, std::move(committed).error()));
  spdlog::info("schema 已迁移到 v{}", migration.version);
  return {};
}

}  // namespace

StoreError schema_too_new_error(int64_t found) { return too_new(found, SCHEMA_VERSION); }

Result<int64_t> query_schema_version(sqlite::Connection& conn) {
  // MAX over an empty table is NULL, which COALESCE turns into 0.
  auto stmt = TRY(sqlite::Statement::prepare(conn, "SELECT COALESCE(MAX(version), 0) FROM schema_version"));
  if (!TRY(stmt.step()))
    return std::unexpected(StoreError::database(SQLITE_ERROR, "schema_version gave no row"));
  return TRY(stmt.get_i64(0));
}

Status run_migrations(sqlite::Connection& conn, std::span<const Migration> list, int64_t newest) {
  // This comes before the version query so that a new database has a table to read, and does
  // nothing on later runs.
  TRY_STATUS(with_context(conn.exec("CREATE TABLE IF NOT EXISTS schema_version (\n"
                                    "  version    INTEGER NOT NULL,\n"
                                    "  applied_at INTEGER NOT NULL\n"
                                    ");"),
                          "创建 schema_version 表失败"));

  // An unreadable version is taken as 0: every version is tried again, and
  // the first one that meets an existing column stops the run unchanged.
  int64_t current = 0;
  if (auto found = query_schema_version(conn)) {
    current = *found;
    if (current > newest) {
      return std::unexpected(too_new(current, newest));
    }
    if (current == newest) return {};
  }

  for (const Migration& migration : list) {
    // At version 43 with 45 as the newest, 44 and 45 run. The list must be ascending: just the
    // highest version is looked at, so if 45 were recorded before 44 failed, 44 would not be tried
    // again.
    if (migration.version <= current) continue;
    TRY_STATUS(apply_one(conn, migration));
  }
  return {};
}

Status migrate(sqlite::Connection& conn) {
  return run_migrations(conn, migrations(), SCHEMA_VERSION);
}

}  // namespace tamrisk::pool
