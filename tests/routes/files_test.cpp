// Files of a task: uploads, versions, content, the limits and the work folder.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "routes/files.h"
#include "server/messages.h"
#include "store/blob.h"
#include "store/files.h"
#include "store/pool.h"
#include "support/error_text.h"
#include "support/file_bytes.h"
#include "support/sync_instance.h"
#include "support/test_server.h"

namespace tamrisk::testing {
namespace {

// Binary gigabyte, 2 to the 30th. The refusal texts count in the same unit, so 2 * kGiB prints as
// "2.0 GB".
constexpr uint64_t kGiB = 1'073'741'824ull;
constexpr uint64_t kMiB = 1'048'576ull;

// Holds one instance with the task t1 already stored. The tests reach the routes in three ways:
// through the fixture's router with the owner's token, by calling a route function directly when
// storage or the opener must be replaced, and over a real socket. All three use the same state in
// here.fx, so what one way stores the others can read back.
class Files : public ::testing::Test {
 protected:
  Files() { here.add_task(sync_task("t1", "task", domain::Clock::system().now_ms())); }

  // The name goes into the query as it stands, so a caller must percent-encode it; that is how a
  // test can send leading and trailing blanks.
  server::Response upload(const std::string& name, const std::string& bytes,
                          const std::string& task = "t1") {
    server::Headers headers;
    headers.set("Authorization", "Bearer " + here.owner_token);
    headers.set("Content-Type", "application/octet-stream");
    return here.fx.call_untyped("POST", "/api/tasks/" + task + "/files?name=" + name, bytes, {},
                                std::move(headers));
  }
  // Only composes the path and creates nothing, so a test can also use it to check that the folder
  // does not exist.
  std::filesystem::path work(const std::string& task = "t1") {
    return here.fx.db.data_dir / "work" / task;
  }

