// The window shell unblocks SIGINT and SIGTERM before it loads the toolkit,
// whose JavaScriptCore starts threads of its own that keep that mask; when
// GTK then cannot start and the run goes on headless, such a thread would
// take a stop signal with its default action and end the run with status 143
// instead of its orderly exit. These handlers pass any stop
// signal that lands on another thread on to the main thread, which waits
// for it (headless) or, with the window, gets the default action.
#pragma once

namespace tamrisk::main {

// Call on the main thread, after the stop signals are blocked there.
void forward_stop_signals_to_main_thread();

}  // namespace tamrisk::main
