// The start-up sequence of the program, in its fixed order: data folder, log,
// web files, listen address, store, daily backup, demo data, router, mailbox
// poller, server thread and its readiness wait, window address, folder watcher, agent
// documents, application context — then the window shell, or headless mode
// waiting for SIGINT/SIGTERM.
//
// run_program answers the process's exit status: 0 after a normal end, 1
// after a start-up error (written to standard error as "Error: " and the
// error with its causes), 101 where the program stops outright (files of the
// web interface not writable, the context thread not startable).
#pragma once

#include "desktop/startup_env.h"
#include "desktop/startup_gui.h"

namespace tamrisk::main {

int run_program(const Environment& env, const WindowShell& shell);

}  // namespace tamrisk::main
