// Starting helper programs (the folder dialog, the system opener) without a
// shell: the argument vector goes to posix_spawnp as it is, so nothing in an
// address or a title is ever read as shell syntax. The program is found
// through the search path of this process. Every child starts with no signal
// blocked, whatever mask the calling thread keeps for itself (the main thread
// blocks the stop signals to wait for them), and with standard input and
// standard error on /dev/null.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace tamrisk::platform {

struct CapturedRun {
  int exit_status = -1;  // -1 when the program ended by a signal
  std::string standard_output;
};

// Runs argv[0] with the arguments, standard output captured, standard error
// discarded, and waits for it. The error is the system's reason when the
// program cannot be started (not found, not executable).
std::expected<CapturedRun, std::string> run_captured(const std::vector<std::string>& argv);

// Starts the program and returns at once; the child is reaped by a small
// thread so that no zombie stays behind.
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv);

// Hands a link (or a folder) to the desktop's opener, xdg-open, as its one
// argument, and does not wait for it. A NUL byte, which would cut the
// argument short, is refused.
std::expected<void, std::string> open_link(const std::string& link);

}  // namespace tamrisk::platform
