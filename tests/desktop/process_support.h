// Running the real program in the tests: each run gets a temporary folder
// with its own copy (hard link) of the program, data folder and home, starts
// the program headless on 127.0.0.1:0, and reads its log to learn when each
// step is done and which port it bound.
#pragma once

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "startup_test_support.h"
#include "support/http_client.h"

extern char** environ;

namespace process_test {

namespace fs = std::filesystem;
using startup_test::file_bytes;
using startup_test::TempDir;
using startup_test::write_file;

// A generous bound so a stuck program fails the test instead of hanging it;
// no test depends on how fast the program is.
constexpr auto give_up_after = std::chrono::seconds(60);

// Every request goes through the one black-box client of the tests.
using HttpAnswer = tamrisk::testing::HttpReply;

inline HttpAnswer http_get(const std::string& address, const std::string& path) {
  return tamrisk::testing::http_call(address, "GET", path);
}

// One request of any method with extra header lines ("Name: value") and a
// JSON body when one is given.
inline HttpAnswer http_call(const std::string& address, const std::string& method,
                            const std::string& path, const std::vector<std::string>& headers = {},
                            const std::string& body = {}) {
  std::vector<std::string> lines = headers;
  if (!body.empty() || method == "POST" || method == "PATCH") lines.push_back("Content-Type: application/json");
  return tamrisk::testing::http_call(address, method, path, body, lines);
}

class ProgramRun {
 public:
  ProgramRun() {
    fs::create_directories(program_dir());
    fs::create_directories(home());
    std::error_code ec;
    fs::create_hard_link(TAMRISK_PROGRAM, program(), ec);
    if (ec) fs::copy_file(TAMRISK_PROGRAM, program());
    env_ = {{"TAMRISK_DATA", data().string()},
            {"TAMRISK_LISTEN", "127.0.0.1:0"},
            {"TAMRISK_HEADLESS", "1"},
            {"HOME", home().string()},
            {"PATH", "/usr/bin:/bin"}};
    // A sanitizer build's options reach the program too, so that its reports
    // land where the run collects them.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) env_[name] = value;
  }
  ~ProgramRun() { stop(); }

  fs::path program_dir() const { return dir_ / "program"; }
  fs::path program() const { return program_dir() / "tamrisk"; }
  fs::path data() const { return dir_ / "data"; }
  fs::path home() const { return dir_ / "home"; }
  fs::path log_file() const { return data() / "logs" / "tamrisk.log"; }
  pid_t pid() const { return pid_; }
  void set_env(const std::string& name, const std::string& value) { env_[name] = value; }
  void unset_env(const std::string& name) { env_.erase(name); }

  void start() {
    log_offset_ = fs::exists(log_file()) ? fs::file_size(log_file()) : 0;
    std::vector<std::string> entries;
    for (const auto& [name, value] : env_) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string path = program().string();
    char* argv[] = {path.data(), nullptr};
    stderr_path_ = dir_ / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  // The log written by this run.
  std::string log() const {
    auto text = file_bytes(log_file());
    return text.size() >= log_offset_ ? text.substr(log_offset_) : text;
  }
  std::string errors() const { return file_bytes(stderr_path_); }

  // Waits until the run's log holds the text; false when the program ended
  // or gave up first.
  bool wait_for_log(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + give_up_after;
    while (std::chrono::steady_clock::now() < deadline) {
      if (log().find(text) != std::string::npos) return true;
      if (exited()) return log().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Waits until the work-folder watcher watches. It starts on a thread of
  // its own near the end of the start-up, and a file saved into the folder
  // before it watched is never reported as saved: a test that saves one
  // right after the start-up waits for this first.
  bool wait_for_watcher() { return wait_for_log("正在监听工作目录"); }

  // Starts and waits for the end of the start-up (the headless line).
  void start_and_wait() {
    start();
    ASSERT_TRUE(wait_for_log("无界面模式")) << log() << errors();
  }

  // The address of the "中心服务就绪 → http://…" line.
  std::string bound_address() const {
    const std::string marker = "中心服务就绪 → http://";
    auto text = log();
    auto at = text.find(marker);
    if (at == std::string::npos) return {};
    auto start = at + marker.size();
    return text.substr(start, text.find('\n', start) - start);
  }

  // Stops the program with SIGTERM; answers its exit status.
  int stop() {
    if (pid_ <= 0) return exit_status_;
    if (!exited_) kill(pid_, SIGTERM);
    return wait_exit();
  }

  int wait_exit() {
    if (pid_ <= 0) return exit_status_;
    int status = 0;
    if (!exited_) {
      waitpid(pid_, &status, 0);
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    pid_ = -1;
    exited_ = false;
    return exit_status_;
  }

 private:
  bool exited() {
    if (exited_) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return exited_;
  }

  TempDir dir_holder_;
  fs::path dir_ = dir_holder_.path();
  std::map<std::string, std::string> env_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int exit_status_ = -1;
  uintmax_t log_offset_ = 0;
  fs::path stderr_path_;
};

}  // namespace process_test
