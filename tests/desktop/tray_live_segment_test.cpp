/*
 * Stores activities in a temporary database with its clock fixed at 14:35, then checks which one
 * the tray shows. The store is read again after each insert, so the expected text moves from
 * nothing, to the next activity, to the running one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "desktop/live_segment.h"
#include "domain/clock.h"
#include "domain/ids.h"
#include "store/tasks.h"
#include "support/test_store.h"
#include "support/local_zone.h"

namespace tamrisk::main {
namespace {

constexpr int64_t kMinute = 60'000;
constexpr int64_t kLocalMidnight = 1'772'640'000'000;  // 2026-03-05 00:00 at UTC+8
constexpr int64_t t(int hour, int minute) { return kLocalMidnight + (hour * 60 + minute) * kMinute; }

void insert(pool::PooledConn& conn, int64_t start, int64_t end, bool all_day = false) {
  domain::Task task;
  task.id = domain::new_id();
  task.title = "活动";
  task.start_at = start;
  task.end_at = end;
  task.all_day = all_day;
  ASSERT_TRUE(tasks::insert(conn, task)) << "insert";
}

class TrayLiveSegment : public ::testing::Test {
 protected:
  // POSIX zone texts count west as positive, so "-8" means eight hours east of UTC.
  tamrisk::testing::LocalZone zone_{"CST-8"};
};

TEST_F(TrayLiveSegment, ReadsTheRunningOrNextTimedActivityFromTheStore) {
  testing::TempStore db(domain::Clock::fixed(t(14, 35)));
  EXPECT_EQ(tray_live_segment(db.store), std::nullopt);

  {
    // The scope gives the write connection back before the store is read.
    auto conn = db.write();
    insert(conn, t(0, 0), t(23, 59), /*all_day=*/true);  // never the live one
    insert(conn, t(16, 30), t(17, 0));
  }
  EXPECT_EQ(tray_live_segment(db.store), (LiveSegment{"1 小时 55 分钟后开始", "▍ 16:30 ·"}));

  {
    auto conn = db.write();
    insert(conn, t(14, 0), t(15, 0));
  }
  // The running activity takes precedence over the one at 16:30, and the text now counts to its
  // end: 15:00 − 14:35 = 25 minutes.
  EXPECT_EQ(tray_live_segment(db.store), (LiveSegment{"25 分钟后结束", "▍ 14:00 ·"}));
}

}  // namespace
}  // namespace tamrisk::main
