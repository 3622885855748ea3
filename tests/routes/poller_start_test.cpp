#include <gtest/gtest.h>

#include <filesystem>

#include "routes/lib.h"
#include "server/router.h"
#include "store/keys.h"
#include "support/test_store.h"

namespace tamrisk::lib {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;

TEST(BuildRouter, PlacesThePollerAmongTheStartTasksWithoutRunningIt) {
  testing::TempStore db;
  db.secrets->put("imap.user", "me@x");
  db.secrets->put("imap.pass", "secret");
  LogCapture log;
  server::Router router =
      lib::build_router(server::AppState{db.store, std::make_shared<const fs::path>(db.data_dir), nullptr},
                        db.dir / "web");
  ASSERT_EQ(router.start_tasks().size(), 1u);
  EXPECT_EQ(log.count("邮件回复已启用："), 1u);
  EXPECT_EQ(log.count("读邮箱失败"), 0u);

  // Without a data folder there is nowhere to keep the cursor: no poller.
  EXPECT_TRUE(lib::build_router(server::AppState{db.store, nullptr, nullptr}, db.dir / "web")
                  .start_tasks()
                  .empty());
}

}  // namespace
}  // namespace tamrisk::lib
