/*
 * Checks the demo content that a new workspace is filled with, and the local-midnight calculation
 * its dates hang on. Seeding writes three members and nine tasks in one transaction and answers
 * true; it answers false, with nothing written, once a member row exists. The tests read the rows
 * back in insertion order and compare them with tables whose times are hours from local midnight.
 */
#include "store/demo.h"

#include <gtest/gtest.h>

#include "domain/clock.h"
#include "support/test_store.h"

namespace tamrisk::store {
namespace {

using tamrisk::testing::TempStore;

constexpr int64_t kHour = 3'600'000;

TEST(LocalMidnight, IsTheStartOfTheLocalDayAtTheOffset) {
  // Both times are UTC milliseconds, while the offset is minutes east of UTC and so negative for
  // the Americas.
  struct Case {
    const char* when;
    int64_t now;
    int32_t offset;
    int64_t midnight;
  };
  // The second case by hand: 1772639999000 plus 480 minutes (28800000) is 1772668799000, one
  // second short of a day boundary. Rounding down to a multiple of 86400000 gives 1772582400000,
  // and taking the offset off again gives 1772553600000. The last case shows that the result may
  // be negative.
  const Case cases[] = {
      {"09:30 local, UTC+8", 1772674200000, 480, 1772640000000},
      {"23:59:59 local, UTC+8", 1772639999000, 480, 1772553600000},
      {"21:00 local the day before, UTC-5", 1772676000000, -300, 1772600400000},
      {"exactly midnight UTC", 1772668800000, 0, 1772668800000},
      {"the epoch itself, UTC+8", 0, 480, -8 * kHour},
  };
  for (const Case& c : cases) EXPECT_EQ(local_midnight_ms(c.now, c.offset), c.midnight) << c.when;
}

int64_t count(pool::PooledConn& conn, const char* sql) {
  auto stmt = sqlite::Statement::prepare(conn.conn(), sql).value();
  EXPECT_TRUE(stmt.step().value());
  return stmt.get_i64(0).value();
}

TEST(SeedDemoData, WritesTheMembersAndTasksAroundToday) {
  constexpr int64_t now = 1772674200000;  // 2026-03-05 09:30 at UTC+8
  // Local midnight for that moment, nine and a half hours before now.
  constexpr int64_t today = 1772640000000;
  // The fixed clock makes the creation times exact, so they can be compared for equality.
  TempStore db(domain::Clock::fixed(now));
  auto conn = db.write();
  ASSERT_TRUE(seed_demo_data(conn, 480).value());

  auto members = sqlite::Statement::prepare(
                     conn.conn(), "SELECT display_name, color, kind, visible, created_at FROM member ORDER BY rowid")
                     .value();
  const std::tuple<std::string, std::string, std::string, int64_t> expected_members[] = {
      {"我", "#2383E2", "human", 1},
      {"同事（UI）", "#8E70C6", "human", 1},
      {"Coding agent", "#48CA80", "agent", 0},
  };
  for (const auto& [name, color, kind, visible] : expected_members) {
    ASSERT_TRUE(members.step().value());
    EXPECT_EQ(members.get_text(0).value(), name);
    EXPECT_EQ(members.get_text(1).value(), color);
    EXPECT_EQ(members.get_text(2).value(), kind);
    EXPECT_EQ(members.get_i64(3).value(), visible);
    EXPECT_EQ(members.get_i64(4).value(), now);
  }
  // No further row may follow, so an extra member fails the test as well.
  EXPECT_FALSE(members.step().value());

  struct Task {
    const char* title;
    // Hours from local midnight today, which may be negative or pass 24: -15 is 09:00 yesterday
    // and 57 is 09:00 the day after tomorrow.
    int64_t start_hours, end_hours;
    int64_t all_day;
    const char* origin;
    const char* status;
    const char* kind;
    const char* assignee;  // display name, or null
  };
  // All-day tasks start and end at 09:00 local time, not at midnight: 129 is 5 * 24 + 9. The
  // deadline has equal start and end, so a zero length is valid there.
  const Task expected_tasks[] = {
      {"首页改版 · 视觉走查", 10, 11, 0, "contact", "review", "task", "同事（UI）"},
      {"登录页配色方案确认", 13, 14, 0, "contact", "doing", "task", "同事（UI）"},
      {"导出 7 张页面截图给同事", -15, -14, 0, "me", "todo", "task", "我"},
      {"agent 产出：设置页三版草稿", 57, 58, 0, "agent", "todo", "task", "Coding agent"},
      {"周会", 81, 82, 0, "me", "todo", "meeting", nullptr},
      {"季度节点", 129, 129, 1, "me", "todo", "deadline", "我"},
      {"设计稿评审窗口", -39, 33, 1, "contact", "doing", "task", "同事（UI）"},
      {"agent 批量产出期", 9, 81, 1, "agent", "todo", "task", "Coding agent"},
      {"离职交接期", 105, 225, 1, "me", "todo", "task", "我"},
  };
  // The LEFT JOIN keeps the meeting, which has no assignee; an inner join would drop it and shift
  // each later row against the table. Assignees are compared by display name.
  auto tasks = sqlite::Statement::prepare(
                   conn.conn(),
                   "SELECT t.title, t.start_at, t.end_at, t.all_day, t.origin, t.status, t.kind,"
                   " m.display_name, t.note, t.visibility, t.version, t.created_at, t.updated_at,"
                   " t.project_id, t.color, t.recurring_rule, t.created_by, t.place_fuzzy"
                   " FROM task t LEFT JOIN member m ON m.id = t.assignee_id ORDER BY t.rowid")
                   .value();
  for (const Task& t : expected_tasks) {
    ASSERT_TRUE(tasks.step().value());
    EXPECT_EQ(tasks.get_text(0).value(), t.title);
    EXPECT_EQ(tasks.get_i64(1).value(), today + t.start_hours * kHour) << t.title;
    EXPECT_EQ(tasks.get_i64(2).value(), today + t.end_hours * kHour) << t.title;
    EXPECT_EQ(tasks.get_i64(3).value(), t.all_day) << t.title;
    EXPECT_EQ(tasks.get_text(4).value(), t.origin) << t.title;
    EXPECT_EQ(tasks.get_text(5).value(), t.status) << t.title;
    EXPECT_EQ(tasks.get_text(6).value(), t.kind) << t.title;
    EXPECT_EQ(tasks.get_opt_text(7).value(),
              t.assignee ? std::optional<std::string>(t.assignee) : std::nullopt)
        << t.title;
    EXPECT_EQ(tasks.get_text(8).value(), "");
    EXPECT_EQ(tasks.get_text(9).value(), "shared");
    EXPECT_EQ(tasks.get_i64(10).value(), 1);
    EXPECT_EQ(tasks.get_i64(11).value(), now);
    EXPECT_EQ(tasks.get_i64(12).value(), now);
    // Columns 13 to 16 are project_id, color, recurring_rule and created_by, which the demo tasks
    // leave NULL.
    for (int col = 13; col <= 16; ++col) EXPECT_TRUE(tasks.is_null(col)) << t.title << " " << col;
    EXPECT_EQ(tasks.get_i64(17).value(), 0);
  }
  EXPECT_FALSE(tasks.step().value());
  // Task 1 starts at 2026-03-05 02:00 UTC.
  EXPECT_EQ(today + 10 * kHour, 1772676000000);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM task_participant"), 0);
}

TEST(SeedDemoData, NeverSeedsAWorkspaceThatHadAMember) {
  TempStore db;
  auto conn = db.write();
  // The one member is already marked deleted, yet its row still blocks seeding: what counts is
  // that a member ever existed.
  ASSERT_TRUE(conn->exec(
      "INSERT INTO member (id, display_name, kind, created_at, deleted_at) VALUES ('m', 'M', 'human', 1, 2);"));
  EXPECT_FALSE(seed_demo_data(conn, 480).value());
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM member"), 1);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM task"), 0);
}

