// Short store reads answered by the I/O thread itself: there while every
// connection the handler borrows is idle, on the workers the moment one
// would have to be waited for, so that the I/O thread never waits on the
// store and its other connections keep being answered.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/router.h"
#include "store/pool.h"
#include "support/test_server.h"
#include "support/test_store.h"

namespace tamrisk::server {
namespace {

using testing::Client;
using testing::TempStore;
using testing::get;

std::string this_thread_name() {
  std::ostringstream out;
  out << std::this_thread::get_id();
  return out.str();
}

// "/ping" on the I/O thread; "/read" borrows a read connection, "/write"
// the write connection, both as short reads; each answers its thread.
Router short_reads(TempStore& db) {
  Router router;
  router.route("GET", "/ping", [](Request&) { return text_response(200, this_thread_name()); },
               RouteFacts{Access::Public, kDefaultBodyLimit, RunsOn::IoThread, {}});
  const RouteFacts unless_waiting{Access::Public, kDefaultBodyLimit, RunsOn::IoThreadUnlessWaiting, {}};
  router.route("GET", "/read", [&db](Request&) {
    auto conn = pool::read_conn(db.store);
    if (!conn) return text_response(500, conn.error().full_text());
    return text_response(200, this_thread_name());
  }, unless_waiting);
  router.route("GET", "/write", [&db](Request&) {
    auto conn = pool::write_conn(db.store);
    if (!conn) return text_response(500, conn.error().full_text());
    return text_response(200, this_thread_name());
  }, unless_waiting);
  return router;
}

ServerOptions one_io_thread() {
  ServerOptions options = testing::TestServer::small_options();
  options.io_threads = 1;
  return options;
}

TEST(ShortReads, RunOnTheIoThreadWhileAConnectionIsIdleAndOnAWorkerOtherwise) {
  TempStore db;
  testing::TestServer server(short_reads(db), one_io_thread());
  Client client(server.port());
  const std::string io_thread = client.request(get("/ping")).body;

  auto read = client.request(get("/read"));
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.body, io_thread);
  // The write connection may wait even when idle: always a worker's.
  auto write = client.request(get("/write"));
  ASSERT_EQ(write.status, 200) << write.body;
  EXPECT_NE(write.body, io_thread);

  // Every read connection held: the read waits on a worker, and the I/O
  // thread goes on answering meanwhile.
  std::vector<pool::PooledConn> held;
  while (pool::pool_stats(*db.store.read).idle > 0) held.push_back(db.read());
  Client waiting(server.port());
  ASSERT_TRUE(waiting.send(get("/read")));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto ping = client.request(get("/ping"));
  EXPECT_EQ(ping.status, 200);
  held.clear();
  auto waited = waiting.read();
  ASSERT_EQ(waited.status, 200) << waited.body;
  EXPECT_NE(waited.body, io_thread);
  // And the same connection is answered on the I/O thread again once one is idle.
  EXPECT_EQ(waiting.request(get("/read")).body, io_thread);
}

}  // namespace
}  // namespace tamrisk::server
