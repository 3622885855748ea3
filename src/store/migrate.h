// The schema's migrations and their runner. The schema is the ordered table
// MIGRATIONS of versions 1..SCHEMA_VERSION; `schema_version` records each
// applied version with its time. migrate() applies the pending versions in
// order, each in a transaction of its own (a failing batch leaves no trace of
// its version), and refuses a database written by a newer program without
// touching it.
//
// migrate() expects the single write connection and no other user of the
// database; it runs once per process, while the store opens.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "store/sqlite.h"
#include "store/store_error.h"

namespace tamrisk::pool {

using store::Result;
using store::Status;

struct Migration {
  int64_t version;
  std::string_view sql;
};

inline constexpr int64_t SCHEMA_VERSION = 45;

// Every version of the schema, oldest first.
std::span<const Migration> migrations();

Status migrate(sqlite::Connection& conn);
// The runner over any list of versions ending at `newest`; migrate() is this
// over migrations() and SCHEMA_VERSION.
Status run_migrations(sqlite::Connection& conn, std::span<const Migration> list, int64_t newest);

// The largest applied version, 0 for an empty `schema_version`.
Result<int64_t> query_schema_version(sqlite::Connection& conn);

store::StoreError schema_too_new_error(int64_t found);

}  // namespace tamrisk::pool
