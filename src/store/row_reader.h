// Reading one result row into a record, column i into the i-th named field.
// A field's type picks the getter: std::string → get_text, int64_t → get_i64,
// std::optional of either → the get_opt_ form (NULL allowed only there). The
// first column that does not convert fails the row with the getter's error;
// fields not named keep their defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "store/sqlite.h"

namespace tamrisk::rows {

namespace detail {

inline store::Status read_column(const sqlite::Statement& row, int col, std::string& out) {
  out = TRY(row.get_text(col));
  return {};
}
inline store::Status read_column(const sqlite::Statement& row, int col, int64_t& out) {
  out = TRY(row.get_i64(col));
  return {};
}
inline store::Status read_column(const sqlite::Statement& row, int col,
                                 std::optional<std::string>& out) {
  out = TRY(row.get_opt_text(col));
  return {};
}
inline store::Status read_column(const sqlite::Statement& row, int col,
                                 std::optional<int64_t>& out) {
  out = TRY(row.get_opt_i64(col));
  return {};
}

}  // namespace detail

template <class Record, class... Fields>
store::Result<Record> read_columns(const sqlite::Statement& row, Fields Record::*... fields) {
  Record record;
  store::Status status;
  int col = 0;
  // Left to right, stopping at the first failure.
  (void)((status = detail::read_column(row, col++, record.*fields), status.has_value()) && ...);
  if (!status) return std::unexpected(std::move(status).error());
  return record;
}

}  // namespace tamrisk::rows
