// task_rows: what the store's task files share of reading a task row: the
// reader of its columns and the reader of its listing, and the filling of
// what the store derives from the rows. The rest of the program reads tasks
// through tasks.h; only the store's task files include this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "store/sqlite.h"
#include "store/tasks.h"

namespace tamrisk::tasks {

// A row's texts read through their values, as the statement reads its
// numbers, and written into the room a task's texts already have rather than
// copied out anew. A column of the wrong type is refused with the
// statement's own message.
class RowReader {
 public:
  explicit RowReader(const sqlite::Statement& row) : row_(row) {}

  // Texts are valid until the next step.
  Result<std::string_view> text(int col) const {
    sqlite3_value* v = value(col);
    if (sqlite3_value_type(v) != SQLITE_TEXT) return std::unexpected(row_.get_text(col).error());
    return sqlite::value_text(v);
  }
  Result<std::optional<std::string_view>> opt_text(int col) const {
    sqlite3_value* v = value(col);
    if (sqlite3_value_type(v) == SQLITE_NULL) return std::nullopt;
    return TRY(text(col));
  }
  // The texts are written over the ones the task held, so that a task read
  // row after row keeps the room its texts already have.
  Status text_into(int col, std::string& out) const {
    out.assign(TRY(text(col)));
    return {};
  }
  Status opt_text_into(int col, std::optional<std::string>& out) const {
    sqlite3_value* v = value(col);
    const int type = sqlite3_value_type(v);
    if (type == SQLITE_NULL) {
      out.reset();
      return {};
    }
    if (type != SQLITE_TEXT) return std::unexpected(row_.get_text(col).error());
    if (!out) out.emplace();
    out->assign(sqlite::value_text(v));
    return {};
  }

 private:
  sqlite3_value* value(int col) const { return sqlite3_column_value(row_.handle(), col); }

  const sqlite::Statement& row_;
};

// Reads a row of kTaskColumns into `t`, over what it held.
Status read_into(const sqlite::Statement& row, Task& t);

// Writes the listing of a row from its columns and participants as they
// read now, its two statements prepared once for every row it writes.
class RowListingWriter {
 public:
  explicit RowListingWriter(PooledConn& conn) : conn_(conn) {}

  // The listing of the row `rowid`, valid until the next call.
  Result<std::string_view> of_row(int64_t rowid);

 private:
  PooledConn& conn_;
  std::optional<sqlite::Statement> row_;
  std::optional<sqlite::Statement> members_;
  Task task_;
  std::string text_;
};

// Reads a row of kListedColumns into `listed`. A row without its listing is
// written on the spot, from its columns (the row `rowid`).
class ListedReader {
 public:
  explicit ListedReader(PooledConn& conn) : writer_(conn) {}

  Status read(const sqlite::Statement& stmt, int64_t rowid, ListedTask& listed) {
    const RowReader row(stmt);
    listed.id = TRY(row.text(1));
    listed.visibility = parse_visibility(TRY(row.text(2)));
    listed.created_by = TRY(row.opt_text(3));
    const std::optional<std::string_view> rule = TRY(row.opt_text(4));
    listed.repeats = rule && !rule->empty();
    const std::optional<std::string_view> text = TRY(row.opt_text(0));
    listed.text = text ? *text : TRY(writer_.of_row(rowid));
    return {};
  }

 private:
  RowListingWriter writer_;
};

// Writes what live rows lack, a batch at a time, in a transaction of its
// own (a savepoint inside an open one): `read` fills the batch it is given
// (emptying it first) with rows still lacking it, `write` writes it for
// them. Most calls find none: they only read. The rows are read again
// inside the transaction, since another program's write may have come
// between the first read and its beginning.
template <class Batch, class Read, class Write>
Status fill_missing(PooledConn& conn, Read&& read, Write&& write, std::string failure) {
  Batch batch;
  TRY_STATUS(read(batch));
  if (batch.empty()) return {};
  sqlite::Transaction tx = TRY(sqlite::Transaction::begin(conn.conn()));
  for (;;) {
    TRY_STATUS(read(batch));
    if (batch.empty()) break;
    TRY_STATUS(write(batch));
  }
  return with_context(tx.commit(), std::move(failure));
}

}  // namespace tamrisk::tasks
