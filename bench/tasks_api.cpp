// The task routes through the real server on loopback, with keep-alive
// clients:
//   1. POST /api/tasks from 1 and from 16 concurrent clients, against bare
//      sqlite3 inserting the same row with the same connection settings and
//      one commit a row; prints requests/s and the ratio (goal: at least 0.5).
//   2. GET /api/tasks for one month of a 10,000-task calendar (about 800 in
//      the month) and GET /api/export.ics of the 10,000 tasks; prints
//      requests/s, p50 and p99.
// Options: --requests=N (per measurement, default 4000); --only=create or
// --only=read runs one half.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bare_sqlite.h"
#include "bench_support.h"
#include "domain/clock.h"
#include "routes/route_table.h"
#include "server/http_server.h"
#include "store/tasks.h"

namespace {

using namespace tamrisk;
using Clock = std::chrono::steady_clock;

constexpr int64_t kMinute = 60'000;
constexpr int64_t kDay = 86'400'000;
// 10,000 starts this far apart fill about 375 days, 800 of them a month.
constexpr int64_t kSpacing = 54 * kMinute;
constexpr int kCalendarSize = 10'000;

// Ends the whole process from whichever thread calls it, so code after a failed step need not
// handle the failure or make up a return value.
[[noreturn]] void fail(const std::string& why) {
  fmt::print(stderr, "tasks_api: {}\n", why);
  std::exit(1);
}

// One keep-alive connection that sends a request and reads one answer with
// a Content-Length body.
class Connection {
 public:
  explicit Connection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Without TCP_NODELAY the kernel may hold back a small segment until earlier data is
    // acknowledged, and that wait would show up in the measured latencies.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("connect failed");
  }
  ~Connection() { ::close(fd_); }
  // The object owns fd_; a copy would close the same descriptor a second time.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The status; the body is left in body().
  int call(const std::string& method, const std::string& target, const std::string& json = {}) {
    // HTTP/1.1 keeps the connection open by default, so no Connection header is needed for the
    // next call.
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // An empty json means a request without a body, as the GETs here are. The length is in bytes,
    // not characters, which matters for the Chinese title in the POST body.
    if (!json.empty())
      request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) +
                 "\r\n";
    request += "\r\n" + json;
    // send may take just part of the request, so the loop goes on from the first unsent byte.
    // MSG_NOSIGNAL turns a closed peer into an error return that reaches fail, instead of a
    // SIGPIPE that kills the process silently.
    for (size_t sent = 0; sent < request.size();) {
      ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) fail("send failed");
      sent += static_cast<size_t>(n);
    }
    // Offset of the blank line that ends the head. The recv that completes the head may already
    // have brought part or all of the body, so everything stays in buffer_.
    size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) fill();
    // "HTTP/1.1 " is 9 characters, so for "HTTP/1.1 200 OK" atoi starts at "200" and stops at the
    // space.
    const int status = std::atoi(buffer_.c_str() + 9);
    std::string head = buffer_.substr(0, head_end);
    // Header names are case-insensitive; lowering the copied head lets one search find any
    // spelling, while the body in buffer_ stays as received.
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    auto at = head.find("content-length:");
    if (at == std::string::npos) fail("answer without Content-Length");
    // 15 is the length of "content-length:", and strtoull skips the space after it. With head_end
    // 120 and length 30, the answer is complete at 154 bytes and its body starts at 124.
    const size_t length = std::strtoull(head.c_str() + at + 15, nullptr, 10);
    while (buffer_.size() < head_end + 4 + length) fill();
    body_ = buffer_.substr(head_end + 4, length);
    // Removes exactly this answer, so the next call finds its status line at the start of buffer_.
    buffer_.erase(0, head_end + 4 + length);
    return status;
  }
  const std::string& body() const { return body_; }

 private:
  // Blocks until some bytes arrive and appends them; callers loop until they have enough. A return
  // of 0 means the peer closed the connection, which is fatal here because an answer is still
  // awaited.
  void fill() {
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) fail("connection closed");
    buffer_.append(chunk, static_cast<size_t>(n));
  }

  int fd_;
  std::string buffer_;
  std::string body_;
};

