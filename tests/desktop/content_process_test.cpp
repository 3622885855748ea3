// Documents and files through the real program: a headless run on
// 127.0.0.1, spoken to over plain sockets, its database read beside it.
#include <gtest/gtest.h>

#include <fstream>

#include "json/reader.h"
#include "process_support.h"
#include "store/sqlite.h"

using namespace process_test;

namespace {

// A plain copy of the reply, with its head kept as one string so that tests can search it for
// header values.
struct Answer {
  int status = 0;
  std::string headers;
  std::string body;
};

// Sends no token. These tests never bootstrap an account, and the routes they use answer without a
// session in that state. The Content-Type header is left out when none is given.
Answer exchange(const std::string& address, const std::string& method, const std::string& path,
                const std::string& body = {}, const std::string& content_type = {}) {
  std::vector<std::string> headers;
  if (!content_type.empty()) headers.push_back("Content-Type: " + content_type);
  auto reply = tamrisk::testing::http_call(address, method, path, body, headers);
  return Answer{reply.status, std::move(reply.head), std::move(reply.body)};
}

// The failure text includes the status, which tells a refused request from a malformed body.
tamrisk::json::Value json_of(const Answer& answer) {
  auto value = tamrisk::json::parse(answer.body);
  EXPECT_TRUE(value) << answer.status << " " << answer.body;
  return value ? *value : tamrisk::json::Value();
}

// A live task of the run's (demo-seeded) workspace.
std::string some_task_id(const fs::path& db) {
  // Opened read-only, since the program has the same file open. A failed open, a failed prepare
  // and a table with no live task all give an empty string, which makes SetUp insert a task.
  auto conn = tamrisk::sqlite::Connection::open(db.string(), SQLITE_OPEN_READONLY);
  if (!conn) return {};
  auto row = tamrisk::sqlite::Statement::prepare(
      *conn, "SELECT id FROM task WHERE deleted_at IS NULL ORDER BY created_at LIMIT 1");
  if (!row || !*row->step()) return {};
  return row->get_text(0).value_or("");
}

class ContentProcess : public ::testing::Test {
 protected:
  // Leaves task holding the id of a live task, whether found or inserted, because the paths in
  // both tests are built from it.
  void SetUp() override {
    run.start_and_wait();
    address = run.bound_address();
    ASSERT_FALSE(address.empty()) << run.log();
    task = some_task_id(run.data() / "tamrisk.db");
    if (task.empty()) {
      // No demo data: make a task the plain way, through the database.
      auto conn = tamrisk::sqlite::Connection::open((run.data() / "tamrisk.db").string(),
                                                    SQLITE_OPEN_READWRITE);
      ASSERT_TRUE(conn);
      // Written straight into the running program's database. The id is fixed, so it can be used
      // below without reading the row back.
      ASSERT_TRUE(conn->exec("INSERT INTO task (id, title, created_at, updated_at) "
                             "VALUES ('content-task', 'content', 1, 1)"));
      task = "content-task";
    }
  }

  ProgramRun run;
  std::string address;
  std::string task;
};

// Walks a document through create, create again, save, save unchanged and save changed, then reads
// the oldest version back.
TEST_F(ContentProcess, DocumentsKeepEveryVersion) {
  auto doc = json_of(exchange(address, "POST", "/api/tasks/" + task + "/docs",
                              R"({"name":" 说明 "})", "application/json"));
  const std::string id = doc.find("id")->as_string();
  // The first name has a space on each side and this one has none, yet both give the same id:
  // names are trimmed, and a name already on the task returns its document.
  auto again = json_of(exchange(address, "POST", "/api/tasks/" + task + "/docs",
                                R"({"name":"说明"})", "application/json"));
  EXPECT_EQ(again.find("id")->as_string(), id);
  const std::string versions = "/api/docs/" + id + "/versions";
  auto first = json_of(exchange(address, "POST", versions, R"({"text":"one"})", "application/json"));
  // Saving the text the document already has answers null and adds no version. That is why the
  // list below holds 2 entries after three saves.
  EXPECT_EQ(exchange(address, "POST", versions, R"({"text":"one"})", "application/json").body, "null");
  exchange(address, "POST", versions, R"({"text":"two"})", "application/json");
  auto list = json_of(exchange(address, "GET", versions));
  ASSERT_EQ(list.as_array().size(), 2u);
  // Read after "two" was saved, so it shows that a later save leaves the earlier text as it was.
  auto content = json_of(exchange(
      address, "GET", "/api/doc-versions/" + first.find("id")->as_string() + "/content"));
  EXPECT_EQ(content.find("text")->as_string(), "one");
}

TEST_F(ContentProcess, FilesUploadDownloadAndTheWatchedWorkFolder) {
  std::string bytes;
  // As 31 is odd, the low byte runs through all 256 values before it repeats: 0, 31, 62 and so on.
  // Zero bytes and line ends are among them, so any handling of the body as text would show.
  for (int i = 0; i < 1'000'000; ++i) bytes += static_cast<char>((i * 31) & 0xff);
  const std::string upload = "/api/tasks/" + task + "/files?name=data.bin";
  auto version = json_of(exchange(address, "POST", upload, bytes, "application/octet-stream"));
  EXPECT_EQ(exchange(address, "POST", upload, bytes, "application/octet-stream").body, "null");
  // The name in the path is the same, so this becomes a second version of data.bin and not a
  // second file.
  exchange(address, "POST", upload, "second", "application/octet-stream");
  auto files = json_of(exchange(address, "GET", "/api/tasks/" + task + "/files"));
  ASSERT_EQ(files.as_array().size(), 1u);
  const std::string file_id = files.as_array()[0].find("id")->as_string();
  auto versions = json_of(exchange(address, "GET", "/api/files/" + file_id + "/versions"));
  ASSERT_EQ(versions.as_array().size(), 2u);
  // The 6 is the length of "second", the later upload.
  EXPECT_EQ(versions.as_array()[0].find("size")->integer(), 6) << "newest first";
  // Asks for the first upload by its own version id, though a newer version exists by now.
  auto content = exchange(address, "GET",
                          "/api/files/versions/" + version.find("id")->as_string() + "/content");
  EXPECT_EQ(content.status, 200);
  EXPECT_TRUE(content.body == bytes);
  EXPECT_NE(content.headers.find("no-store, must-revalidate"), std::string::npos) << content.headers;
  EXPECT_NE(content.headers.find("application/octet-stream"), std::string::npos);

  // A file the user saves into the task's work folder becomes a version.
  ASSERT_TRUE(run.wait_for_watcher()) << run.log();
  // The folder and file are made once the watcher is known to be running, so the save happens
  // under its eyes.
  fs::create_directories(run.data() / "work" / task);
  // The stream is a temporary, so it is closed and the text written out at the end of this
  // statement, before the polling starts.
  std::ofstream(run.data() / "work" / task / "hello.txt") << "saved by hand";
  bool seen = false;
  // The version appears some time after the save, so the list is asked for every 100 ms until the
  // name shows or the time is up. The steady clock keeps the limit right if the system time
  // changes.
  auto deadline = std::chrono::steady_clock::now() + give_up_after;
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    auto listed = exchange(address, "GET", "/api/tasks/" + task + "/files");
    seen = listed.body.find("\"hello.txt\"") != std::string::npos;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(seen) << run.log();
}

}  // namespace