  SyncInstance here;
};

TEST_F(Files, UploadsKeepDistinctContentsNewestFirst) {
  // The note was not given in the query, and comes back as an empty string rather than null.
  json::Value first = here.ok(upload("a.txt", "one"));
  EXPECT_EQ(first.find("size")->integer(), 3);
  EXPECT_EQ(first.find("note")->as_string(), "");
  // Bytes equal to the newest version add no version and answer null. The count of 2 below
  // confirms it: three uploads, two versions.
  EXPECT_TRUE(here.ok(upload("a.txt", "one")).is_null());
  here.ok(upload("%20a.txt%20", "two"));  // the same file under a trimmed name
  json::Value list = here.ok(here.get("/api/tasks/t1/files"));
  ASSERT_EQ(list.as_array().size(), 1u);
  const json::Value& file = list.as_array()[0];
  EXPECT_EQ(file.find("versionCount")->integer(), 2);
  // Both contents are three bytes long, so the size cannot tell which version is the latest; the
  // hash of the first listed version does.
  EXPECT_EQ(file.find("latestSize")->integer(), 3);
  json::Value versions =
      here.ok(here.get("/api/files/" + file.find("id")->as_string() + "/versions"));
  ASSERT_EQ(versions.as_array().size(), 2u);
  EXPECT_EQ(versions.as_array()[0].find("blobHash")->as_string(), files::sha256_hex("two"));
  // An unknown file id gives an empty list, not a 404, unlike an unknown version id asked for its
  // content.
  EXPECT_EQ(here.get("/api/files/nope/versions").body, "[]");
}

TEST_F(Files, Refusals) {
  // The name decodes to two blanks and is empty once trimmed. A blank name answers 500, while a
  // request with no name parameter at all answers 400 further down.
  auto blank = upload("%20%20", "x");
  EXPECT_EQ(blank.status, 500);
  EXPECT_EQ(blank.body, R"({"error":"文件名不能为空"})");
  auto missing_task = upload("a", "x", "nope");
  EXPECT_EQ(missing_task.status, 404);
  EXPECT_EQ(missing_task.body, R"({"error":"任务不存在：nope"})");
  auto no_name = here.post("/api/tasks/t1/files", "x");
  EXPECT_EQ(no_name.status, 400);
  auto no_version = here.get("/api/files/versions/nope/content");
  EXPECT_EQ(no_version.status, 404);
  EXPECT_EQ(no_version.body, R"({"error":"没有这一版：nope"})");
}

TEST(UploadLimits, InTheirOrderAtTheirEdges) {
  // task and workspace are the bytes already stored, size is what the upload would add, and free
  // is the room on the disk, with nullopt when it could not be found out.
  struct Case {
    uint64_t task, workspace;
    std::optional<uint64_t> free;
    uint64_t size;
    int status;  // 0: accepted
    std::string message;
  };
  // Enough room that the disk check cannot decide the rows that test the task and workspace
  // limits.
  const uint64_t roomy = 100 * kGiB;
  // Reaching a limit exactly is accepted: 2 GiB - 10 plus 10 passes, plus 11 does not. The texts
  // give the usage before the upload, so 1.25 GiB prints as 1.2. With UINT64_MAX stored, a plain
  // sum with 1 would wrap to 0 and pass. When both limits are exceeded the task's text wins. The
  // disk must keep 256 MiB after the upload: 256 MiB + 5 less 5 passes, + 4 less 5 does not.
  // Unknown free space refuses nothing.
  const std::vector<Case> cases = {
      {2 * kGiB - 10, 0, roomy, 10, 0, ""},
      {2 * kGiB - 10, 0, roomy, 11, 413, "这个活动的文件已经有 2.0 GB，上限 2 GB —— 先删掉旧版本再传"},
      {kGiB + kGiB / 4, 0, roomy, kGiB, 413, "这个活动的文件已经有 1.2 GB，上限 2 GB —— 先删掉旧版本再传"},
      {UINT64_MAX, 0, roomy, 1, 413, "这个活动的文件已经有 17179869184.0 GB，上限 2 GB —— 先删掉旧版本再传"},
      {0, 20 * kGiB, roomy, 0, 0, ""},
      {0, 20 * kGiB, roomy, 1, 413, "工作区的文件总量到 20 GB 上限了 —— 先清理旧文件"},
      {2 * kGiB, 20 * kGiB, roomy, 1, 413, "这个活动的文件已经有 2.0 GB，上限 2 GB —— 先删掉旧版本再传"},
      {0, 0, 256 * kMiB + 5, 5, 0, ""},
      {0, 0, 256 * kMiB + 4, 5, 507, "磁盘只剩 256 MB，至少要留 256 MB 余量 —— 先清理磁盘"},
      {0, 0, 100 * kMiB + kMiB / 2, 1, 507, "磁盘只剩 101 MB，至少要留 256 MB 余量 —— 先清理磁盘"},
      {0, 0, std::nullopt, kGiB, 0, ""},
  };
  for (const Case& c : cases) {
    auto refused = routes::check_upload_limits(c.task, c.workspace, c.free, c.size);
    if (c.status == 0) {
      // The message is read only when the expectation fails, that is when a refusal exists, so an
      // empty optional is never dereferenced here.
      EXPECT_FALSE(refused) << refused->message;
      continue;
    }
    // Must be an ASSERT: the lines after it dereference the refusal.
    ASSERT_TRUE(refused) << c.message;
    EXPECT_EQ(refused->status(), c.status);
    EXPECT_EQ(refused->message, c.message);
  }
}

TEST_F(Files, ARefusedUploadStoresNothing) {
  // Starts from the real functions and replaces one at a time, so everything else in the upload
  // runs as usual.
  auto probe = routes::real_storage();
  probe.free_bytes = [](const std::filesystem::path&) { return std::optional<uint64_t>(1); };
  // Built by hand and handed straight to the route function, so the captures must hold what the
  // router would have taken from the path.
  server::Request request;
  request.method = "POST";
  request.query = "name=big.bin";
  request.captures = {{"id", "t1"}};
  request.body = "bytes";
  auto refused = routes::upload_task_file_with(probe, here.fx.state, request);
  EXPECT_EQ(refused.status, 507);
  // Unknown free space gets past the disk check and leaves the decision to the workspace limit: 20
  // GiB used plus the 5 bytes of the body is over 20 GiB.
  probe.free_bytes = [](const std::filesystem::path&) { return std::optional<uint64_t>(); };
  probe.workspace_usage = [](sqlite::Connection&) { return store::Result<int64_t>(20 * kGiB); };
  EXPECT_EQ(routes::upload_task_file_with(probe, here.fx.state, request).status, 413);
  EXPECT_EQ(here.get("/api/tasks/t1/files").body, "[]");
  // The same request passes with the real usage back in place, which shows that the replaced
  // functions caused the refusals and not the request itself.
  probe = routes::real_storage();
  probe.free_bytes = [](const std::filesystem::path&) { return std::optional<uint64_t>(); };
  EXPECT_EQ(routes::upload_task_file_with(probe, here.fx.state, request).status, 200);
}

// A spooled body whose flush failed is never stored: a full disk answers as
// every write does, any other failure in the user's words, neither with the
// server's paths or the system's English.
TEST_F(Files, ASpooledBodyThatDidNotReachTheDiskStoresNothing) {
  const std::filesystem::path file = here.fx.db.dir / "upload-spooled";
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // a request refers to it.
  std::ofstream(file) << "bytes";
  for (const bool full : {false, true}) {
    server::Request request;
    request.method = "POST";
    request.query = "name=spooled.bin";
    request.captures = {{"id", "t1"}};
    request.spooled_body = std::make_shared<server::SpooledBody>(file);
    // Size and hash are set by hand to match the five bytes, so that the failed flush is the one
    // thing wrong with this body.
    request.spooled_body->size = 5;
    request.spooled_body->sha256 = files::sha256_hex("bytes");
    request.spooled_body->release();
    // Captures by reference, which holds because the upload below runs while this round's full and
    // the outer file are still alive.
    request.spooled_body->flush = [&] {
      return std::optional<server::SpoolFailure>({file.string() + ": Input/output error", full});
    };
    auto refused = routes::upload_task_file_with(routes::real_storage(), here.fx.state, request);
    EXPECT_EQ(refused.status, full ? 507 : 500);
    EXPECT_EQ(error_of(refused), full ? messages::kDiskFull : messages::kUploadNotWritten);
  }
  EXPECT_EQ(here.get("/api/tasks/t1/files").body, "[]");
}

TEST_F(Files, WorkFolderFollowsUploadsOnceOpenedAndKeepsLocalEdits) {
  here.ok(upload("notes.txt", "v1"));
  // An upload alone creates no work folder; it first appears when the task's folder is opened.
  EXPECT_FALSE(std::filesystem::exists(work()));
  std::vector<std::string> opened;
  // Takes the place of the system's file manager: it records the directory it was asked to open
  // and reports success.
  routes::LinkOpener opener = [&](const std::string& dir) -> std::expected<void, std::string> {
    opened.push_back(dir);
    return {};
  };
  server::Request request;
  request.captures = {{"id", "t1"}};
  json::Value answer = here.ok(routes::open_task_dir_with(opener, here.fx.state, request));
  EXPECT_EQ(answer.find("synced")->integer(), 1);
  EXPECT_EQ(answer.find("ok")->as_bool(), true);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], answer.find("dir")->as_string());
  EXPECT_EQ(file_bytes(work() / "notes.txt"), "v1");
  // The copy is already up to date, so opening again synchronises nothing and answers 0, where the
  // first opening answered 1.
  EXPECT_EQ(here.ok(routes::open_task_dir_with(opener, here.fx.state, request))
                .find("synced")->integer(), 0);

