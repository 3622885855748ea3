// Reading a row into a record field by field.
#include "store/row_reader.h"

#include <gtest/gtest.h>

namespace tamrisk::rows {
namespace {

// The two plain fields refuse NULL and the two optional ones take it. `untouched` is not passed to
// read_columns, so its 7 must survive the read.
struct Rec {
  std::string name;
  int64_t count = 0;
  std::optional<std::string> note;
  std::optional<int64_t> at;
  int64_t untouched = 7;
};

// Member pointers pair with columns by position, column 0 to name through column 3 to at. A
// failure to open, prepare or step returns early through TRY, and a query without a row becomes an
// error too.
store::Result<Rec> read(const char* select) {
  auto conn = sqlite::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!conn) return std::unexpected(conn.error());
  auto stmt = TRY(sqlite::Statement::prepare(*conn, select));
  if (!TRY(stmt.step())) return std::unexpected(store::StoreError::message("no row"));
  return read_columns(stmt, &Rec::name, &Rec::count, &Rec::note, &Rec::at);
}

TEST(RowReader, FillsNamedFieldsInColumnOrder) {
  auto full = read("SELECT 'a', 3, 'n', 9");
  ASSERT_TRUE(full) << full.error().full_text();
  EXPECT_EQ(full->name, "a");
  EXPECT_EQ(full->count, 3);
  EXPECT_EQ(full->note, "n");
  EXPECT_EQ(full->at, 9);
  EXPECT_EQ(full->untouched, 7);

  auto nulls = read("SELECT 'a', 3, NULL, NULL");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->note);
  EXPECT_FALSE(nulls->at);
}

TEST(RowReader, FirstBadColumnFailsTheRowWithTheGettersError) {
  auto conn = *sqlite::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  auto stmt = *sqlite::Statement::prepare(conn, "SELECT 'a', 'x', 5, 'y'");
  ASSERT_TRUE(*stmt.step());
  // Columns 2 and 3 are wrong as well (5 for a text, 'y' for an integer), so matching the getter's
  // error for column 1 shows that reading stops at the first mismatch.
  auto want = stmt.get_i64(1);
  ASSERT_FALSE(want);
  auto got = read("SELECT 'a', 'x', 5, 'y'");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().full_text(), want.error().full_text());
  EXPECT_FALSE(read("SELECT 'a', NULL, 'n', 1"));  // NULL only where the field is optional
  EXPECT_FALSE(read("SELECT NULL, 3, 'n', 1"));
}

}  // namespace
}  // namespace tamrisk::rows
