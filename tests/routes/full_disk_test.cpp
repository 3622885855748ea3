// A write that meets a full disk: SQLite's own "database or disk is full",
// reached by capping the database's pages on the one write connection (the
// disk seen from SQLite), answers 507 with the Chinese text, and keeps every
// earlier write; the same write goes through once there is room again.
#include <gtest/gtest.h>

#include "server/messages.h"
#include "support/task_api.h"
#include "support/test_sql.h"

namespace tamrisk::testing {
namespace {

// No page beyond those the database has now: as if the disk had just filled.
void fill_the_disk(TaskApi& api) {
  auto conn = api.db.write();
  const int64_t pages = scalar_i64(conn, "PRAGMA page_count");
  ASSERT_TRUE(conn.conn().exec(("PRAGMA max_page_count = " + std::to_string(pages)).c_str()));
}

void make_room(TaskApi& api) {
  auto conn = api.db.write();
  ASSERT_TRUE(conn.conn().exec("PRAGMA max_page_count = 1073741823"));
}

TEST(FullDisk, AWriteAnswers507InChineseAndLosesNothing) {
  TaskApi api;
  ASSERT_EQ(api.call("POST", "/api/tasks", R"({"title":"before"})", api.alice).status, 200);
  fill_the_disk(api);
  // Far more than the free room of the database's last pages.
  const std::string body = R"({"title":"after","note":")" + std::string(256 * 1024, 'n') + "\"}";
  auto refused = api.call("POST", "/api/tasks", body, api.alice);
  EXPECT_EQ(refused.status, 507);
  EXPECT_EQ(TaskApi::error_of(refused), messages::kDiskFull);
  EXPECT_EQ(TaskApi::titles_of(api.call("GET", "/api/tasks", {}, api.alice)),
            std::vector<std::string>{"before"});

  make_room(api);
  EXPECT_EQ(api.call("POST", "/api/tasks", body, api.alice).status, 200);
  auto titles = TaskApi::titles_of(api.call("GET", "/api/tasks", {}, api.alice));
  std::ranges::sort(titles);
  EXPECT_EQ(titles, (std::vector<std::string>{"after", "before"}));
}

}  // namespace
}  // namespace tamrisk::testing
