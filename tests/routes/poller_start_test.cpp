// Building the router starts nothing: the mailbox poller is a start-up step
// of its own, which places its loop among the router's start tasks.
#include <gtest/gtest.h>

#include <filesystem>

#include "routes/route_table.h"
#include "server/router.h"
#include "services/inbox/poller.h"
#include "store/keys.h"
#include "support/test_store.h"

namespace tamrisk::routes {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;

TEST(BuildRouter, LeavesThePollerToItsOwnStartUpStep) {
  testing::TempStore db;
  db.secrets->put("imap.user", "me@x");
  db.secrets->put("imap.pass", "secret");
  LogCapture log;
  server::Router router = lib::build_router(
      server::AppState{db.store, std::make_shared<const fs::path>(db.data_dir), nullptr}, db.dir / "web");
  EXPECT_TRUE(router.start_tasks().empty());
  EXPECT_EQ(log.count("邮件回复已启用："), 0u);

  inbox::start(db.store, db.data_dir, router);
  EXPECT_EQ(router.start_tasks().size(), 1u);
  EXPECT_EQ(log.count("邮件回复已启用："), 1u);
  EXPECT_EQ(log.count("读邮箱失败"), 0u);
}

}  // namespace
}  // namespace tamrisk::routes
