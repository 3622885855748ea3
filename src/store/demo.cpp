/*
 * Fills a store that has no members with three sample members and nine sample tasks placed around
 * today. seed_demo_data counts the members first, then writes everything in one transaction:
 * members before tasks, because a task refers to its assignee by the id drawn for that member.
 * Task times are hour offsets from the local midnight that local_midnight_ms derives from the
 * connection's clock and the given offset.
 */
#include "store/demo.h"

#include <array>
#include <optional>
#include <string_view>

#include "domain/clock.h"
#include "domain/validate.h"
#include "store/clock.h"
#include "store/ids.h"

namespace tamrisk::store {
namespace {

struct DemoMember {
  std::string_view display_name;
  std::string_view color;
  std::string_view kind;
  bool visible;
};

// Tasks name these by position, so a change of order here moves tasks to other members.
constexpr std::array<DemoMember, 3> kMembers{{
    {"我", "#2383E2", "human", true},
    {"同事（UI）", "#8E70C6", "human", true},
    {"Coding agent", "#48CA80", "agent", false},
}};

struct DemoTask {
  std::string_view title;
  int64_t start_hours;  // from local midnight of today
  int64_t end_hours;
  bool all_day;
  std::string_view origin;
  std::string_view status;
  std::string_view kind;
  int assignee;  // 1-based index into kMembers, 0 for none
};

// Hours may be negative or pass 24: -15 to -14 is yesterday 09:00 to 10:00, and 57 is 2 * 24 + 9,
// 09:00 two days from today.
constexpr std::array<DemoTask, 9> kTasks{{
    {"首页改版 · 视觉走查", 10, 11, false, "contact", "review", "task", 2},
    {"登录页配色方案确认", 13, 14, false, "contact", "doing", "task", 2},
    {"导出 7 张页面截图给同事", -15, -14, false, "me", "todo", "task", 1},
    {"agent 产出：设置页三版草稿", 57, 58, false, "agent", "todo", "task", 3},
    {"周会", 81, 82, false, "me", "todo", "meeting", 0},
    {"季度节点", 129, 129, true, "me", "todo", "deadline", 1},
    {"设计稿评审窗口", -39, 33, true, "contact", "doing", "task", 2},
    {"agent 批量产出期", 9, 81, true, "agent", "todo", "task", 3},
    {"离职交接期", 105, 225, true, "me", "todo", "task", 1},
}};

// C++ division cuts toward zero, so a negative quotient with a remainder is lowered by one: -5 / 3
// gives -1, floor_div(-5, 3) gives -2. This keeps instants before 1970 on the right day.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

Result<int64_t> count_members(pool::PooledConn& conn) {
  auto stmt = TRY(sqlite::Statement::prepare(conn.conn(), "SELECT COUNT(*) FROM member"));
  // COUNT(*) gives one row even for an empty table; taking a missing row for 0 would start a
  // seeding.
  if (!TRY(stmt.step()))
    return std::unexpected(StoreError::database(SQLITE_ERROR, "COUNT gave no row"));
  return TRY(stmt.get_i64(0));
}

Status insert_member(pool::PooledConn& conn, const std::string& id, const DemoMember& member) {
  TRY(sqlite::run(conn.conn(),
                  "INSERT INTO member (id, display_name, kind, color, visible, created_at)"
                  " VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                  id, member.display_name, member.kind, member.color, member.visible, now_ms(conn)));
  return {};
}

Status insert_task(pool::PooledConn& conn, const DemoTask& task, int64_t start, int64_t end,
                   const std::optional<std::string>& assignee, int64_t now) {
  if (auto valid = domain::validate_title(task.title); !valid)
    return std::unexpected(StoreError::domain(valid.error()));
  if (auto valid = domain::validate_time_range(start, end); !valid)
    return std::unexpected(StoreError::domain(valid.error()));
  // ?10 stands twice, so created_at and updated_at get the same instant.
  auto stmt = TRY(with_context(
      sqlite::Statement::prepare(
          conn.conn(),
          "INSERT INTO task (id, title, note, start_at, end_at, all_day, status, kind,"
          " assignee_id, origin, visibility, version, created_at, updated_at)"
          " VALUES (?1, ?2, '', ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'shared', 1, ?10, ?10)"),
      "插入任务失败"));
  TRY_STATUS(with_context(stmt.bind_all(new_id(), task.title, start, end, task.all_day,
                                        task.status, task.kind, assignee, task.origin, now),
                          "插入任务失败"));
  TRY(with_context(stmt.run(), "插入任务失败"));
  return {};
}

}  // namespace

int64_t local_midnight_ms(int64_t now, int32_t tz_offset_minutes) {
  // Shifts to local time, cuts to the whole day and shifts back. With offset 480, now = 72,000,000
  // becomes 100,800,000, is cut to 86,400,000 and answers 57,600,000: 16:00 UTC, which is 00:00
  // local.
  int64_t offset = int64_t{tz_offset_minutes} * domain::kMinuteMs;
  return floor_div(domain::add_ms(now, offset), domain::kDayMs) * domain::kDayMs - offset;
}

Result<bool> seed_demo_data(pool::PooledConn& conn, int32_t tz_offset_minutes) {
  if (TRY(count_members(conn)) > 0) return false;

  // All or nothing: a seeding cut short would otherwise leave members without
  // their tasks, and since members then exist it would never be tried again.
  auto tx = TRY(sqlite::Transaction::begin(conn.conn()));

  std::array<std::string, kMembers.size()> member_ids;
  for (size_t i = 0; i < kMembers.size(); ++i) {
    member_ids[i] = new_id();
    TRY_STATUS(insert_member(conn, member_ids[i], kMembers[i]));
  }

  int64_t now = now_ms(conn);
  int64_t midnight = local_midnight_ms(now, tz_offset_minutes);
  for (const DemoTask& task : kTasks) {
    std::optional<std::string> assignee;
    // An assignee of 2 takes member_ids[1]; 0 leaves it empty.
    if (task.assignee > 0) assignee = member_ids[static_cast<size_t>(task.assignee - 1)];
    TRY_STATUS(insert_task(conn, task, domain::add_ms(midnight, task.start_hours * domain::kHourMs),
                           domain::add_ms(midnight, task.end_hours * domain::kHourMs), assignee,
                           now));
  }

  TRY_STATUS(tx.commit());
  return true;
}

}  // namespace tamrisk::store
