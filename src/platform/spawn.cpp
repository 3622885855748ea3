/*
 * Starts child processes through one shared helper, start(), which sets up their standard streams
 * and signal mask and returns the process id or the system's error text. run_captured() reads the
 * child's output from a pipe to its end and then waits for the exit; spawn_detached() leaves the
 * waiting to a thread of its own, and open_link() builds on it. A child that was started has to be
 * waited for exactly once, or it stays a zombie.
 */
#include "platform/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace tamrisk::platform {
namespace {

// The pointers borrow the text of `argv`, which must outlive them; the null at the end marks where
// the vector stops.
std::vector<char*> argv_pointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const auto& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// posix_spawnp reports a program it cannot execute only through the child's
// exit status 127 on some C libraries; glibc reports it as the error, which
// is the case handled here.
std::expected<pid_t, std::string> start(const std::vector<std::string>& argv, int stdout_fd) {
  if (argv.empty()) return std::unexpected("no program given");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (stdout_fd >= 0) {
    // The copy made by dup2 loses close-on-exec, so it survives into the program while both
    // original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // The child must not inherit the calling thread's mask: a program started
  // with the stop signals blocked could not be stopped, and zenity and
  // xdg-open expect default signals.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  auto pointers = argv_pointers(argv);
  pid_t pid = 0;
  int failed = posix_spawnp(&pid, argv[0].c_str(), &actions, &attributes, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return std::unexpected(std::strerror(failed));
  return pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A wait interrupted by a signal is taken up again; any other failure gives -1.
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::expected<CapturedRun, std::string> run_captured(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(std::strerror(errno));
  auto pid = start(argv, pipe_fds[1]);
  // This process must drop its write end before reading, or the loop below would never see the end
  // of the output.
  close(pipe_fds[1]);
  if (!pid) {
    close(pipe_fds[0]);
    return std::unexpected(pid.error());
  }
  CapturedRun run;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
    if (got > 0) {
      run.standard_output.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipe_fds[0]);
  // Waiting comes after the reading: a child blocked on a full pipe would never exit.
  run.exit_status = wait_exit(*pid);
  return run;
}

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv) {
  auto pid = start(argv, -1);
  if (!pid) return std::unexpected(pid.error());
  std::thread([child = *pid] { wait_exit(child); }).detach();
  return {};
}

std::expected<void, std::string> open_link(const std::string& link) {
  if (link.find('\0') != std::string::npos) return std::unexpected("link holds a NUL byte");
  return spawn_detached({"xdg-open", link});
}

}  // namespace tamrisk::platform