TEST(SeedDemoData, SecondRunWritesNothing) {
  TempStore db;
  auto conn = db.write();
  ASSERT_TRUE(seed_demo_data(conn, 480).value());
  EXPECT_FALSE(seed_demo_data(conn, 480).value());
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM member"), 3);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM task"), 9);
}

TEST(SeedDemoData, FailureHalfWayLeavesNothingSoTheNextStartTriesAgain) {
  TempStore db;
  auto conn = db.write();
  // Stands in for any failure after the members are written.
  ASSERT_TRUE(conn->exec("CREATE TEMP TRIGGER fail_meeting BEFORE INSERT ON task"
                         " WHEN NEW.kind = 'meeting' BEGIN SELECT RAISE(ABORT, 'disk trouble'); END;"));
  // The meeting is the fifth task, so three members and four tasks are in place when the trigger
  // fires. RAISE(ABORT) undoes the failing statement alone; the earlier rows vanish because
  // seeding rolls its transaction back.
  auto seeded = seed_demo_data(conn, 480);
  ASSERT_FALSE(seeded);
  EXPECT_EQ(seeded.error().full_text(), "插入任务失败: disk trouble");
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM member"), 0);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM task"), 0);

  ASSERT_TRUE(conn->exec("DROP TRIGGER fail_meeting;"));
  // With no member row left behind, the same connection can seed in full.
  EXPECT_TRUE(seed_demo_data(conn, 480).value());
}

}  // namespace
}  // namespace tamrisk::store
