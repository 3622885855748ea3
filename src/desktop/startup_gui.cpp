#include "desktop/startup_gui.h"

namespace tamrisk::main {

// This build has no window: the start-up runs headless.
WindowShell default_window_shell() { return {}; }

}  // namespace tamrisk::main
