// WebKit's JavaScriptCore starts a thread of its own while the program is
// loaded, before main can block SIGINT and SIGTERM, so that thread would
// take a stop signal with its default action and end a headless run with
// status 143 instead of its orderly exit. These handlers pass any stop
// signal that lands on another thread on to the main thread, which waits
// for it (headless) or, with the window, gets the default action.
#pragma once

namespace tamrisk::gui {

// Call on the main thread, after the stop signals are blocked there.
void forward_stop_signals_to_main_thread();

}  // namespace tamrisk::gui
