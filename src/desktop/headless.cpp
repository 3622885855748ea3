/*
 * Decides whether to run without a window, and manages the mask for the two stop signals.
 * Blocking, unblocking and waiting share one signal set, so they cannot drift apart.
 */
#include "desktop/headless.h"

#include <pthread.h>
#include <signal.h>

namespace tamrisk::main {
namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

bool headless_wanted(const Environment& env) {
  if (env.get("TAMRISK_HEADLESS") == "1") return true;
  auto display = env.get("DISPLAY");
  auto wayland = env.get("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as no display.
  return (!display || display->empty()) && (!wayland || wayland->empty());
}

void block_stop_signals() {
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblock_stop_signals() {
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int wait_for_stop_signal() {
  sigset_t set = stop_signals();
  int signal = 0;
  // sigwait returns an error number on failure and needs the signals blocked beforehand.
  while (sigwait(&set, &signal) != 0) {
  }
  return signal;
}

}  // namespace tamrisk::main
