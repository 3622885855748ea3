#include "store/sqlite.h"

#include <fmt/format.h>

namespace tamrisk::sqlite {

StoreError last_error(sqlite3* db, int code) {
  const char* text = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  int extended = db ? sqlite3_extended_errcode(db) : code;
  return StoreError::database(extended, text ? text : sqlite3_errstr(code));
}

Result<Connection> Connection::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    StoreError error = last_error(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

Status Connection::exec(const char* sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return std::unexpected(StoreError::database(sqlite3_extended_errcode(db_), std::move(text)));
  }
  return {};
}

Result<Statement> Statement::prepare(Connection& conn, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(conn.handle(), sql.data(), static_cast<int>(sql.size()), &stmt,
                              nullptr);
  if (rc != SQLITE_OK) return std::unexpected(last_error(conn.handle(), rc));
  return Statement(conn.handle(), stmt);
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

namespace {
Status check_bind(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) return std::unexpected(last_error(db, rc));
  return {};
}
}  // namespace

Status Statement::bind(int index, int64_t value) {
  return check_bind(db_, sqlite3_bind_int64(stmt_, index, value));
}
Status Statement::bind(int index, double value) {
  return check_bind(db_, sqlite3_bind_double(stmt_, index, value));
}
Status Statement::bind(int index, std::string_view value) {
  return check_bind(db_, sqlite3_bind_text64(stmt_, index, value.data(), value.size(),
                                             SQLITE_TRANSIENT, SQLITE_UTF8));
}
Status Statement::bind(int index, Null) { return check_bind(db_, sqlite3_bind_null(stmt_, index)); }
Status Statement::bind_blob(int index, std::string_view bytes) {
  return check_bind(db_, sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(),
                                             SQLITE_TRANSIENT));
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(last_error(db_, rc));
}

Result<int64_t> Statement::run() {
  while (true) {
    bool row = TRY(step());
    if (!row) break;
  }
  return sqlite3_changes64(db_);
}

Status Statement::reset() {
  int rc = sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  return check_bind(db_, rc);
}

StoreError Statement::type_error(int col, const char* wanted) const {
  static constexpr const char* kTypeNames[] = {"", "INTEGER", "REAL", "TEXT", "BLOB", "NULL"};
  int type = sqlite3_column_type(stmt_, col);
  const char* name = sqlite3_column_name(stmt_, col);
  return StoreError::database(
      SQLITE_MISMATCH, fmt::format("Invalid column type {} at index: {}, name: {} (wanted {})",
                                   kTypeNames[type], col, name ? name : "?", wanted));
}

Result<int64_t> Statement::get_i64(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER)
    return std::unexpected(type_error(col, "INTEGER"));
  return sqlite3_column_int64(stmt_, col);
}

Result<double> Statement::get_f64(int col) const {
  int type = sqlite3_column_type(stmt_, col);
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER)
    return std::unexpected(type_error(col, "REAL"));
  return sqlite3_column_double(stmt_, col);
}

Result<std::string> Statement::get_text(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT)
    return std::unexpected(type_error(col, "TEXT"));
  auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

Result<std::string> Statement::get_blob(int col) const {
  int type = sqlite3_column_type(stmt_, col);
  if (type != SQLITE_BLOB && type != SQLITE_TEXT) return std::unexpected(type_error(col, "BLOB"));
  auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
  return std::string(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

Result<bool> Statement::get_bool(int col) const { return TRY(get_i64(col)) != 0; }

Result<std::optional<int64_t>> Statement::get_opt_i64(int col) const {
  if (is_null(col)) return std::nullopt;
  return TRY(get_i64(col));
}

Result<std::optional<double>> Statement::get_opt_f64(int col) const {
  if (is_null(col)) return std::nullopt;
  return TRY(get_f64(col));
}

Result<std::optional<std::string>> Statement::get_opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return TRY(get_text(col));
}

Result<Transaction> Transaction::begin(Connection& conn) {
  TRY_STATUS(conn.exec("BEGIN DEFERRED"));
  return Transaction(&conn);
}

Transaction::~Transaction() {
  if (conn_ && conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
}

Status Transaction::commit() {
  Connection* conn = std::exchange(conn_, nullptr);
  Status status = conn->exec("COMMIT");
  if (!status && conn->in_transaction()) (void)conn->exec("ROLLBACK");
  return status;
}

}  // namespace tamrisk::sqlite
