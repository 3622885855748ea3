#include "store/sqlite.h"

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <unordered_map>

namespace tamrisk::sqlite {
namespace {

// Process-wide settings, made once before SQLite initialises (which the first
// open does; a process that initialised it earlier keeps what it chose).
// Memory statistics off: while they are on, every allocation of every
// connection takes one process-wide mutex to count itself, and threads that
// each hold a connection of their own queue on it. Nothing reads the
// statistics.
void configure_process() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

}  // namespace

// The statements a connection has compiled, by SQL text. A statement in use
// is never handed out twice nor evicted; past the capacity the least recently
// used free one makes room, so texts built with changing pieces (lists of
// placeholders) cannot grow the cache without bound.
class StatementCache {
 public:
  explicit StatementCache(sqlite3* db) : db_(db) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() {
    for (auto& [sql, slot] : slots_) sqlite3_finalize(slot.stmt);
  }

  size_t size() const { return slots_.size(); }

  Result<Statement> take(std::string_view sql) {
    auto found = slots_.find(sql);
    if (found != slots_.end()) {
      Slot& slot = found->second;
      if (slot.in_use) return Statement(db_, TRY(compile(sql, 0)), nullptr);
      slot.in_use = true;
      slot.last_used = ++uses_;
      return Statement(db_, slot.stmt, &slot.in_use);
    }
    sqlite3_stmt* stmt = TRY(compile(sql, SQLITE_PREPARE_PERSISTENT));
    // A text of only blanks or comments compiles to no statement.
    if (!stmt) return Statement(db_, nullptr, nullptr);
    if (slots_.size() >= kCachedStatements) evict_one();
    auto [slot, _] = slots_.emplace(std::string(sql), Slot{stmt, true, ++uses_});
    return Statement(db_, stmt, &slot->second.in_use);
  }

 private:
  struct Slot {
    sqlite3_stmt* stmt;
    bool in_use;
    uint64_t last_used;
  };

  Result<sqlite3_stmt*> compile(std::string_view sql, unsigned flags) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), flags, &stmt,
                                nullptr);
    if (rc != SQLITE_OK) return std::unexpected(last_error(db_, rc));
    return stmt;
  }

  void evict_one() {
    auto oldest = slots_.end();
    for (auto it = slots_.begin(); it != slots_.end(); ++it)
      if (!it->second.in_use && (oldest == slots_.end() || it->second.last_used < oldest->second.last_used))
        oldest = it;
    if (oldest == slots_.end()) return;
    sqlite3_finalize(oldest->second.stmt);
    slots_.erase(oldest);
  }

  sqlite3* db_;
  std::unordered_map<std::string, Slot, TextHash, std::equal_to<>> slots_;
  uint64_t uses_ = 0;
};

StoreError last_error(sqlite3* db, int code) {
  const char* text = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  int extended = db ? sqlite3_extended_errcode(db) : code;
  return StoreError::database(extended, text ? text : sqlite3_errstr(code));
}

Result<Connection> Connection::open(const std::string& path, int flags, domain::Clock clock) {
  configure_process();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    StoreError error = last_error(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(db, 1);
  Connection conn(db);
  conn.clock_ = std::move(clock);
  return conn;
}

Connection::Connection() = default;

Connection::Connection(sqlite3* db)
    : db_(db), cache_(db ? std::make_unique<StatementCache>(db) : nullptr) {}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      cache_(std::move(other.cache_)),
      nests_transactions_(other.nests_transactions_),
      locks_at_begin_(other.locks_at_begin_),
      clock_(std::move(other.clock_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    nests_transactions_ = other.nests_transactions_;
    locks_at_begin_ = other.locks_at_begin_;
    clock_ = std::move(other.clock_);
  }
  return *this;
}

Connection::~Connection() { close(); }

// The kept statements are finalized before the handle closes: a handle with
// statements left open would linger as a zombie until they were.
void Connection::close() {
  cache_.reset();
  if (db_) sqlite3_close_v2(std::exchange(db_, nullptr));
}

size_t Connection::cached_statements() const { return cache_ ? cache_->size() : 0; }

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
  if (!conn.cache_)
    return std::unexpected(StoreError::database(SQLITE_MISUSE, "the connection is not open"));
  return conn.cache_->take(sql);
}

