// members: the people and agents the calendar shows. A member is soft-deleted
// (deleted_at) and stays readable; tasks keep pointing to it. Operations take
// a borrowed connection (writes: the write pool's) and open no transaction.
#pragma once

#include <cstdint>
#include <array>
#include <optional>
#include <string>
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

// The colours of members created for an invitee, taken in turn by row count.
inline constexpr std::array<std::string_view, 4> kInviteePalette = {"#2383E2", "#8E70C6", "#48CA80",
                                                                     "#F4BE40"};

// The id of the first live member (in list order) whose display name is
// exactly `name`, any kind; otherwise a new visible human member of that name
// is inserted, coloured kInviteePalette[rows % 4] counting deleted rows too
// (a failed count counts as 0). Needs the write connection.
Result<std::string> find_or_create_named(PooledConn& conn, std::string_view name);

struct UsageCounts {
  int64_t assigned = 0;        // tasks naming the member as assignee, deleted ones too
  int64_t participations = 0;  // participant rows
};
Result<UsageCounts> usage_counts(PooledConn& conn, std::string_view id);

}  // namespace tamrisk::members
