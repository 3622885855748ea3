// A thin RAII layer over the SQLite C API: an owned connection, a prepared
// statement with positional binds and typed column reads, and a transaction
// guard. Column reads check the stored type the way the store's row readers
// require: integer columns only from integer storage, reals also from integers,
// texts only from text, NULL only into optional reads.
//
// Each connection keeps the statements it has compiled, keyed by their SQL
// text: preparing a text the connection has seen before hands out the
// compiled statement again, reset and with its bindings cleared, and giving
// it back (destroying the Statement) resets it, so no statement keeps a read
// transaction open between uses. A text whose statement is still in use gets
// a fresh one of its own, so nested and recursive queries work as before.
//
// A Connection is used by one thread at a time (the pools hand it to one
// borrower); statements must not outlive their connection.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "domain/clock.h"
#include "store/store_error.h"

namespace tamrisk::sqlite {

using store::Result;
using store::Status;
using store::StoreError;

// The database error of the connection's last failed call.
StoreError last_error(sqlite3* db, int code);

class StatementCache;

// How many compiled statements a connection keeps at most.
inline constexpr size_t kCachedStatements = 128;

class Connection {
 public:
  // Opens the file; the first open of the process configures SQLite for a
  // multi-threaded server first (see sqlite.cpp). `clock` is what the store
  // operations given this connection read as "now".
  static Result<Connection> open(const std::string& path, int flags, domain::Clock clock = {});

  Connection();
  // Takes ownership of an open handle.
  explicit Connection(sqlite3* db);
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* handle() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }
  const domain::Clock& clock() const { return clock_; }

  // Runs one or more statements with no parameters and no rows to read.
  Status exec(const char* sql);
  // True while a transaction is open on this connection.
  bool in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }
  int64_t changes() const { return sqlite3_changes64(db_); }
  // How many compiled statements the connection keeps, for tests.
  size_t cached_statements() const;
  // While on, a Transaction begun inside an open transaction is a savepoint
  // of it (see Transaction); the write groups turn it on for their writes.
  void nest_transactions(bool on) { nests_transactions_ = on; }
  // While on, a transaction takes the write lock when it begins (BEGIN
  // IMMEDIATE) rather than at its first write. The write connection turns it
  // on: another connection to the file (a second program, the sqlite3 shell)
  // that holds the lock for a moment is then waited for, up to the busy
  // time, whereas a transaction that has already read is refused the lock at
  // once. For the one writer of a store it costs nothing.
  void lock_at_begin(bool on) { locks_at_begin_ = on; }
  bool locks_at_begin() const { return locks_at_begin_; }

 private:
  friend class Statement;
  friend class Transaction;
  void close();

  sqlite3* db_ = nullptr;
  // On the heap, so that statements handed out keep their slot while the
  // pools move the connection around.
  std::unique_ptr<StatementCache> cache_;
  bool nests_transactions_ = false;
  bool locks_at_begin_ = false;
  domain::Clock clock_;
};

struct Null {};
inline constexpr Null null{};

// A value's text, empty for NULL, valid until its row is stepped past. A
// row read through its columns' values (sqlite3_column_value) spares each
// read the look-up of the column and the check of the connection's error
// state that every sqlite3_column_* call makes.
inline std::string_view value_text(sqlite3_value* value) {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return {bytes ? bytes : "", static_cast<size_t>(sqlite3_value_bytes(value))};
}

class Statement {
 public:
  // The connection's compiled statement for `sql` when it has one free, else
  // a newly compiled one (kept by the connection unless another use of the
  // same text holds the kept one).
  static Result<Statement> prepare(Connection& conn, std::string_view sql);

  Statement(Statement&& other) noexcept
      : db_(other.db_),
        stmt_(std::exchange(other.stmt_, nullptr)),
        in_use_(std::exchange(other.in_use_, nullptr)) {}
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Binds parameter ?index (1-based).
  Status bind(int index, int64_t value);
  Status bind(int index, int value) { return bind(index, int64_t{value}); }
  Status bind(int index, bool value) { return bind(index, int64_t{value ? 1 : 0}); }
  Status bind(int index, double value);
  Status bind(int index, std::string_view value);
  Status bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Status bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Status bind(int index, Null);
  template <class T>
  Status bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, null);
  }
  Status bind_blob(int index, std::string_view bytes);
  // Read where the bytes lie, without SQLite's own copy of them: they must
  // stay as they are until the statement has run.
  Status bind_blob_in_place(int index, std::string_view bytes);
  // The same for a text.
  Status bind_text_in_place(int index, std::string_view text);

  // Binds every argument in order from ?1.
  template <class... Args>
  Status bind_all(const Args&... args) {
    int index = 0;
    Status status;
    ((status = status ? bind(++index, args) : status), ...);
    return status;
  }

  // Advances to the next row: true when a row is there, false when done.
  Result<bool> step();
  // Runs to completion, ignoring rows; answers the number of rows changed.
  Result<int64_t> run();
  // Back to before the first step, with every binding cleared.
  Status reset();

  int column_count() const { return sqlite3_column_count(stmt_); }
  bool is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

  Result<int64_t> get_i64(int col) const;
  Result<double> get_f64(int col) const;
  Result<std::string> get_text(int col) const;
  Result<std::string> get_blob(int col) const;
  Result<bool> get_bool(int col) const;  // an integer column, nonzero is true
  Result<std::optional<int64_t>> get_opt_i64(int col) const;
  Result<std::optional<double>> get_opt_f64(int col) const;
  Result<std::optional<std::string>> get_opt_text(int col) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class StatementCache;
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool* in_use)
      : db_(db), stmt_(stmt), in_use_(in_use) {}
  StoreError type_error(int col, const char* wanted) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  // The cache's mark of a kept statement, cleared when this one is given
  // back; null for a statement of its own, finalized instead.
  bool* in_use_;
};

// Prepares `sql`, binds `args` in order from ?1 and runs it to completion,
// for a statement that is used once; answers the number of rows changed.
template <class... Args>
Result<int64_t> run(Connection& conn, std::string_view sql, const Args&... args) {
  Statement stmt = TRY(Statement::prepare(conn, sql));
  TRY_STATUS(stmt.bind_all(args...));
  return stmt.run();
}

// run() for a statement without parameters whose count of changes is not
// wanted.
Status run_once(Connection& conn, std::string_view sql);

// BEGIN DEFERRED, or BEGIN IMMEDIATE on a connection that locks at begin.
Status begin(Connection& conn);

// begin() on construction; ROLLBACK on destruction unless committed.
// Inside an open transaction of a connection that nests them, a savepoint
// instead: commit releases it into the enclosing transaction, destruction
// without commit rolls back to it, undoing only what was done since. A
// connection that does not nest refuses a second begin.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn);

  Transaction(Transaction&& other) noexcept
      : conn_(std::exchange(other.conn_, nullptr)), savepoint_(other.savepoint_) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Status commit();

 private:
  Transaction(Connection* conn, bool savepoint) : conn_(conn), savepoint_(savepoint) {}
  Connection* conn_;
  bool savepoint_;
};

}  // namespace tamrisk::sqlite