// The real router and server over a store in a temporary folder.
class Server {
 public:
  Server() : store_(open()) {
    std::filesystem::create_directories(folder_.path / "web");
    std::ofstream(folder_.path / "web" / "index.html") << "<!doctype html>";
    server::AppState state{store_, std::make_shared<const std::filesystem::path>(folder_.path), nullptr};
    http_ = std::make_unique<server::HttpServer>(lib::build_router(state, folder_.path / "web"));
    // The port in addr stays 0, so the kernel picks a free one and getsockname reads it back.
    // Listening starts before the serving thread does, so a client that connects early waits in
    // the backlog instead of being refused.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), size) != 0 || ::listen(fd, 1024) != 0)
      fail("bind failed");
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    port_ = ntohs(addr.sin_port);
    // The thread uses this object through its captured pointer, so the Server must stay alive
    // until the destructor has joined it.
    thread_ = std::thread([this, fd] { (void)http_->serve(fd); });
  }
  ~Server() {
    // serve has to return before join can finish, hence stop comes first. Destroying a thread that
    // is still joinable would terminate the process.
    http_->stop();
    thread_.join();
  }

  int port() const { return port_; }
  pool::Store& store() { return store_; }
  const bench::TempFolder& folder() const { return folder_; }

 private:
  // Called from the constructor's initializer list, when folder_ is the one member already built.
  pool::Store open() {
    auto store = bench::open_store(folder_);
    if (!store) fail(store.error().full_text());
    return std::move(*store);
  }

  // The order of these members matters: folder_ must exist before open() fills store_, and
  // destruction runs in reverse, so the server goes before the store and the store before its
  // folder.
  bench::TempFolder folder_;
  pool::Store store_;
  std::unique_ptr<server::HttpServer> http_;
  int port_ = 0;
  std::thread thread_;
};

struct Measured {
  double per_second = 0;
  double p50_us = 0;
  double p99_us = 0;
};

// `clients` connections each sending requests/clients requests of `one`,
// which answers whether its answer was right.
template <class Request>
Measured measure(int port, int clients, int requests, Request one) {
  // One vector per client, all created before the threads start, so each thread appends to its own
  // without a lock.
  std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
  std::atomic<bool> wrong{false};
  // The division drops the remainder: 100 requests over 16 clients become 6 each, 96 in total. The
  // rate is therefore computed from the latencies collected, not from requests.
  const int each = std::max(1, requests / clients);
  // The total time includes starting the threads and connecting; the latencies taken below cover
  // single requests.
  auto started = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      Connection conn(port);
      auto& mine = latencies[static_cast<size_t>(c)];
      // Reserved up front so that the vector does not reallocate between requests.
      mine.reserve(static_cast<size_t>(each));
      for (int i = 0; i < each; ++i) {
        auto t0 = Clock::now();
        // Gives every request of a measurement its own number: with 250 each, client 2 sends 500
        // to 749. A wrong answer is just noted here and ends the run after all threads are joined.
        if (!one(conn, c * each + i)) wrong = true;
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    });
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (wrong) fail("a request was answered wrongly");
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  // Reads a quantile from the sorted latencies: of 4000 values, 0.50 picks index 2000 and 0.99
  // index 3960. The min keeps the index inside the vector, which holds at least one value since
  // each client sends at least one request.
  auto at = [&](double q) { return all[std::min(all.size() - 1, static_cast<size_t>(q * all.size()))]; };
  return {static_cast<double>(all.size()) / seconds, at(0.50), at(0.99)};
}

// Tasks start a minute apart and last an hour. The body carries no id, so the warm-up and both
// client counts, which all number from 0, can post the same texts again.
std::string new_task_body(int n) {
  const int64_t at = 1'772'640'000'000 + int64_t{n} * kMinute;
  return fmt::format(R"({{"title":"基准任务","startAt":{},"endAt":{}}})", at, at + 3'600'000);
}

