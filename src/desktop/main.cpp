#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "desktop/headless.h"
#include "desktop/startup.h"
#ifdef TAMRISK_HAVE_GUI
#include "desktop/gui/setup.h"
#include "desktop/gui/stop_signals.h"
#endif

namespace {

// The window this build carries: the GTK shell when it was built, else none
// (the start-up then runs headless).
tamrisk::main::WindowShell window_shell() {
#ifdef TAMRISK_HAVE_GUI
  auto gui = tamrisk::gui::window_shell();
  return {gui.folder_picker, [run = gui.run](const tamrisk::main::WindowStart& start) {
            return run({start.window_url, start.store, start.context ? &start.context->authority : nullptr});
          }};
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
#ifdef TAMRISK_HAVE_GUI
  tamrisk::gui::forward_stop_signals_to_main_thread();
#endif
  tamrisk::main::ProcessEnvironment env;
  int status = tamrisk::main::run_program(env, window_shell());
  // The server and watcher threads run until the process ends; leave without
  // tearing down what they still use.
  std::fflush(nullptr);
  ::_exit(status);
}
