// The task's work folder and the programs the server starts, through the
// real program: a headless run on 127.0.0.1 whose search path leads to a
// stand-in for the desktop's opener, which notes each call and the signals
// it started with blocked.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "json/reader.h"
#include "process_support.h"

using namespace process_test;

namespace {

constexpr const char* kFakeOpener = R"(#!/bin/sh
blocked=$(sed -n 's/^SigBlk:[[:space:]]*//p' /proc/$$/status)
printf '%s %s\n' "$blocked" "$1" >> "$OPENER_LOG"
)";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class WorkFolderProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path bin = run.home() / "bin";
    write_file(bin / "xdg-open", kFakeOpener);
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    run.set_env("PATH", bin.string() + ":/usr/bin:/bin");
    run.set_env("OPENER_LOG", opener_log().string());
    run.start_and_wait();
    address = run.bound_address();
    ASSERT_FALSE(address.empty()) << run.log();
    const auto created = http_call(address, "POST", "/api/tasks", {}, R"({"title":"work"})");
    ASSERT_EQ(created.status, 200) << created.body;
    auto answer = tamrisk::json::parse(created.body);
    ASSERT_TRUE(answer) << created.body;
    task = (*answer)["id"].as_string();
  }

  fs::path opener_log() const { return run.home() / "opener.log"; }
  fs::path work() const { return run.data() / "work" / task; }

  HttpAnswer upload(const std::string& name, const std::string& bytes) {
    return tamrisk::testing::http_call(address, "POST", "/api/tasks/" + task + "/files?name=" + name,
                                       bytes, {"Content-Type: application/octet-stream"});
  }
  HttpAnswer open_folder() { return http_call(address, "POST", "/api/tasks/" + task + "/open-dir"); }
  std::string files() { return http_get(address, "/api/tasks/" + task + "/files").body; }

  // The opener's line for the link it was handed, once it has run.
  std::string opener_call(const std::string& link) {
    auto deadline = std::chrono::steady_clock::now() + give_up_after;
    while (std::chrono::steady_clock::now() < deadline) {
      for (std::istringstream lines(file_bytes(opener_log())); !lines.eof();) {
        std::string line;
        std::getline(lines, line);
        if (line.ends_with(" " + link)) return line;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }

  ProgramRun run;
  std::string address;
  std::string task;
};

// The main thread keeps the stop signals blocked for itself; a program the
// server starts must not inherit that mask, or it could not be stopped.
TEST_F(WorkFolderProcess, OpenersStartWithNoSignalBlocked) {
  const auto url = http_call(address, "POST", "/api/open-url", {}, R"({"url":"https://example.com/a"})");
  EXPECT_EQ(url.status, 200) << url.body;
  EXPECT_EQ(opener_call("https://example.com/a"), "0000000000000000 https://example.com/a");

  const auto folder = open_folder();
  ASSERT_EQ(folder.status, 200) << folder.body;
  auto answer = tamrisk::json::parse(folder.body);
  ASSERT_TRUE(answer) << folder.body;
  const std::string dir = (*answer)["dir"].as_string();
  EXPECT_EQ(opener_call(dir), "0000000000000000 " + dir) << file_bytes(opener_log());
}

// A link the user (or anyone) placed in the work folder is never written
// through: the file it points to, outside the data folder, stays as it was.
TEST_F(WorkFolderProcess, RefreshDoesNotWriteThroughALink) {
  ASSERT_EQ(upload("notes.txt", "old").status, 200);
  ASSERT_EQ(upload("notes.txt", "new").status, 200);
  const fs::path outside = run.home() / "outside.txt";
  write_file(outside, "old");
  fs::create_directories(work());
  fs::create_symlink(outside, work() / "notes.txt");

  const auto answer = open_folder();
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(file_bytes(outside), "old");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(work() / "notes.txt")));
}

// A link in the work folder is no file of the task: the watcher leaves it
// out, and saves the plain file beside it.
TEST_F(WorkFolderProcess, WatcherSkipsLinks) {
  const fs::path outside = run.home() / "secret.txt";
  write_file(outside, "not for the workspace");
  ASSERT_TRUE(run.wait_for_watcher()) << run.log();
  fs::create_directories(work());
  fs::create_symlink(outside, work() / "leak.txt");
  std::ofstream(work() / "marker.txt") << "saved by hand";

  bool seen = false;
  auto deadline = std::chrono::steady_clock::now() + give_up_after;
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    seen = contains(files(), "\"marker.txt\"");
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(seen) << run.log();
  EXPECT_FALSE(contains(files(), "leak.txt")) << files();
}

// A stored name the file system cannot take as a file name costs only its
// own copy: the folder opens, the other copies are written, every time.
TEST_F(WorkFolderProcess, NameTheFileSystemRefusesIsSkipped) {
  const std::string long_name = std::string(296, 'n') + ".txt";
  ASSERT_EQ(upload(long_name, "long").status, 200);
  ASSERT_EQ(upload("short.txt", "short").status, 200);
  for (int round = 0; round < 2; ++round) {
    const auto answer = open_folder();
    EXPECT_EQ(answer.status, 200) << answer.body;
  }
  EXPECT_EQ(file_bytes(work() / "short.txt"), "short");
  EXPECT_TRUE(contains(run.log(), long_name)) << run.log();
}

}  // namespace