  // From here on the folder exists, and each upload refreshes the copy by itself without another
  // opening.
  here.ok(upload("notes.txt", "v2"));
  EXPECT_EQ(file_bytes(work() / "notes.txt"), "v2");
  // The copy now differs from the last synchronised version, v2. The upload of v3 still succeeds
  // but must leave this file alone, or the user's edit would be lost.
  std::ofstream(work() / "notes.txt", std::ios::trunc) << "my own edit";
  here.ok(upload("notes.txt", "v3"));
  EXPECT_EQ(file_bytes(work() / "notes.txt"), "my own edit");

  routes::LinkOpener broken = [](const std::string&) -> std::expected<void, std::string> {
    return std::unexpected("no file manager");
  };
  auto failed = routes::open_task_dir_with(broken, here.fx.state, request);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"打开目录失败：no file manager"})");
}

TEST_F(Files, OpenDirRefusesIdsThatAreNoFolderName) {
  // The dot makes this id unfit as a folder name, although a task may carry it.
  here.add_task(sync_task("bad.id", "x", domain::Clock::system().now_ms()));
  server::Request request;
  request.captures = {{"id", "bad.id"}};
  int calls = 0;
  routes::LinkOpener opener = [&](const std::string&) -> std::expected<void, std::string> {
    ++calls;
    return {};
  };
  auto refused = routes::open_task_dir_with(opener, here.fx.state, request);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"({"error":"活动 id 不合法：bad.id"})");
  // The id is checked before the opener is reached, so no path built from it is ever opened.
  EXPECT_EQ(calls, 0);
  // Its uploads are stored all the same, without a work copy.
  here.ok(upload("a", "x", "bad.id"));
}

