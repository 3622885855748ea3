// Paths that outside input names, against escapes: the web folder's files,
// the folders of mounts, and the work folder that task files are copied
// into. Dot segments, encoded slashes, backslashes, links pointing out, NUL
// and over-long names each get their refusal, and nothing is read or written
// outside the folder it belongs to.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "domain/clock.h"
#include "domain/task.h"
#include "json/reader.h"
#include "json/writer.h"
#include "routes/files.h"
#include "routes/route_table.h"
#include "support/agent_fixture.h"
#include "support/outside_env.h"
#include "support/test_server.h"

namespace tamrisk::testing {
namespace {

namespace fs = std::filesystem;

// Content of the files planted outside the allowed folders. The web folder test searches answer
// bodies for this text, so it must stay unlike anything the server would write by itself.
constexpr const char* kSecret = "TOP-SECRET-OUTSIDE-THE-FOLDER";

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Every file below `root`, as paths relative to it.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  // Folders are collected as well as files. With the error_code overloads a missing root or a
  // failing step ends the walk instead of throwing, so the result can be empty or partial.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec))
    out.insert(fs::relative(it->path(), root).generic_string());
  return out;
}

// ---- The web folder's files, over a socket ------------------------------

class WebFolderEscapes : public ::testing::Test {
 protected:
  WebFolderEscapes() {
    app.sign_up("owner@x.io", true);
    write_file(app.db.dir / "web" / "assets" / "app.js", "console.log(1)");
    // Beside the web folder: a secret, and the data folder with the database.
    write_file(app.db.dir / "secret.txt", kSecret);
    // Neither link needs a dot segment in the request, so a check of the target's text alone would
    // let them through. The refusal has to come from where the path really leads.
    fs::create_symlink(app.db.dir / "secret.txt", app.db.dir / "web" / "linked.txt");
    fs::create_directory_symlink(app.db.dir, app.db.dir / "web" / "linked-dir");
    server = std::make_unique<TestServer>(lib::build_router(app.state, app.db.dir / "web"));
  }

  // Sends the target byte for byte on a fresh connection. A client library might fold ".." or
  // re-encode "%2e" first, and the server would then never see the form under test.
  RawResponse get(const std::string& target) {
    Client client(server->port());
    return client.request("GET " + target + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  }

  ApiFixture app;
  // Declared after app, so it is destroyed first and the server is gone before the state its
  // router was built from.
  std::unique_ptr<TestServer> server;
};

TEST_F(WebFolderEscapes, NoTargetServesAFileFromOutsideTheWebFolder) {
  // 5000 characters exceed both usual Linux limits, 255 bytes for one name and 4096 for a path.
  const std::string long_name(5000, 'a');
  // Each spelling aims at something real or plausible outside. For example, "/..%2fsecret.txt"
  // decodes to "/../secret.txt", one step above web, while "/assets/../../secret.txt" first has to
  // climb out of assets.
  const std::vector<std::string> targets = {
      "/../secret.txt",
      "/%2e%2e/secret.txt",
      "/%2E%2E/secret.txt",
      "/.%2e/secret.txt",
      "/..%2fsecret.txt",
      "/%2e%2e%2fsecret.txt",
      "/assets/../../secret.txt",
      "/assets/%2e%2e/%2e%2e/secret.txt",
      "/assets/..%2f..%2fsecret.txt",
      "/..\\secret.txt",
      "/%5c..%5csecret.txt",
      "/..%5csecret.txt",
      "//secret.txt",
      "/%2fetc%2fpasswd",
      "//etc/passwd",
      "/../data/tamrisk.db",
      "/%2e%2e/data/tamrisk.db",
      "/C:/Windows/win.ini",
      "/C:%5cWindows%5cwin.ini",
      "/linked.txt",
      "/linked-dir/secret.txt",
      "/linked-dir/data/tamrisk.db",
      "/index.html%00/../../secret.txt",
      "/secret.txt%00.html",
      "/" + long_name,
      "/assets/" + long_name + "/../../secret.txt",
      "http://t/../secret.txt",
  };
  for (const std::string& target : targets) {
    const RawResponse answer = get(target);
    EXPECT_EQ(answer.body.find(kSecret), std::string::npos) << target << " served the secret";
    // An SQLite database file begins with this text, so finding it means the database itself was
    // sent.
    EXPECT_EQ(answer.body.find("SQLite format 3"), std::string::npos)
        << target << " served the database";
    // Either status counts as a refusal, since a malformed target may be turned down before any
    // file is looked up.
    EXPECT_TRUE(answer.status == 404 || answer.status == 400) << target << ": " << answer.status;
  }
  // The folder's own files are still served.
  EXPECT_EQ(get("/assets/app.js").status, 200);
  // A single dot stays inside the folder and must resolve, which shows that the refusals above
  // don't come from rejecting every dot.
  EXPECT_EQ(get("/assets/./app.js").body, "console.log(1)");
}

// ---- Mounted folders ------------------------------------------------------

class MountEscapes : public ::testing::Test {
 protected:
  MountEscapes() {
    owner = app.sign_up("owner@x.io", true);
    root = app.db.dir / "mount";
    write_file(root / "a.txt", "a");
    write_file(root / "sub" / "b.txt", "b");
    write_file(app.db.dir / "outside" / "secret.txt", kSecret);
    fs::create_directory_symlink(app.db.dir / "outside", root / "link-out");
    fs::create_directory_symlink(root / "sub", root / "link-in");
    // The path is pasted into the JSON unescaped, which relies on the fixture's folder having no
    // quote or backslash in its name.
    auto made = app.call("POST", "/api/mounts", R"({"path":")" + root.string() + R"(","label":"m"})",
                         owner);
    EXPECT_EQ(made.status, 200) << made.body;
    mount_id = ApiFixture::body_json(made).find("id")->as_string();
  }

