// A tiny HTTP/1.1 server on 127.0.0.1 for the subscription fetch tests: one
// connection at a time, one request per connection, the answer chosen by the
// request path. Never reaches beyond the loopback interface.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"

namespace tamrisk::testing {

// Binds a free loopback port and answers requests on a background thread that runs from
// construction to destruction. For each connection, serve() reads up to the blank line, logs the
// path and raw text, sends whatever the handler returns as the complete raw response, then closes.
// The handler runs on that thread, so state it shares with the test needs its own synchronization.
// The logs are guarded by the mutex and handed out as copies.
class LoopbackServer {
 public:
  using Handler = std::function<std::string(const std::string& path)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr = loopback_address(0);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 16);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, once the socket listens and the port is known, because serve() uses the
    // members at once.
    thread_ = std::thread([this] { serve(); });
  }

  ~LoopbackServer() {
    stopping_ = true;
    // Wakes a thread blocked in accept, which then fails and lets serve() return so that join can
    // finish.
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }

  uint16_t port() const { return port_; }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  std::vector<std::string> paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Each line in extra_headers must end with its own "\r\n", since "Connection: close" follows
  // directly.
  static std::string answer(std::string_view status, std::string_view body,
                            std::string_view extra_headers = "") {
    return std::string("HTTP/1.1 ") + std::string(status) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           std::string(extra_headers) + "Connection: close\r\n\r\n" + std::string(body);
  }
  static std::string redirect(std::string_view location) {
    return "HTTP/1.1 302 Found\r\nLocation: " + std::string(location) +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  }

 private:
  void serve() {
    while (!stopping_) {
      int client = accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      // For "GET /a HTTP/1.1" start is 4 and the next space is at 6, giving "/a".
      size_t start = request.find(' ') + 1;
      std::string path = request.substr(start, request.find(' ', start) - start);
      {
        // Logged before the handler answers, so a test holding the reply already finds its request
        // here.
        std::lock_guard lock(mutex_);
        paths_.push_back(path);
        requests_.push_back(request);
      }
      std::string response = handler_(path);
      for (size_t sent = 0; sent < response.size();) {
        ssize_t n = send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      // Ends the answer, then drains until the client closes; closing with unread input could
      // reset the connection and lose the answer.
      shutdown(client, SHUT_WR);
      while (read(client, buffer, sizeof buffer) > 0) {
      }
      close(client);
    }
  }

  Handler handler_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
  std::vector<std::string> requests_;
};

}  // namespace tamrisk::testing
