// Runtime: the server's own way of running background work once it serves.
// run_after runs `work` on the server's blocking worker pool once `delay` has
// passed, never on an I/O thread, so the work may block (network, files,
// SQLite). Work still waiting when the server stops is dropped unrun.
//
// The server hands its Runtime to the router's start tasks (Router::on_serve)
// and keeps it alive for as long as it serves; any thread may call run_after.
#pragma once

#include <chrono>
#include <functional>

namespace tamrisk::server {

class Runtime {
 public:
  virtual ~Runtime() = default;
  virtual void run_after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

}  // namespace tamrisk::server
