#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "desktop/headless.h"
#include "desktop/startup.h"

int main() {
  // The data folder holds password hashes and secrets: nothing the program
  // creates is readable by other users.
  ::umask(077);
  // Before any thread starts, so the stop signals reach only the headless wait.
  tamrisk::main::block_stop_signals();
  tamrisk::main::ProcessEnvironment env;
  int status = tamrisk::main::run_program(env, tamrisk::main::default_window_shell());
  // The server and watcher threads run until the process ends; leave without
  // tearing down what they still use.
  std::fflush(nullptr);
  ::_exit(status);
}