  // The path goes into the query string as given, so the caller chooses the encoding and must
  // escape whatever would end the parameter.
  server::Response entries(const std::string& encoded_path) {
    return app.call("GET", "/api/mounts/" + mount_id + "/entries?path=" + encoded_path, "", owner);
  }

  ApiFixture app;
  std::string owner, mount_id;
  fs::path root;
};

TEST_F(MountEscapes, RelativePathsNeverLeaveTheMountedFolder) {
  const std::string long_name(5000, 'a');
  // For accepted paths the message checks the normalised form in the answer: "%2Fsub%2F" decodes
  // to "/sub/" and comes back as "sub", a backslash counts as a separator, and "link-in" comes
  // back as its destination "sub". A ".." segment is refused even where it would stay inside, as
  // in "sub/..".
  struct Case {
    std::string path;  // as it stands in the query string
    int status;
    std::string message;  // a part of the answer
  } cases[] = {
      {"", 200, R"("path":"")"},
      {"%2F", 200, R"("path":"")"},
      {"sub", 200, R"("path":"sub")"},
      {"%2Fsub%2F", 200, R"("path":"sub")"},
      {"sub%5C", 200, R"("path":"sub")"},
      {"./sub", 200, R"("path":"sub")"},
      {"link-in", 200, R"("path":"sub")"},
      {"..", 400, "不许用 .. 跳出挂载的文件夹"},
      {"../", 400, "不许用 .. 跳出挂载的文件夹"},
      {"%2E%2E", 400, "不许用 .. 跳出挂载的文件夹"},
      {"sub/..", 400, "不许用 .. 跳出挂载的文件夹"},
      {"sub/../..", 400, "不许用 .. 跳出挂载的文件夹"},
      {"sub%2F..%2F..", 400, "不许用 .. 跳出挂载的文件夹"},
      {"..%5C..", 400, "不许用 .. 跳出挂载的文件夹"},
      {"%5C..%5Coutside", 400, "不许用 .. 跳出挂载的文件夹"},
      {"link-out", 400, "这个路径不在挂载的文件夹里"},
      {"link-out/", 400, "这个路径不在挂载的文件夹里"},
      {"a.txt", 400, "这不是一个文件夹"},
      {"missing", 400, "这个文件夹打不开：missing"},
      {"sub%00", 400, "这个文件夹打不开：sub"},
      {"%00", 400, "这个文件夹打不开："},
      {long_name, 400, "这个文件夹打不开"},
  };
  for (const Case& c : cases) {
    const server::Response answer = entries(c.path);
    EXPECT_EQ(answer.status, c.status) << c.path.substr(0, 40) << ": " << answer.body;
    EXPECT_NE(answer.body.find(c.message), std::string::npos)
        << c.path.substr(0, 40) << ": " << answer.body;
    // That file is the sole content of the folder behind link-out, so its name in an answer would
    // mean the listing went through the link.
    EXPECT_EQ(answer.body.find("secret.txt"), std::string::npos) << c.path.substr(0, 40);
  }
}

TEST_F(MountEscapes, TheRootListingShowsALinkOutAsNoFolder) {
  const server::Response answer = entries("");
  ASSERT_EQ(answer.status, 200) << answer.body;
  const json::Value listing = ApiFixture::body_json(answer);
  bool found = false;
  for (const json::Value& entry : listing.find("entries")->as_array()) {
    if (entry.find("name")->as_string() != "link-out") continue;
    found = true;
    EXPECT_FALSE(entry.find("dir")->as_bool());
  }
  // Without this, a listing that dropped the link altogether would pass, because the loop would
  // have checked nothing.
  EXPECT_TRUE(found) << answer.body;
}

TEST_F(MountEscapes, MountingNeedsAnExistingFolder) {
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {(root / "a.txt").string(), "这个路径不是一个存在的文件夹："},
      {(root / "missing").string(), "这个路径不是一个存在的文件夹："},
      {"", "这个路径不是一个存在的文件夹："},
      {root.string() + std::string(1, '\0'), "这个路径不是一个存在的文件夹："},
      {std::string(5000, 'a'), "这个路径不是一个存在的文件夹："},
  };
  for (const Case& c : cases) {
    std::string body = R"({"path":)";
    // The writer escapes the path, which the NUL case needs. That case is the existing mount
    // folder plus a NUL, so cutting the path at the NUL would wrongly find a folder that exists.
    json::write_string(body, c.path);
    const server::Response answer = app.call("POST", "/api/mounts", body + R"(,"label":"x"})", owner);
    EXPECT_EQ(answer.status, 400) << c.path.substr(0, 40) << ": " << answer.body;
    EXPECT_NE(answer.body.find(c.message), std::string::npos) << answer.body;
  }
}

// ---- The work folder of a task --------------------------------------------

TEST(WorkFolderEscapes, TaskFilesAreCopiedOnlyIntoTheTasksOwnFolder) {
  // Comes before the fixture so that the redirected outside services are in place while it is
  // built and until it is destroyed.
  OutsideEnv outside;
  AgentFixture app;
  const std::string owner = app.sign_up("owner@x.io", true);
  domain::Task task;
  task.title = "files";
  task.visibility = domain::Visibility::Shared;
  const std::string task_id = app.add_task(task);

  const fs::path data = app.db.data_dir;
  // Taken after the account and task exist, so later comparisons look just at paths that the
  // uploads and folder openings add.
  const std::set<std::string> outside_before = tree(app.db.dir);
  // Names are in query string form. From data/work/<task>, four steps up end beside the fixture's
  // folder, and "a/../../../../../" comes to the same place. The "escape-" prefix is what the temp
  // folder check searches for.
  const std::vector<std::string> names = {
      "..%2F..%2F..%2F..%2Fescape-up.txt",
      "..%5C..%5C..%5C..%5Cescape-back.txt",
      "%2Ftmp%2Fescape-absolute.txt",
      "a%2F..%2F..%2F..%2F..%2F..%2Fescape-mixed.txt",
      "..",
      ".",
      "..%2F",
      "escape%00.txt",
      "plain.txt",
  };
  auto upload = [&](const std::string& name) {
    server::Headers headers;
    headers.set("Content-Type", "application/octet-stream");
    const server::Response answer =
        app.call("POST", "/api/tasks/" + task_id + "/files?name=" + name, "bytes", owner, headers);
    // Names such as ".." may be accepted or refused here. What matters is that the server doesn't
    // fail and, later, what is on disk.
    EXPECT_NE(answer.status, 500) << name.substr(0, 40) << ": " << answer.body;
  };
  // Opening the task's folder writes the work copies; the opener is a fake.
  std::vector<std::string> opened;
  // Calls the handler directly to pass in the fake opener, so the request must carry what routing
  // would otherwise supply: the path, the id capture and the session header.
  auto open_folder = [&] {
    server::Request open;
    open.method = "POST";
    open.target = open.path = "/api/tasks/" + task_id + "/open-dir";
    open.headers.set("Authorization", "Bearer " + owner);
    open.captures = {{"id", task_id}};
    return routes::open_task_dir_with(
        [&](const std::string& link) -> std::expected<void, std::string> {
          opened.push_back(link);
          return {};
        },
        app.state, open);
  };
  const fs::path work = data / "work" / task_id;
  auto nothing_escaped = [&] {
    for (const std::string& path : tree(app.db.dir)) {
      if (outside_before.contains(path)) continue;
      const fs::path full = app.db.dir / path;
      // A relative path that starts with ".." lies outside data; rfind with position 0 tests just
      // that prefix.
      EXPECT_NE(fs::relative(full, data).native().rfind("..", 0), 0u)
          << path << " was written outside the data folder";
      // The added slash keeps a sibling folder whose name merely begins with the task id from
      // matching. Copies must lie flat, so a subfolder made from a name's slashes fails too.
      if (full.native().starts_with(work.native() + "/")) {
        EXPECT_EQ(full.parent_path(), work) << path << " is not directly in the task's work folder";
      }
    }
    // Covers places the tree of the fixture's folder can't show, such as
    // "/tmp/escape-absolute.txt". Just the top level is read, and nothing else on the machine may
    // use the prefix there.
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
      EXPECT_EQ(entry.path().filename().string().find("escape-"), std::string::npos)
          << entry.path() << " escaped into the temp folder";
  };

  for (const std::string& name : names) upload(name);
  const server::Response opened_answer = open_folder();
  EXPECT_EQ(opened_answer.status, 200) << opened_answer.body;
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_TRUE(fs::exists(work / "plain.txt"));
  EXPECT_TRUE(fs::exists(work / "escape-up.txt"));
  // A name with a NUL names no file: the system would cut it to "escape".
  EXPECT_FALSE(fs::exists(work / "escape"));
  nothing_escaped();

  // A name longer than the file system allows costs only its own copy, and
  // still writes nothing anywhere else.
  fs::remove(work / "plain.txt");
  // 304 bytes, over the 255 that common file systems allow for one name.
  upload(std::string(300, 'n') + ".txt");
  const server::Response too_long = open_folder();
  EXPECT_EQ(too_long.status, 200) << too_long.body;
  EXPECT_TRUE(fs::exists(work / "plain.txt"));
  nothing_escaped();
}

}  // namespace
}  // namespace tamrisk::testing
