// A write that meets a full disk: SQLite's own "database or disk is full",
// reached by capping the database's pages on the one write connection (the
// disk seen from SQLite), answers 507 with the Chinese text, and keeps every
// earlier write; the same write goes through once there is room again.
#include <gtest/gtest.h>

#include "api/sync_pack.h"
#include "json/writer.h"
#include "server/messages.h"
#include "support/error_text.h"
#include "support/sync_instance.h"
#include "support/task_api.h"
#include "support/test_sql.h"

namespace tamrisk::testing {
namespace {

// No page beyond those the database has now: as if the disk had just filled.
void fill_the_disk(TempStore& db) {
  auto conn = db.write();
  const int64_t pages = scalar_i64(conn, "PRAGMA page_count");
  ASSERT_TRUE(conn.conn().exec(("PRAGMA max_page_count = " + std::to_string(pages)).c_str()));
}

void make_room(TempStore& db) {
  auto conn = db.write();
  ASSERT_TRUE(conn.conn().exec("PRAGMA max_page_count = 1073741823"));
}

TEST(FullDisk, AWriteAnswers507InChineseAndLosesNothing) {
  TaskApi api;
  ASSERT_EQ(api.call("POST", "/api/tasks", R"({"title":"before"})", api.alice).status, 200);
  fill_the_disk(api.db);
  // Far more than the free room of the database's last pages.
  const std::string body = R"({"title":"after","note":")" + std::string(256 * 1024, 'n') + "\"}";
  auto refused = api.call("POST", "/api/tasks", body, api.alice);
  EXPECT_EQ(refused.status, 507);
  EXPECT_EQ(TaskApi::error_of(refused), messages::kDiskFull);
  EXPECT_EQ(TaskApi::titles_of(api.call("GET", "/api/tasks", {}, api.alice)),
            std::vector<std::string>{"before"});

  make_room(api.db);
  EXPECT_EQ(api.call("POST", "/api/tasks", body, api.alice).status, 200);
  auto titles = TaskApi::titles_of(api.call("GET", "/api/tasks", {}, api.alice));
  std::ranges::sort(titles);
  EXPECT_EQ(titles, (std::vector<std::string>{"after", "before"}));
}

// The writes that do not go through the task rules: the merge of a carried
// pack, and a mail reply the simulator stores.
TEST(FullDisk, EveryKindOfWriteAnswers507InChinese) {
  const std::string note(256 * 1024, 'n');
  {
    SyncInstance here;
    domain::Task task = sync_task("carried", "carried", 1'780'000'000'000);
    task.note = note;
    api::SyncPack pack{{task}, {}, {}};
    json::Value value = json::to_value(pack);
    fill_the_disk(here.fx.db);
    auto refused = here.post("/api/sync/import", json::to_text(value));
    EXPECT_EQ(refused.status, 507) << refused.body;
    EXPECT_EQ(error_of(refused), messages::kDiskFull);
    make_room(here.fx.db);
    EXPECT_EQ(here.post("/api/sync/import", json::to_text(value)).status, 200);
  }
  {
    ApiFixture api([](std::string_view name) -> std::optional<std::string> {
      if (name == "TAMRISK_MAIL_SIM") return "1";
      return std::nullopt;
    });
    const std::string owner = api.sign_up("owner@example.com", true);
    const std::string body = R"({"subject":"Re: 邀请","body":")" + note + "\"}";
    fill_the_disk(api.db);
    auto refused = api.call("POST", "/api/mail/simulate", body, owner);
    EXPECT_EQ(refused.status, 507) << refused.body.substr(0, 200);
    EXPECT_EQ(error_of(refused), messages::kDiskFull);
    auto conn = api.db.read();
    EXPECT_EQ(scalar_i64(conn, "SELECT count(*) FROM mail_reply"), 0);
  }
}

}  // namespace
}  // namespace tamrisk::testing
