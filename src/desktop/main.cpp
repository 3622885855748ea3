#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "desktop/headless.h"
#include "desktop/startup.h"
#include "desktop/stop_signals.h"
#include "desktop/window_module.h"

namespace {

// The window this build carries: the GTK shell's module when it was built,
// else none (the start-up then runs headless).
tamrisk::main::WindowShell window_shell() {
#ifdef TAMRISK_HAVE_GUI
  return tamrisk::main::window_module_shell();
#else
  return tamrisk::main::default_window_shell();
#endif
}

}  // namespace

int main() {
  // The data folder holds password hashes and secrets: nothing the program
  // creates is readable by other users.
  ::umask(077);
  // Before any thread starts, so the stop signals reach only the headless wait.
  tamrisk::main::block_stop_signals();
  // The window module's toolkit starts threads of its own once loaded; a stop
  // signal that lands on one of them is passed on to the main thread.
  tamrisk::main::forward_stop_signals_to_main_thread();
  tamrisk::main::ProcessEnvironment env;
  int status = tamrisk::main::run_program(env, window_shell());
  // The server and watcher threads run until the process ends; leave without
  // tearing down what they still use.
  std::fflush(nullptr);
  ::_exit(status);
}
