// A real server on 127.0.0.1 with an ephemeral port for the tests, and a raw
// socket client that sends exactly the bytes given (so paths like
// "/api/agent/../secrets" reach the server unnormalised).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/http_server.h"
#include "server/router.h"
#include "support/header_lines.h"
#include "support/loopback.h"

namespace tamrisk::testing {

inline int listen_ephemeral(int& port) {
  int fd = bind_loopback(port);
  ::listen(fd, 128);
  return fd;
}

class TestServer {
 public:
  explicit TestServer(server::Router router, server::ServerOptions options = small_options())
      : server_(std::move(router), options) {
    int fd = listen_ephemeral(port_);
    thread_ = std::thread([this, fd] { result_ = server_.serve(fd); });
  }
  ~TestServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

  static server::ServerOptions small_options() {
    server::ServerOptions o;
    o.io_threads = 2;
    o.worker_threads = 4;
    return o;
  }

 private:
  server::HttpServer server_;
  int port_ = 0;
  std::thread thread_;
  std::expected<void, std::string> result_;
};

struct RawResponse : HeaderLines {
  int status = 0;
  std::string body;
  bool closed = false;  // the server closed the connection after it
};

class Client {
 public:
  // `from` is a loopback address of 127/8 to connect from, so that a test
  // can speak as several peers.
  explicit Client(int port, const char* from = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (from) {
      sockaddr_in source{};
      source.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &source.sin_addr);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source);
    }
    sockaddr_in addr = loopback_address(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }

  // How long each read waits for the next bytes (10 s unless set): longer
  // for a helper whose answer costs it real work on a loaded machine.
  void set_read_wait(std::chrono::seconds wait) {
    timeval tv{static_cast<time_t>(wait.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Reads one answer; for an answer to HEAD pass head = true (no body).
  RawResponse read(bool head = false) {
    RawResponse r;
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) {
        r.closed = true;
        return r;
      }
    std::string head_text = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    size_t line_end = head_text.find("\r\n");
    std::string status_line = head_text.substr(0, line_end);
    r.status = std::stoi(status_line.substr(9, 3));
    size_t pos = line_end == std::string::npos ? head_text.size() : line_end + 2;
    while (pos < head_text.size()) {
      size_t next = head_text.find("\r\n", pos);
      if (next == std::string::npos) next = head_text.size();
      std::string line = head_text.substr(pos, next - pos);
      size_t colon = line.find(':');
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers.emplace_back(line.substr(0, colon), value);
      pos = next + 2;
    }
    size_t length = 0;
    if (!head && r.status != 304 && r.status != 204) {
      std::string cl = r.header("content-length");
      length = cl.empty() ? 0 : std::stoull(cl);
    }
    while (buffer_.size() < length)
      if (!fill()) break;
    r.body = buffer_.substr(0, length);
    buffer_.erase(0, std::min(length, buffer_.size()));
    if (server::iequals(r.header("connection"), "close")) r.closed = true;
    return r;
  }

  RawResponse request(std::string_view bytes, bool head = false) {
    send(bytes);
    return read(head);
  }

  // True when the server closed the connection (reads EOF).
  bool at_eof() { return buffer_.empty() && !fill(); }

  // Whatever has arrived and not been read, as it came.
  std::string read_raw() {
    if (buffer_.empty()) fill();
    return std::exchange(buffer_, {});
  }

 private:
  bool fill() {
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

// "GET /path HTTP/1.1" with a Host header and the given extra header lines.
inline std::string get(std::string_view path, std::string_view extra = "",
                       std::string_view method = "GET") {
  return std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n" +
         std::string(extra) + "\r\n";
}

inline std::string with_body(std::string_view method, std::string_view path, std::string_view body,
                             std::string_view content_type = "application/json",
                             std::string_view extra = "") {
  std::string r = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n";
  if (!content_type.empty()) r += "Content-Type: " + std::string(content_type) + "\r\n";
  r += "Content-Length: " + std::to_string(body.size()) + "\r\n" + std::string(extra) + "\r\n";
  r += body;
  return r;
}

}  // namespace tamrisk::testing
