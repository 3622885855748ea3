// Headless mode: every start-up step but the window and tray, for CI, tests
// and machines without a display. Chosen when TAMRISK_HEADLESS=1 or neither
// DISPLAY nor WAYLAND_DISPLAY is set (and by the shell when GTK cannot
// start). The process then waits for SIGINT or SIGTERM and exits 0.
//
// block_stop_signals must run on the main thread before any other thread
// starts, so that every thread inherits the mask and the signals reach only
// wait_for_stop_signal.
#pragma once

#include "desktop/startup_env.h"

namespace tamrisk::main {

bool headless_wanted(const Environment& env);

void block_stop_signals();
// Gives the main thread the signals' default action back (a window run).
void unblock_stop_signals();

// Blocks until SIGINT or SIGTERM arrives; answers the signal number.
int wait_for_stop_signal();

}  // namespace tamrisk::main
