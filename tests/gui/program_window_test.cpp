// The whole program under Xvfb: the start-up hands over to the window, which
// shows the local server's page, and the tray logs its live segment.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

#include "platform/spawn.h"
#include "gui/gtk_fixture.h"
#include "support/file_bytes.h"

// Starts the real program as a child process with a hand-built environment, waits until its
// window, its tray log line and its tray folder have all appeared, then ends it and checks the
// log. The child's data, home and XDG folders point into a temporary directory named after this
// process's id.
extern char** environ;

namespace tamrisk::main {
namespace {

namespace fs = std::filesystem;
using tamrisk::testing::file_bytes;

TEST(DisplayProgram, OpensItsWindowOnTheLocalServerAndBuildsTheTray) {
  TAMRISK_NEED_DISPLAY();
  fs::path dir = fs::temp_directory_path() / ("tamrisk-program-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "home");
  std::vector<std::string> env_text = {"TAMRISK_DATA=" + (dir / "data").string(), "HOME=" + (dir / "home").string(),
                                       "XDG_DATA_HOME=" + (dir / "xdg").string(), "TAMRISK_LISTEN=127.0.0.1:0",
                                       "PATH=/usr/bin:/bin"};
  // The child inherits nothing by itself, so the variables that lead to the display and the
  // session bus are copied over where they are set.
  for (const char* name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"})
    if (const char* value = std::getenv(name)) env_text.push_back(std::string(name) + "=" + value);
  std::vector<char*> envp;
  // envp points into the strings of env_text, so the list must be complete by now: a later
  // push_back could move them.
  for (auto& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string program = TAMRISK_PROGRAM;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);

  fs::path log = dir / "data" / "logs" / "tamrisk.log";
  bool shown = testing::loop_until(
      [&] {
        auto tree = platform::run_captured({"xwininfo", "-root", "-tree"});
        return tree && tree->standard_output.find("\"Tamrisk\"") != std::string::npos &&
               file_bytes(log).find("托盘动态段：") != std::string::npos &&
               fs::exists(dir / "xdg" / "tamrisk" / "tray");
      },
      180000);
  // The log is read before the signal, and the child is reaped before the first ASSERT that
  // follows, which would otherwise return and leave it running.
  std::string text = file_bytes(log);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(shown) << text;
  EXPECT_NE(text.find("监听"), std::string::npos) << text;
  EXPECT_EQ(text.find("无界面模式"), std::string::npos) << text;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tamrisk::main
