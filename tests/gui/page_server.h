// A tiny HTTP server on a loopback address for the display tests: every
// request gets the same HTML page. Stops when destroyed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace tamrisk::testing {

// Binds a listening socket in the constructor, then answers connections one at a time on a
// background thread until the destructor stops it. The constructor fills fd_ and url_ before it
// starts serve(), and the destructor joins the thread before closing fd_, so the loop never polls
// a closed socket. While both threads run, only stop_ and requests_ change, and both are atomic.
// answers() is the client side: a one-shot probe for a 200 reply.
class PageServer {
 public:
  PageServer(const std::string& host, std::string body) : body_(std::move(body)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 16);
    // The port was left at zero, so the kernel picks a free one at bind; getsockname reads it back
    // for the url.
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    url_ = "http://" + host + ":" + std::to_string(ntohs(address.sin_port)) + "/";
    thread_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  const std::string& url() const { return url_; }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd ready{fd_, POLLIN, 0};
      // Wakes at least every 50 ms to look at stop_ again, which bounds the destructor's wait
      // while no client is connected.
      if (::poll(&ready, 1, 50) <= 0) continue;
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      char buffer[8192];
      std::string request;
      // The headers may arrive in pieces, so reading goes on until their closing blank line, the
      // end of the stream or an error.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t got = ::read(client, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
      }
      // Counted before the answer is written, so a client that holds the page already finds its
      // request in requests().
      ++requests_;
      std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                           std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
      ssize_t ignored = ::write(client, answer.data(), answer.size());
      (void)ignored;
      ::close(client);
    }
  }

  std::string body_;
  int fd_ = -1;
  std::string url_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// Answers one GET of `url` (no body read beyond the status line).
inline bool answers(const std::string& host, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (ok) {
    std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    ok = ::write(fd, request.data(), request.size()) > 0;
    char buffer[16] = {};
    // Twelve bytes reach exactly to the end of the status code; the read is skipped when the write
    // failed.
    ok = ok && ::read(fd, buffer, 12) == 12 && std::string(buffer, 12) == "HTTP/1.1 200";
  }
  ::close(fd);
  return ok;
}

}  // namespace tamrisk::testing
