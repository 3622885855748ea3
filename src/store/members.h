// members: the people and agents the calendar shows. A member is soft-deleted
// (deleted_at) and stays readable; tasks keep pointing to it. Operations take
// a borrowed connection (writes: the write pool's) and open no transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "domain/member.h"
#include "store/pool.h"
#include "store/sqlite.h"
#include "store/store_error.h"

namespace tamrisk::members {

using domain::Member;
using domain::MemberKind;
using pool::PooledConn;
using store::Result;
using store::Status;

// The columns every member query selects, in the order read_row reads.
inline constexpr std::string_view kMemberColumns = "id, display_name, kind, color, visible, deleted_at";

Result<Member> read_row(const sqlite::Statement& row);

// Live or deleted.
Result<std::optional<Member>> get(PooledConn& conn, std::string_view id);
// Live members first, each group oldest first.
Result<std::vector<Member>> list(PooledConn& conn);
// Every row, deleted members included.
Result<int64_t> count(PooledConn& conn);
// A new live member created now; an existing id is the constraint error.
Status insert(PooledConn& conn, const Member& member);
// Sets the given values, keeps the others; true when the id exists (deleted
// members included).
Result<bool> update(PooledConn& conn, std::string_view id,
                    std::optional<std::string_view> display_name,
                    std::optional<std::string_view> color, std::optional<bool> visible);
// True when a live member was marked deleted at the given instant.
Result<bool> soft_delete(PooledConn& conn, std::string_view id, int64_t at);

struct UsageCounts {
  int64_t assigned = 0;        // tasks naming the member as assignee, deleted ones too
  int64_t participations = 0;  // participant rows
};
Result<UsageCounts> usage_counts(PooledConn& conn, std::string_view id);

}  // namespace tamrisk::members
