// The SQLite store keeps bodies of a mebibyte and more in files beside its
// database (the folder "packs"): a file goes with the entry that names it,
// a start removes the files no entry names (a crash between the file and
// its commit leaves one), and a store made before bodies were filed is
// served as it was.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "domain/hex.h"
#include "platform/fs.h"
#include "relay_service.h"
#include "relay_support.h"
#include "support/http_client.h"

namespace tamrisk::testing {
namespace {

using relay_service::PutOutcome;
using relay_service::RelayStore;

// Above and below the size from which a body is filed.
const std::string kLarge(2 * 1024 * 1024, 'L');
const std::string kSmall(64 * 1024, 's');

class FiledBodies : public ::testing::Test {
 protected:
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  std::unique_ptr<RelayStore> open() {
    auto store = relay_service::open_sqlite_store(folder_.string(), {});
    EXPECT_TRUE(store) << (store ? "" : store.error());
    return store ? std::move(*store) : nullptr;
  }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_ / "packs"))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder_ = make_temp_folder("relay-files");
};

std::string body_of(RelayStore& store, const std::string& group, const std::string& device) {
  auto entries = store.entries(group, 0, "");
  if (!entries) return "<failed: " + entries.error() + ">";
  for (const auto& entry : entries->entries)
    if (entry.device == device) return std::string(entry.bytes());
  return "<none>";
}

TEST_F(FiledBodies, AFileLivesExactlyAsLongAsItsEntry) {
  auto store = open();
  ASSERT_TRUE(store);
  struct Step {
    const char* group;
    const char* device;
    const std::string* body;
    size_t files_then;
  };
  const Step steps[] = {
      {"g", "a", &kLarge, 1},
      {"g", "b", &kLarge, 2},
      {"g", "a", &kLarge, 2},  // a's older file goes with its entry
      {"g", "a", &kSmall, 1},
      {"g", "a", &kLarge, 2},
      {"h", "a", &kSmall, 2},
  };
  for (const Step& step : steps) {
    ASSERT_EQ(put(*store, step.group, step.device, *step.body).value(), PutOutcome::Stored);
    EXPECT_EQ(files().size(), step.files_then) << step.group << "/" << step.device;
    const std::string body = body_of(*store, step.group, step.device);
    EXPECT_TRUE(body == *step.body) << step.group << "/" << step.device << ": "
                                    << body.substr(0, 100) << " (" << body.size() << " bytes)";
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(store->expire_idle(std::chrono::milliseconds(1)).value(), 2);
  EXPECT_TRUE(files().empty());
}

TEST_F(FiledBodies, ARefusedPutLeavesNoFile) {
  relay_service::RelayLimits limits;
  limits.max_group_bytes = kLarge.size() + 10;
  auto store = relay_service::open_sqlite_store(folder_.string(), limits);
  ASSERT_TRUE(store);
  ASSERT_EQ(put(**store, "g", "a", kLarge).value(), PutOutcome::Stored);
  EXPECT_EQ(put(**store, "g", "b", kLarge).value(), PutOutcome::GroupFull);
  EXPECT_EQ(files().size(), 1u);
}

TEST_F(FiledBodies, AStartRemovesThePackFilesNoEntryNames) {
  std::vector<std::string> kept;
  {
    auto store = open();
    ASSERT_TRUE(store);
    ASSERT_EQ(put(*store, "g", "a", kLarge).value(), PutOutcome::Stored);
    kept = files();
  }
  ASSERT_EQ(kept.size(), 1u);
  for (const char* name : {"0123456789abcdef.pack", "half-written.pack", "notes.txt"})
    ASSERT_FALSE(platform::fs::write_file(folder_ / "packs" / name, "left behind", false));
  auto again = open();
  ASSERT_TRUE(again);
  kept.push_back("notes.txt");  // not the store's to remove
  EXPECT_EQ(files(), kept);
  EXPECT_TRUE(body_of(*again, "g", "a") == kLarge);
}

// relay.db as stores made before bodies were filed left it: no file column.
TEST_F(FiledBodies, AStoreWithoutTheFileColumnIsServedAsItWas) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder_ / "relay.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA journal_mode = WAL;"
                         "CREATE TABLE relay_group (id TEXT PRIMARY KEY, bytes INTEGER NOT NULL,"
                         " last_receipt INTEGER NOT NULL, used_at INTEGER NOT NULL);"
                         "CREATE TABLE relay_entry (seq INTEGER PRIMARY KEY AUTOINCREMENT,"
                         " group_id TEXT NOT NULL, device TEXT NOT NULL,"
                         " received_at INTEGER NOT NULL, size INTEGER NOT NULL, body BLOB NOT NULL);"
                         "CREATE INDEX relay_entry_group ON relay_entry (group_id, received_at);"
                         "INSERT INTO relay_group VALUES ('g', 3, 5, 9000000000000);"
                         "INSERT INTO relay_entry (group_id, device, received_at, size, body)"
                         " VALUES ('g', 'old', 5, 3, X'6f6c64');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(body_of(*store, "g", "old"), "old");
  ASSERT_EQ(put(*store, "g", "new", kLarge).value(), PutOutcome::Stored);
  EXPECT_EQ(body_of(*store, "g", "old"), "old");
  EXPECT_TRUE(body_of(*store, "g", "new") == kLarge);
}

// Whenever the kill lands (receiving, writing the file, committing,
// removing the older file), the restarted relay serves one of the bodies
// the device sent, and holds a file for it alone.
TEST_F(FiledBodies, AKilledPutLeavesOneBodyAndOneFile) {
  const std::vector<std::string> options = {"--data", folder_.string()};
  const TestDevice device;
  const std::string path = "/g/grp/" + device.id();
  std::vector<std::string> bodies;
  for (char c : std::string("abcdefgh")) bodies.push_back(device.envelope_of_size(kLarge.size() / 2, c));
  {
    RelayRun first(options);
    ASSERT_TRUE(first.start()) << first.log();
    ASSERT_EQ(http_call(first.address(), "PUT", path, bodies[0], {}).status, 200);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      for (size_t i = 1; !stop && i < bodies.size(); ++i)
        http_call(first.address(), "PUT", path, bodies[i], {});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    first.kill(SIGKILL);
    stop = true;
    writer.join();
  }
  RelayRun second(options);
  ASSERT_TRUE(second.start()) << second.log();
  auto store_files = files();
  EXPECT_EQ(store_files.size(), 1u);
  const HttpReply listing = http_call(second.address(), "GET", "/g/grp?since=0", "", {});
  bool served_one = false;
  for (const std::string& body : bodies)
    served_one = served_one || listing.body.starts_with(R"({"packs":[{"deviceId":")" + device.id() +
                                                        R"(","hex":")" + domain::to_hex(body) +
                                                        R"("}],"cursor":)");
  EXPECT_TRUE(served_one) << listing.body.substr(0, 200);
}

}  // namespace
}  // namespace tamrisk::testing