// The rows of the create benchmark with plain sqlite3 calls: the statement
// tasks::insert runs, on a connection with the store's settings, each row its
// own commit.
double bare_inserts_per_second(int rows) {
  bench::TempFolder folder;
  // Opened just to create the schema; this temporary store is destroyed at the end of the
  // condition, before the bare connection opens.
  if (!bench::open_store(folder)) fail("open_store failed");
  sqlite3* db = bench::open_bare(bench::store_path(folder));
  if (!db) fail("bare open failed");
  // Started after the opening, so schema and connection setup stay out of the rate.
  auto started = Clock::now();
  for (int n = 0; n < rows; ++n) {
    const int64_t at = 1'772'640'000'000 + int64_t{n} * kMinute;
    if (bench::insert_bare_task(db, fmt::format("bare-{}", n), at) != SQLITE_DONE) fail(sqlite3_errmsg(db));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  sqlite3_close_v2(db);
  return rows / seconds;
}

// Inserts the whole calendar in one transaction, which spares a commit per row. tx is declared
// after conn and so is destroyed before the connection is given back.
void fill_calendar(pool::Store& store, int64_t first_start) {
  auto conn = pool::write_conn(store);
  if (!conn) fail("write_conn failed");
  auto tx = sqlite::Transaction::begin(conn->conn());
  if (!tx) fail("begin failed");
  for (int n = 0; n < kCalendarSize; ++n) {
    domain::Task task;
    task.id = fmt::format("cal-{:05}", n);
    task.title = fmt::format("日程 {}", n);
    task.note = "基准日历里的一条活动";
    task.start_at = first_start + n * kSpacing;
    // 45 minutes within a 54-minute spacing leaves 9 minutes between tasks, so none overlap.
    task.end_at = *task.start_at + 45 * kMinute;
    task.visibility = domain::Visibility::Shared;
    task.created_at = task.updated_at = first_start;
    if (!tasks::insert(*conn, task)) fail("calendar insert failed");
  }
  if (!tx->commit()) fail("commit failed");
}

void print_row(const std::string& what, const Measured& m) {
  fmt::print("{:<44} {:>10.0f} {:>10.0f} {:>10.0f}\n", what, m.per_second, m.p50_us, m.p99_us);
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  int requests = 4000;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    // At least 16, one for each client of the larger run; text that is no number counts as 0 and
    // becomes 16 too.
    if (std::strncmp(argv[i], "--requests=", 11) == 0) requests = std::max(16, std::atoi(argv[i] + 11));
    // Any value other than "create" or "read" leaves both halves running.
    if (std::strncmp(argv[i], "--only=", 7) == 0) only = argv[i] + 7;
  }

  fmt::print("{:<44} {:>10} {:>10} {:>10}\n", "measurement", "per_s", "p50_us", "p99_us");
  if (only != "read") {
    const double bare = bare_inserts_per_second(requests);
    fmt::print("{:<44} {:>10.0f}\n", "bare sqlite3 insert, one commit a row", bare);
    Server server;
    auto create = [](Connection& conn, int n) {
      return conn.call("POST", "/api/tasks", new_task_body(n)) == 200;
    };
    // A few requests first, so neither the pools nor the page cache are cold.
    measure(server.port(), 1, 50, create);
    for (int clients : {1, 16}) {
      Measured m = measure(server.port(), clients, requests, create);
      print_row(fmt::format("POST /api/tasks, {} client(s)", clients), m);
      fmt::print("{:<44} {:>10.2f}  (goal >= 0.5)\n", "  ratio to bare sqlite3", m.per_second / bare);
    }
  }
  if (only != "create") {
    // A new server with its own store, so the tasks posted above are in neither the listing nor
    // the export.
    Server server;
    const int64_t now = domain::now_ms();
    // The calendar runs from 180 days ago to about 195 days ahead. The month asked for starts 60
    // days ago and lies wholly inside it: 30 days of 1440 minutes at 54 minutes a task make 800.
    const int64_t first = now - 180 * kDay;
    fill_calendar(server.store(), first);
    const int64_t month_from = first + 120 * kDay;
    const std::string month =
        fmt::format("/api/tasks?from={}&to={}", month_from, month_from + 30 * kDay);
    {
      Connection probe(server.port());
      if (probe.call("GET", month) != 200) fail("month listing failed");
      // Counts opening braces as tasks, which relies on a task being written as one flat object
      // with no brace in its texts.
      const size_t rows = static_cast<size_t>(std::count(probe.body().begin(), probe.body().end(), '{'));
      fmt::print("{:<44} {:>10}\n", "tasks in the month", rows);
      if (probe.call("GET", "/api/export.ics") != 200) fail("export failed");
      size_t events = 0;
      // Stepping one past the match keeps find from returning the same event again.
      for (size_t at = 0; (at = probe.body().find("BEGIN:VEVENT", at)) != std::string::npos; ++at) ++events;
      fmt::print("{:<44} {:>10}\n", "events in the export", events);
      if (events != kCalendarSize) fail("the export lost tasks");
    }
    auto list = [&](Connection& conn, int) { return conn.call("GET", month) == 200; };
    auto feed = [&](Connection& conn, int) { return conn.call("GET", "/api/export.ics") == 200; };
    // Reads are fewer than creates: 4000 requests give 400 listings and 100 exports per
    // measurement.
    const int reads = std::max(16, requests / 10);
    for (int clients : {1, 16}) {
      print_row(fmt::format("GET /api/tasks one month, {} client(s)", clients),
                measure(server.port(), clients, reads, list));
      print_row(fmt::format("GET /api/export.ics 10,000, {} client(s)", clients),
                measure(server.port(), clients, reads / 4, feed));
    }
  }
  return 0;
}