TEST_F(Files, ContentComesByteExactOverTheWireWithTheLayersCacheHeader) {
  std::string bytes;
  // Since 7 is odd, i * 7 cut to a byte runs through all 256 values, zero bytes and line breaks
  // included, so any handling of the content as text would show.
  for (int i = 0; i < 300'000; ++i) bytes += static_cast<char>(i * 7);
  json::Value version = here.ok(upload("blob.bin", bytes));
  const std::string id = version.find("id")->as_string();
  TestServer server(lib::build_router(here.fx.state, here.fx.db.dir / "web"));
  Client client(server.port());
  auto answer = client.request(get("/api/files/versions/" + id + "/content",
                                   "Authorization: Bearer " + here.owner_token + "\r\n"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("content-type"), "application/octet-stream");
  EXPECT_EQ(answer.header("cache-control"), "no-store, must-revalidate");
  // Compared inside EXPECT_TRUE so that a failure does not print 300,000 raw bytes.
  EXPECT_TRUE(answer.body == bytes);

  // With every read connection borrowed the download waits for one rather
  // than failing, and comes whole once one is given back.
  {
    // Owns the borrowed connections; the loop goes on until the pool has none idle, and clear()
    // gives them all back.
    std::vector<pool::PooledConn> held;
    while (pool::pool_stats(*here.fx.db.store.read).idle > 0) held.push_back(here.fx.db.read());
    Client waiting(server.port());
    ASSERT_TRUE(waiting.send(get("/api/files/versions/" + id + "/content",
                                 "Authorization: Bearer " + here.owner_token + "\r\n")));
    // Gives the server time to take up the request while nothing is idle. Without the pause the
    // connections could be back before the download needed one, and the wait would go untested.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    held.clear();
    auto waited = waiting.read();
    EXPECT_EQ(waited.status, 200) << waited.body;
    EXPECT_TRUE(waited.body == bytes);
  }

  // A blob cut short on disk is an error, never a short answer.
  auto path = *files::blob_path(here.fx.db.data_dir, version.find("blobHash")->as_string());
  // Resizing needs write permission on the file, so it is added first.
  std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  std::filesystem::resize_file(path, 10);
  auto cut = client.request(get("/api/files/versions/" + id + "/content",
                                "Authorization: Bearer " + here.owner_token + "\r\n"));
  EXPECT_EQ(cut.status, 500);
  EXPECT_NE(cut.body.find("大小不符：库里 300000，磁盘 10"), std::string::npos) << cut.body;
  // A blob that is gone altogether answers 404, while one of the wrong size answers 500.
  std::filesystem::remove(path);
  auto gone = client.request(get("/api/files/versions/" + id + "/content",
                                 "Authorization: Bearer " + here.owner_token + "\r\n"));
  EXPECT_EQ(gone.status, 404);
}

TEST_F(Files, AnUploadOverTheLimitIsRefusedBeforeItsBodyIsSent) {
  // The length declared below, 536870913, is one byte more than 512 MiB.
  TestServer server(lib::build_router(here.fx.state, here.fx.db.dir / "web"));
  Client client(server.port());
  // Only the header goes out: the answer must come without any body bytes.
  auto answer = client.request("POST /api/tasks/t1/files?name=huge HTTP/1.1\r\nHost: t\r\n"
                               "Authorization: Bearer " + here.owner_token +
                               "\r\nContent-Length: 536870913\r\n\r\n");
  EXPECT_EQ(answer.status, 413);
  EXPECT_EQ(here.get("/api/tasks/t1/files").body, "[]");
}

TEST_F(Files, UploadsOverTheWireAreSpooledAndTakenOverWithoutLeftovers) {
  TestServer server(lib::build_router(here.fx.state, here.fx.db.dir / "web"));
  const std::string auth = "Authorization: Bearer " + here.owner_token + "\r\n";
  const std::string bytes(200'000, 'q');
  Client client(server.port());
  auto stored = client.request(
      with_body("POST", "/api/tasks/t1/files?name=big.bin&note=first", bytes, "", auth));
  ASSERT_EQ(stored.status, 200) << stored.body;
  json::Value version = json::parse(stored.body).value();
  EXPECT_EQ(version.find("size")->integer(), 200'000);
  EXPECT_EQ(version.find("blobHash")->as_string(), files::sha256_hex(bytes));
  EXPECT_EQ(file_bytes(*files::blob_path(here.fx.db.data_dir, files::sha256_hex(bytes))), bytes);
  // The same bytes again are received in full but add no version, so the answer is null.
  auto unchanged = client.request(with_body("POST", "/api/tasks/t1/files?name=big.bin", bytes, "", auth));
  EXPECT_EQ(unchanged.body, "null");
  auto missing = client.request(with_body("POST", "/api/tasks/nope/files?name=x", bytes, "", auth));
  EXPECT_EQ(missing.status, 404);
  // The three uploads ended differently: stored, unchanged and refused. None may leave its spooled
  // file behind. is_empty throws if the folder is missing, so this also shows that it exists.
  const auto spool = here.fx.db.data_dir / "uploads";
  EXPECT_TRUE(std::filesystem::is_empty(spool));
}

}  // namespace
}  // namespace tamrisk::testing