Statement::~Statement() {
  if (!stmt_) return;
  if (!in_use_) {
    sqlite3_finalize(stmt_);
    return;
  }
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  *in_use_ = false;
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
Status Statement::bind_text_in_place(int index, std::string_view text) {
  return check_bind(db_, sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC,
                                             SQLITE_UTF8));
}
Status Statement::bind(int index, Null) { return check_bind(db_, sqlite3_bind_null(stmt_, index)); }
Status Statement::bind_blob(int index, std::string_view bytes) {
  return check_bind(db_, sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(),
                                             SQLITE_TRANSIENT));
}
Status Statement::bind_blob_in_place(int index, std::string_view bytes) {
  return check_bind(db_, sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(),
                                             SQLITE_STATIC));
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

// The number reads fetch the column's value once and ask its type and
// contents of it: each sqlite3_column_* call finds the column again and
// checks the connection's error state, which is a large part of reading a
// row of many columns. Safe because a connection serves one thread at a time.
Result<int64_t> Statement::get_i64(int col) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, col);
  if (sqlite3_value_type(value) != SQLITE_INTEGER) return std::unexpected(type_error(col, "INTEGER"));
  return sqlite3_value_int64(value);
}

Result<double> Statement::get_f64(int col) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, col);
  const int type = sqlite3_value_type(value);
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::unexpected(type_error(col, "REAL"));
  return sqlite3_value_double(value);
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

// The optional reads ask for the stored type once, of the value as above.
Result<std::optional<int64_t>> Statement::get_opt_i64(int col) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, col);
  const int type = sqlite3_value_type(value);
  if (type == SQLITE_NULL) return std::nullopt;
  if (type != SQLITE_INTEGER) return std::unexpected(type_error(col, "INTEGER"));
  return sqlite3_value_int64(value);
}

Result<std::optional<double>> Statement::get_opt_f64(int col) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, col);
  const int type = sqlite3_value_type(value);
  if (type == SQLITE_NULL) return std::nullopt;
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::unexpected(type_error(col, "REAL"));
  return sqlite3_value_double(value);
}

Result<std::optional<std::string>> Statement::get_opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return TRY(get_text(col));
}

Status run_once(Connection& conn, std::string_view sql) {
  TRY(run(conn, sql));
  return {};
}

Status begin(Connection& conn) {
  return run_once(conn, conn.locks_at_begin() ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
}

Result<Transaction> Transaction::begin(Connection& conn) {
  if (conn.nests_transactions_ && conn.in_transaction()) {
    TRY_STATUS(run_once(conn, "SAVEPOINT nested"));
    return Transaction(&conn, true);
  }
  TRY_STATUS(sqlite::begin(conn));
  return Transaction(&conn, false);
}

// A failed statement may have ended the enclosing transaction, and with it
// the savepoint: there is nothing left to undo then.
Transaction::~Transaction() {
  if (!conn_ || !conn_->in_transaction()) return;
  if (!savepoint_) {
    (void)run(*conn_, "ROLLBACK");
    return;
  }
  if (run_once(*conn_, "ROLLBACK TO nested")) (void)run(*conn_, "RELEASE nested");
}

Status Transaction::commit() {
  Connection* conn = std::exchange(conn_, nullptr);
  if (savepoint_) {
    if (!conn->in_transaction())
      return std::unexpected(StoreError::database(SQLITE_ABORT, "the enclosing transaction has ended"));
    return run_once(*conn, "RELEASE nested");
  }
  Status status = run_once(*conn, "COMMIT");
  if (!status && conn->in_transaction()) (void)run(*conn, "ROLLBACK");
  return status;
}

}  // namespace tamrisk::sqlite
