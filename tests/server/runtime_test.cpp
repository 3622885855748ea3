// Start tasks of the router: run once the server serves, never before, and
// their delayed work runs on the worker pool, off the I/O thread.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "server/router.h"
#include "server/runtime.h"
#include "support/test_server.h"

namespace tamrisk::server {
namespace {

struct Signal {
  std::mutex mutex;
  std::condition_variable changed;
  int starts = 0;
  std::thread::id start_thread;
  std::vector<std::thread::id> work_threads;

  template <class Ready>
  bool wait(Ready ready) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), ready);
  }
};

TEST(StartTasks, RunOnceWhenServedAndTheirWorkRunsOnThePool) {
  auto signal = std::make_shared<Signal>();
  Router router;
  router.route("GET", "/ping", [](Request&) { return text_response(200, "pong"); });
  router.on_serve([signal](Runtime& runtime) {
    {
      std::lock_guard lock(signal->mutex);
      ++signal->starts;
      signal->start_thread = std::this_thread::get_id();
    }
    // Work that schedules more work, as the poller's loop does: a copy of
    // itself, so that nothing holds on to itself once the work is done.
    struct Again {
      std::shared_ptr<Signal> signal;
      Runtime* runtime;
      void operator()() const {
        std::lock_guard lock(signal->mutex);
        signal->work_threads.push_back(std::this_thread::get_id());
        if (signal->work_threads.size() < 2) runtime->run_after(std::chrono::milliseconds(5), *this);
        signal->changed.notify_all();
      }
    };
    runtime.run_after(std::chrono::milliseconds(0), Again{signal, &runtime});
  });

  // Building, copying and handling requests run nothing.
  Router copy = router;
  Request request;
  request.method = "GET";
  request.path = "/ping";
  EXPECT_EQ(copy.handle(request).status, 200);
  EXPECT_EQ(signal->starts, 0);

  {
    testing::TestServer server(std::move(copy));
    ASSERT_TRUE(signal->wait([&] { return signal->work_threads.size() >= 2; }));
  }
  std::lock_guard lock(signal->mutex);
  EXPECT_EQ(signal->starts, 1);
  for (std::thread::id worker : signal->work_threads) {
    EXPECT_NE(worker, signal->start_thread);
    EXPECT_NE(worker, std::this_thread::get_id());
  }
}

TEST(StartTasks, AStoppedServerDropsWorkStillWaiting) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto scheduled = std::make_shared<std::promise<void>>();
  Router router;
  router.on_serve([ran, scheduled](Runtime& runtime) {
    runtime.run_after(std::chrono::hours(1), [ran] { *ran = true; });
    scheduled->set_value();
  });
  {
    testing::TestServer server(std::move(router));
    ASSERT_EQ(scheduled->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }
  EXPECT_FALSE(*ran);
}

}  // namespace
}  // namespace tamrisk::server
