#include "desktop/stop_signals.h"

#include <pthread.h>
#include <signal.h>

namespace tamrisk::main {
namespace {

pthread_t main_thread;

void forward(int signal_number) {
  if (pthread_equal(pthread_self(), main_thread)) {
    // The main thread takes signals only when the window runs: the default
    // action, as without this handler.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal_number, &fallback, nullptr);
    raise(signal_number);
    return;
  }
  pthread_kill(main_thread, signal_number);
}

}  // namespace

void forward_stop_signals_to_main_thread() {
  main_thread = pthread_self();
  struct sigaction action {};
  action.sa_handler = forward;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace tamrisk::main
